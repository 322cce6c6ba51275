// `Tensor`: the tensor record every layer holds: shape, element type and
// byte buffer, plus name, model origin and device memory kind; its
// construction, the consistency check, the zero fill and the printed form.
// Also `TensorSource` and `TensorOrigin`, where a tensor came from.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/buffer_type.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor/axis_requests.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

struct ProjectionOffsetMap;

// The tensor of the imported model a tensor stands for.
class TensorSource {
 public:
  struct Onnx {
    std::string name;
    friend auto operator<=>(const Onnx&, const Onnx&) = default;
  };
  struct Tflite {
    std::uint64_t subgraph = 0;
    std::uint64_t tensor = 0;
    friend auto operator<=>(const Tflite&, const Tflite&) = default;
  };
  struct PyTorch {
    std::string node;
    std::uint64_t index = 0;
    friend auto operator<=>(const PyTorch&, const PyTorch&) = default;
  };
  using Variant = std::variant<Onnx, Tflite, PyTorch>;

  // Construction, copies, moves and comparisons are compiled once, in tensor.cpp: inline, every
  // file that includes this header paid for the variant's visits at its end, whether it used them
  // or not.
  TensorSource(Variant v);  // NOLINT: a source reads as its variant
  TensorSource(const TensorSource&);
  TensorSource(TensorSource&&) noexcept;
  TensorSource& operator=(const TensorSource&);
  TensorSource& operator=(TensorSource&&) noexcept;
  ~TensorSource();
  static TensorSource onnx(std::string name);
  static TensorSource tflite(std::uint64_t subgraph, std::uint64_t tensor);
  static TensorSource pytorch(std::string node, std::uint64_t index);

  const Variant& variant() const { return v_; }
  friend std::strong_ordering operator<=>(const TensorSource&, const TensorSource&);
  friend bool operator==(const TensorSource&, const TensorSource&);

 private:
  Variant v_;
};

// "input", "(0, 12)", "(conv1, 2)".
std::string to_string(const TensorSource& s);
// `Onnx { name: "input" }`, `Tflite { subgraph: 0, tensor: 5 }`, ...
void debug_fmt(npu_utils::Formatter& f, const TensorSource& s);

// Which model tensors a tensor stands for: some (a set of sources), none,
// or unknown.
class TensorOrigin {
 public:
  enum class Kind : std::uint8_t { Some = 0, None = 1, Unknown = 2 };

  // Construction, copies, moves and comparison are compiled once, in
  // tensor.cpp: inline, every file that includes this header paid for the
  // set's and the sources' copies at its end, whether it used them or not.
  TensorOrigin();  // Unknown
  TensorOrigin(const TensorOrigin&);
  TensorOrigin(TensorOrigin&&) noexcept;
  TensorOrigin& operator=(const TensorOrigin&);
  TensorOrigin& operator=(TensorOrigin&&) noexcept;
  ~TensorOrigin();
  static TensorOrigin none();
  static TensorOrigin unknown();
  static TensorOrigin some(std::set<TensorSource> tensor_uids);

  Kind kind() const { return kind_; }
  const std::set<TensorSource>& tensor_uids() const { return uids_; }
  friend bool operator==(const TensorOrigin&, const TensorOrigin&);

 private:
  TensorOrigin(Kind k, std::set<TensorSource> uids);
  Kind kind_ = Kind::Unknown;
  std::set<TensorSource> uids_;
};

// "none", "unknown", or "{" the sources joined by ",\n" "}".
std::string to_string(const TensorOrigin& o);
// `None`, `Unknown`, `Some { tensor_uids: {...} }`.
void debug_fmt(npu_utils::Formatter& f, const TensorOrigin& o);

// The memory a tensor's buffer is placed in, once a placement is decided.
using TensorBufferType = std::optional<BufferType>;

class Tensor {
 public:
  // No axes, Float32, no buffer, empty name, origin unknown, no buffer type.
  // Construction, copies and moves are compiled once, in tensor.cpp (see
  // TensorShape).
  Tensor();
  Tensor(const Tensor&);
  Tensor(Tensor&&) noexcept;
  Tensor& operator=(const Tensor&);
  Tensor& operator=(Tensor&&) noexcept;
  ~Tensor();

  // A tensor of the three fields, checked by validate(). The error's message
  // is the tensor's printed form and its cause the failed check.
  [[nodiscard]] static npu_utils::Result<Tensor> create(TensorShape shape, ElementType element_type,
                                                        Buffer buffer);
  // A tensor without data; nothing is checked.
  static Tensor without_buffer(TensorShape shape, ElementType element_type);
  // A tensor whose buffer holds the element type's zero in every slot of
  // the aligned volume. Fails for the 8-bit float kinds, for types quantised
  // with other than one parameter, and for undetermined dynamic shapes.
  [[nodiscard]] static npu_utils::Result<Tensor> zeros(TensorShape shape, ElementType element_type);

  const TensorShape& shape() const { return shape_; }
  TensorShape& shape_mut() { return shape_; }
  const ElementType& element_type() const { return element_type_; }
  const Buffer& buffer() const { return buffer_; }
  Buffer& buffer_mut() { return buffer_; }
  const std::string& name() const { return name_; }
  const TensorOrigin& source() const { return source_; }
  const TensorBufferType& buffer_type() const { return buffer_type_; }
  // Bytes of the tensor's aligned extent for its shape and element type.
  std::uint64_t size_in_bytes() const { return shape_.size_in_bytes(element_type_); }

  void set_element_type(ElementType element_type) { element_type_ = std::move(element_type); }
  void set_shape(TensorShape shape) { shape_ = std::move(shape); }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_source(TensorOrigin source) { source_ = std::move(source); }
  void set_buffer_type(TensorBufferType t) { buffer_type_ = t; }

  // Replaces the shape by one of equal aligned volume ("invalid new
  // shape({}) for {}"); the bytes are reinterpreted, not moved. A buffer
  // shape converts; sizes become an unlabeled shape.
  [[nodiscard]] npu_utils::Result<void> reshape(TensorShape shape);
  [[nodiscard]] npu_utils::Result<void> reshape(std::span<const std::uint64_t> sizes);
  // Installs the buffer when the tensor with it passes validate(); on error
  // the tensor keeps its old buffer.
  [[nodiscard]] npu_utils::Result<void> set_buffer(Buffer buffer);
  // The array's bytes (row-major) become the buffer, then as set_buffer.
  [[nodiscard]] npu_utils::Result<void> set_buffer_from_array(
      npu_utils::nd::Array<std::uint8_t> array);

  // The consistency rules: a per-tensor quantised type carries one
  // parameter; a non-empty buffer of a shape that is not dynamic holds
  // exactly the shape's aligned volume of elements.
  [[nodiscard]] npu_utils::Result<void> validate() const;
  // Replaces the buffer by one holding the element type's zero everywhere.
  [[nodiscard]] npu_utils::Result<void> fill_zero();

  // Record utilities (tensor/tensor_record.cpp).

  // Bytes of the data: the aligned volume by the element width (packed
  // Int4 two per byte, rounded up).
  std::uint64_t byte_size() const;
  // byte_size() rounded up to the device memory granule: one DRAM bulk for
  // labeled, tagged and strided shapes, a bulk per slice for the others.
  [[nodiscard]] npu_utils::Result<std::uint64_t> dram_byte_size() const;
  // The logical element count.
  std::uint64_t volume() const { return shape_.volume(); }
  // Whether the tensor holds data: false for an empty buffer (also of a
  // tensor without elements); a non-empty buffer of the wrong length is an
  // error.
  [[nodiscard]] npu_utils::Result<bool> has_data() const;
  // Tcm, Trf, Vrf, Acc and VAcc are local to the device.
  bool is_local_buffer() const;
  // A tensor of the same shape and element type without data, name,
  // source or buffer type.
  Tensor empty_like() const;
  Tensor with_buffer_type(TensorBufferType t) && {
    buffer_type_ = t;
    return std::move(*this);
  }
  // Int4Decoded packed two values per byte as Int4; other kinds unchanged.
  [[nodiscard]] static npu_utils::Result<Tensor> encode_int4(Tensor t);
  // Int4 unpacked to one value per element slot as Int4Decoded; other
  // kinds unchanged.
  [[nodiscard]] static npu_utils::Result<Tensor> decode_int4(Tensor t);
  // DoubleInt4 over a buffer shape as Int4Decoded with the innermost tail
  // axis (or a new "last" axis) doubled; other kinds unchanged.
  [[nodiscard]] static npu_utils::Result<Tensor> decode_double_int4(Tensor t);

  // Typed access. T is a host element type (tensor/host_type.h); every
  // access first checks that T may stand for the element type, with
  // "Invalid type reference of `{}` to tensor of type `{}`".

  // The valid elements in place (the shape's strided layout), read-only or
  // writable; a writable view first gives shared storage a private copy.
  // "shape range exceeds the buffer" when the layout reaches past the bytes.
  template <HostElement T>
  [[nodiscard]] npu_utils::Result<npu_utils::nd::View<T>> view() const;
  template <HostElement T>
  [[nodiscard]] npu_utils::Result<npu_utils::nd::ViewMut<T>> view_mut();
  // The valid elements as 32-bit integers, whatever the element type.
  [[nodiscard]] npu_utils::Result<npu_utils::nd::View<std::int32_t>> view_unchecked() const;
  // The valid elements of a packed Int4 tensor, unpacked.
  [[nodiscard]] npu_utils::Result<npu_utils::nd::Array<i4>> unpack_int4_array() const;
  // The whole aligned extent, dense and row-major from the first byte
  // (alignment slots included). Projection and strided shapes are refused.
  template <HostElement T>
  [[nodiscard]] npu_utils::Result<npu_utils::nd::View<T>> aligned_view() const;
  template <HostElement T>
  [[nodiscard]] npu_utils::Result<npu_utils::nd::ViewMut<T>> aligned_view_mut();

  // Owned row-major copies of the valid elements, or of the aligned extent.
  // A packed Int4 tensor is unpacked and read as i4 or i8 only.
  template <HostElement T>
  [[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> to_array() const;
  template <HostElement T>
  [[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> to_aligned_array() const;

  // Writes an array into the tensor: the shape takes the array's sizes and
  // the tensor a new buffer of the new byte count (zero where the array
  // does not reach, such as alignment slots); a packed Int4 tensor takes an
  // i4 array and packs it. Every check (rank, element type, quantisation
  // parameters, broadcast) comes before anything changes: on failure the
  // tensor is as it was. Copies sharing the old storage keep their bytes.
  template <HostElement A>
  [[nodiscard]] npu_utils::Result<void> assign_array(const npu_utils::nd::View<A>& array);
  template <HostElement A>
  [[nodiscard]] npu_utils::Result<void> assign_array(const npu_utils::nd::Array<A>& array) {
    return assign_array(array.view());
  }

  // In-place edits of the valid elements. Each reads the elements once,
  // builds the result array in one pass and writes it back (tensor/
  // edit_support.h); on any error the tensor is as it was. Bool tensors fail
  // with "not implemented".

  // Cuts axes by the requests (a later request for an axis replaces an
  // earlier one): "sliced size must be smaller or equal to original size";
  // kept positions that would leave the axis, a step of 0 with a size, and
  // positions past the rank are errors too.
  [[nodiscard]] npu_utils::Result<void> slice(std::span<const AxisSlice> requests);
  // Pads (or, with negative amounts, crops) axes with the `PadValue` fill of
  // the element type; the errors of pad_array.
  [[nodiscard]] npu_utils::Result<void> pad(std::span<const PadRequest> requests, PadValue value);
  // Rounds one axis up to a multiple of `alignment`, filling the end.
  [[nodiscard]] npu_utils::Result<void> align_axis(AxisIndex axis, std::uint64_t alignment,
                                                   PadValue value);
  // Gives every axis exactly its target size: longer axes are cut to their
  // leading elements (slice), then every axis is aligned to its target, the
  // shorter ones filled at the end with the zero point ("number of
  // dimensions should be {}."; an empty axis stays empty and fails in
  // pad_array). A failure after the cuts leaves them applied.
  [[nodiscard]] npu_utils::Result<void> align_axes(std::span<const std::uint64_t> sizes);
  // Rewrites the aligned extent: per axis the leading band and the positions
  // past the kept ones take the zero point (zero for float types); needs
  // equal zero points ("all the zero-points should be the same").
  [[nodiscard]] npu_utils::Result<void> mask(std::span<const AxisMask> masks);

  // The valid elements as f64, quantised kinds dequantised with their own
  // parameters; packed Int4 and DoubleInt4 are "not implemented".
  [[nodiscard]] npu_utils::Result<npu_utils::nd::Array<double>> to_f64_array() const;
  // Writes f64 values converted to the element type (quantised with the
  // tensor's own parameters) as assign_array does; a packed Int4 tensor
  // keeps its shape and the array must have its sizes.
  [[nodiscard]] npu_utils::Result<void> assign_f64_array(npu_utils::nd::Array<double> array);

  // Whole-tensor moves. Each is written once over the host types, refuses
  // Bool with "not implemented", and on failure leaves the tensor as it
  // was. New storage replaces the old, so copies keep their bytes.

  // New axis i is former axis permutation[i], in shape, data and the
  // quantisation axes of a per-axis quantised type.
  [[nodiscard]] npu_utils::Result<void> permute(std::span<const std::uint64_t> permutation);
  [[nodiscard]] npu_utils::Result<void> permute(std::initializer_list<std::uint64_t> permutation) {
    return permute(std::span<const std::uint64_t>(permutation.begin(), permutation.size()));
  }
  // Exchanges two axes.
  [[nodiscard]] npu_utils::Result<void> swap_axes(std::uint8_t a, std::uint8_t b);
  // Copies `source` into the box of this tensor that starts at `offsets`
  // (one per axis; both tensors have the same rank); the rest is kept.
  [[nodiscard]] npu_utils::Result<void> assign_at(std::span<const std::uint64_t> offsets,
                                                  const Tensor& source);
  // Copies data laid out by another shape of equal volume into this
  // tensor's layout ("Given shape's length should match with self's
  // length"); an empty tensor first gets a buffer of its own.
  [[nodiscard]] npu_utils::Result<void> assign_buffer(const TensorShape& shape,
                                                      const Buffer& buffer);
  // Re-lays the data into `target`, which must list the axes of the
  // current shape's buffer shape in the same order with the same sizes.
  [[nodiscard]] npu_utils::Result<void> convert_to_buffer_shape(BufferShape target);
  // Re-lays a buffer-shaped tensor for a new (non-zero) tail alignment.
  [[nodiscard]] npu_utils::Result<void> set_tail_shape_alignment(std::uint64_t alignment);
  // Repeats the data `count` times along `axis`.
  [[nodiscard]] npu_utils::Result<void> concatenate(AxisIndex axis, std::uint64_t count);
  // Multiplies the sizes of two axes by `groups`, keeping the data where
  // the two indices are equal and the zero fill elsewhere.
  [[nodiscard]] npu_utils::Result<void> expand_groups(AxisIndex axis_a, AxisIndex axis_b,
                                                      std::uint64_t groups);

  // Axis order (lowering/convert_to_shape.cpp).

  // Re-lays the data into the axis order `target` ("target axis_map({}) is
  // not compatible with {}." when the axes differ); nothing is copied when
  // the order already holds.
  [[nodiscard]] npu_utils::Result<void> convert_to_shape(const AxisSet& target);
  // Exchanges the first two axes of a three-axis buffer shape.
  [[nodiscard]] npu_utils::Result<void> swap_leading_buffer_axes();
  // Gives every axis of the axis size map the sizes of its list under
  // `rule`: each axis is first cut or padded (zero point) to the product of
  // its list, then the lists together become the labeled shape.
  using AxisRule = std::function<std::vector<AxisSizeMap::Entry>(Axis, std::uint64_t)>;
  [[nodiscard]] npu_utils::Result<void> remap_axes(const AxisRule& rule);
  // The same without padding: the volume must already agree.
  [[nodiscard]] npu_utils::Result<void> relabel_axes(const AxisRule& rule);

  // Activations between a labeled layout and the device's lowered layout
  // (lowering/lower_activation.cpp, lowering/unlower_activation.cpp). Every
  // padding slot of a new lowered buffer holds the pad value; on any error
  // the tensor is as it was.

  // Checks that the target covers the tensor, then the regular path for a
  // four-axis tensor and a target in the N, Ho, Co, H, C, W order, the
  // general path otherwise.
  [[nodiscard]] npu_utils::Result<void> lower_activation(const LoweredActivationShape& target);
  [[nodiscard]] npu_utils::Result<void> lower_activation_simple(
      const LoweredActivationShape& target);
  [[nodiscard]] npu_utils::Result<void> lower_activation_complex(
      const LoweredActivationShape& target);
  // A lowered activation back into a labeled (or, on the regular path,
  // strided) target no larger than the lowered extents.
  [[nodiscard]] npu_utils::Result<void> unlower_activation(const TensorShape& target);
  [[nodiscard]] npu_utils::Result<void> unlower_activation_simple(const TensorShape& target);
  [[nodiscard]] npu_utils::Result<void> unlower_activation_complex(const TensorShape& target);

  // Weights into and out of the device's filter, bias and table layouts
  // (lowering/filter_*.cpp, lowering/bias_lowering.cpp,
  // lowering/table_lowering.cpp). A failure may leave the tensor in an
  // intermediate state: callers convert a copy.
  [[nodiscard]] npu_utils::Result<void> lower_filter(const LoweredFilterShape& target);
  [[nodiscard]] npu_utils::Result<void> dilate_filter_width(std::uint64_t dilation);
  [[nodiscard]] npu_utils::Result<void> split_filter_groups(std::uint64_t groups,
                                                            std::uint64_t group_partitions,
                                                            std::uint64_t groups_join,
                                                            std::uint64_t groups_fork,
                                                            std::uint64_t group_max);
  [[nodiscard]] npu_utils::Result<void> pack_lowered_filter(const LoweredFilterShape& target);
  [[nodiscard]] npu_utils::Result<void> unlower_filter(const LabeledShape& target,
                                                       bool group_rounding);
  [[nodiscard]] npu_utils::Result<void> merge_filter_groups(std::uint64_t groups,
                                                            std::uint64_t groups_join,
                                                            std::uint64_t groups_fork);
  [[nodiscard]] npu_utils::Result<void> undilate_filter_width(std::uint64_t width,
                                                              std::uint64_t dilation);
  [[nodiscard]] npu_utils::Result<void> lower_bias(const LoweredBiasShape& target);
  [[nodiscard]] npu_utils::Result<void> unlower_bias(std::uint64_t groups, std::uint64_t per_group);
  [[nodiscard]] npu_utils::Result<void> lower_table(const LoweredTableShape& target);
  [[nodiscard]] npu_utils::Result<void> unlower_table(ElementType element_type);

  // Re-layout between device layouts (lowering/relayout.cpp, lowering/
  // gather_scatter.cpp). relayout_from is the one engine: the tensor already
  // carries its new shape, and each of its elements is read from the old
  // buffer at the old layout's offset (positions no element reaches read 0).
  [[nodiscard]] npu_utils::Result<void> relayout_from(const StridedShape& old_layout,
                                                      const Buffer& old_buffer);
  // A new axis of `amount` copies of the data, before the axis tagged
  // `anchor` or after the last tail axis ("can't convert to buffer shape",
  // "unable to tile partitioning shape").
  [[nodiscard]] npu_utils::Result<void> insert_tiled_axis(const std::optional<AxisTag>& anchor,
                                                          AxisTag tag, std::uint64_t amount);
  // Projection-axis edits moving the data with them ("tensor shape({})
  // should be a projection.", "tag({}) not found").
  [[nodiscard]] npu_utils::Result<void> slide_projection_axis(const AxisTag& tag,
                                                              std::uint64_t window);
  [[nodiscard]] npu_utils::Result<void> tile_projection_axis(const AxisTag& tag,
                                                             std::uint64_t step);
  [[nodiscard]] npu_utils::Result<void> split_projection_axis(const AxisTag& tag,
                                                              std::uint64_t inner);
  // Fills the tensor from a buffer laid out by the projection's strides.
  [[nodiscard]] npu_utils::Result<void> load_projected_buffer(const Buffer& source);
  // The same fill from the bytes of a source tensor (its shape plays no
  // part): what the first-generation fetch network does to what the fetch
  // sequencer produced.
  [[nodiscard]] npu_utils::Result<void> fill_by_projection(const Tensor& source);
  // The rule from an index over `axes` to an element offset of this
  // projection-shaped tensor's packed buffer ("tensor shape({}) should be a
  // projection." for other shapes).
  [[nodiscard]] npu_utils::Result<ProjectionOffsetMap> projection_offset_map(
      std::span<const AxisTagSize> axes) const;
  // The elements in row-major order over `axes`, and the inverse write.
  [[nodiscard]] npu_utils::Result<Buffer> gather_axes(std::span<const AxisTagSize> axes) const;
  [[nodiscard]] npu_utils::Result<void> scatter_axes(std::span<const AxisTagSize> axes,
                                                     const Buffer& source);
  // A device layout into another of the same kind (lowered activations
  // through their common labeled form, projections and buffer shapes by
  // gather and scatter).
  [[nodiscard]] npu_utils::Result<void> relower_activation(const TensorShape& target);

  friend bool operator==(const Tensor& a, const Tensor& b);

 private:
  TensorShape shape_;
  ElementType element_type_;
  Buffer buffer_;
  std::string name_;
  TensorOrigin source_;
  TensorBufferType buffer_type_;
};

// The printed form, one line per item, each ending in a line break: element
// type, shape, "buffer {}B" or "no buffer", the buffer type when set, the
// name split at "/", and the source.
std::string to_string(const Tensor& t);
// `Tensor { shape: .., element_type: .., buffer: .., name: "..", source: ..,
// buffer_type: .. }`.
void debug_fmt(npu_utils::Formatter& f, const Tensor& t);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::TensorSource> : fmt::formatter<std::string> {
  auto format(const npu_ir_common::TensorSource& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir_common::to_string(s), ctx);
  }
};

template <>
struct fmt::formatter<npu_ir_common::Tensor> : fmt::formatter<std::string> {
  auto format(const npu_ir_common::Tensor& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir_common::to_string(t), ctx);
  }
};
