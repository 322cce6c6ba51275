// `TensorShape`: the shape of every tensor, holding exactly one shape kind,
// and the queries that treat all kinds through one interface: counts, sizes,
// volumes, positions and axes, kind views, dense layouts, the lowering check,
// and permute, transpose, set_sizes and reshape.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_set.h"
#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/lowered_bias.h"
#include "npu-ir-common/src/shape/lowered_filter.h"
#include "npu-ir-common/src/shape/lowered_table.h"
#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// The shape kinds; the value is the variant index wherever a shape is
// serialised.
enum class ShapeKind : std::uint8_t {
  Labeled = 0,
  LoweredActivation = 1,
  LoweredFilter = 2,
  LoweredBias = 3,
  LoweredTable = 4,
  Unlabeled = 5,
  Dynamic = 6,
  Projection = 7,
  Buffer = 8,
  Tagged = 9,
  Strided = 10,
};

// "LabeledShape", "StridedShape", ...
std::string_view shape_kind_name(ShapeKind kind);

class TensorShape {
 public:
  // In ShapeKind order: the variant index is the kind.
  using Kinds = std::variant<LabeledShape, LoweredActivationShape, LoweredFilterShape,
                             LoweredBiasShape, LoweredTableShape, UnlabeledShape, DynamicShape,
                             ProjectionShape, BufferShape, TaggedShape, StridedShape>;

  // Construction, copies, moves and comparison are compiled once, in
  // tensor_shape.cpp: inline, every file that includes this header paid for
  // the eleven-kind variant's visits at its end, whether it used them or not.
  // The empty labeled shape (no axes).
  TensorShape();
  TensorShape(LabeledShape s);            // NOLINT: a shape of that kind
  TensorShape(LoweredActivationShape s);  // NOLINT
  TensorShape(LoweredFilterShape s);      // NOLINT
  TensorShape(LoweredBiasShape s);        // NOLINT
  TensorShape(LoweredTableShape s);       // NOLINT
  TensorShape(UnlabeledShape s);          // NOLINT
  TensorShape(DynamicShape s);            // NOLINT
  TensorShape(ProjectionShape s);         // NOLINT
  TensorShape(BufferShape s);             // NOLINT
  TensorShape(TaggedShape s);             // NOLINT
  TensorShape(StridedShape s);            // NOLINT

  TensorShape(const TensorShape&);
  TensorShape(TensorShape&&) noexcept;
  TensorShape& operator=(const TensorShape&);
  TensorShape& operator=(TensorShape&&) noexcept;
  ~TensorShape();

  [[nodiscard]] static npu_utils::Result<TensorShape> from_nhwc_sizes(
      std::span<const std::uint64_t> sizes);
  static TensorShape from_nhwc_array(std::array<std::uint64_t, 4> sizes);
  static TensorShape from_nhcw_array(std::array<std::uint64_t, 4> sizes);
  static TensorShape from_nhgcw_array(std::array<std::uint64_t, 5> sizes);

  ShapeKind kind() const { return static_cast<ShapeKind>(inner_.index()); }
  const Kinds& inner() const { return inner_; }
  Kinds& inner_mut() { return inner_; }

  bool is_labeled() const { return kind() == ShapeKind::Labeled; }
  bool is_unlabeled() const { return kind() == ShapeKind::Unlabeled; }
  bool is_lowered_activation() const { return kind() == ShapeKind::LoweredActivation; }
  bool is_dynamic() const { return kind() == ShapeKind::Dynamic; }
  bool is_projection() const { return kind() == ShapeKind::Projection; }
  bool is_tagged() const { return kind() == ShapeKind::Tagged; }

  // Kind views: the held value, or "tensor shape({}) should be a ...".
  [[nodiscard]] npu_utils::Result<const LabeledShape*> as_labeled() const;
  [[nodiscard]] npu_utils::Result<const LoweredActivationShape*> as_lowered_activation() const;
  [[nodiscard]] npu_utils::Result<const LoweredFilterShape*> as_lowered_filter() const;
  [[nodiscard]] npu_utils::Result<const LoweredBiasShape*> as_lowered_bias() const;
  [[nodiscard]] npu_utils::Result<const LoweredTableShape*> as_lowered_table() const;
  [[nodiscard]] npu_utils::Result<const ProjectionShape*> as_projection() const;
  [[nodiscard]] npu_utils::Result<const BufferShape*> as_buffer() const;
  [[nodiscard]] npu_utils::Result<const TaggedShape*> as_tagged() const;

  std::size_t ndim() const;
  // The (aligned) size of every axis in position order. An undetermined
  // dynamic shape stops ("Undetermined DynamicShape does not have sizes.").
  std::vector<std::uint64_t> sizes() const;
  std::vector<std::uint64_t> unaligned_sizes() const;
  // Element counts and byte sizes; a count that leaves 64 bits stops.
  std::uint64_t volume() const;
  std::uint64_t aligned_volume() const;
  std::uint64_t size_in_bytes(const ElementType& element_type) const;
  // The same, nothing when the count leaves 64 bits (for shapes read from
  // outside, which must fail, not stop).
  std::optional<std::uint64_t> checked_aligned_volume() const;
  std::optional<std::uint64_t> checked_size_in_bytes(const ElementType& element_type) const;
  bool is_compact() const { return volume() == aligned_volume(); }
  std::optional<std::uint64_t> storage_volume() const;
  std::optional<std::uint64_t> tail_alignment() const;
  // Unsigned strides, one per axis (a negative strided-shape stride stops).
  std::vector<std::uint64_t> strides() const;
  std::vector<std::uint64_t> sizes_expanded_to(std::size_t ndim, bool at_front) const;
  // The sizes at positions 0 to ndim() - 1, read position by position as
  // index() does.
  std::vector<std::uint64_t> iter_dims() const;

  // Size at a position; a position at or beyond ndim() stops, and so does
  // any position of a dynamic shape ("DynamicShape does not support index"
  // / "... index_mut").
  std::uint64_t index(std::size_t position) const;
  // Writes the size at a position (map kinds keep their axes and order).
  void index_mut(std::size_t position, std::uint64_t size);
  std::optional<std::uint64_t> size_at(std::size_t position) const;
  std::uint64_t size_from_last(std::size_t k) const;

  // Axis access (map kinds and strided shapes; other kinds stop with
  // "AxisSizeMap cannot be retreived").
  const AxisSizeMap& axis_size_map() const;
  // The same for shapes read from outside: "AxisSizeMap cannot be retreived"
  // is an error here, not a stop.
  [[nodiscard]] npu_utils::Result<const AxisSizeMap*> checked_axis_size_map() const;
  std::vector<AxisSizeMap::Entry> axis_size_entries() const;
  AxisSet axes() const;
  // The size of an axis: "{} does not exist in {}." when the shape lacks
  // it, "AxisSizeMap cannot be retreived" for kinds without axes.
  [[nodiscard]] npu_utils::Result<std::uint64_t> size_of(Axis axis) const;
  // The size of an axis, a strided shape's labels parsed as axes (so "H/i"
  // is Height); absence is a broken invariant: "there is no `{}` in {}".
  std::uint64_t size_ref_of(Axis axis) const;
  // size_ref_of's lookup for shapes read from outside: its texts, including
  // "AxisSizeMap cannot be retreived", are errors here, not stops.
  [[nodiscard]] npu_utils::Result<std::uint64_t> try_size_ref_of(Axis axis) const;
  // Writes the size of an axis, or "{} does not exist.".
  [[nodiscard]] npu_utils::Result<void> size_mut_of(Axis axis, std::uint64_t size);
  [[nodiscard]] npu_utils::Result<AxisIndex> axis_index(Axis axis) const;
  [[nodiscard]] npu_utils::Result<std::uint64_t> width() const { return size_of(Axis::Width); }
  [[nodiscard]] npu_utils::Result<std::uint64_t> height() const { return size_of(Axis::Height); }
  [[nodiscard]] npu_utils::Result<std::uint64_t> channel() const { return size_of(Axis::Channel); }
  [[nodiscard]] npu_utils::Result<std::uint64_t> batch() const { return size_of(Axis::Batch); }
  Axis axis_at(std::size_t position) const;
  Axis last_axis() const;
  [[nodiscard]] npu_utils::Result<std::size_t> axis_index_of_tag(const AxisTag& tag) const;
  [[nodiscard]] npu_utils::Result<std::uint64_t> size_of_tag(const AxisTag& tag) const;

  StridedLayout to_strided_layout() const;
  [[nodiscard]] npu_utils::Result<StridedLayout> to_aligned_strided_layout() const;
  std::optional<BufferShape> to_buffer_shape() const;
  [[nodiscard]] npu_utils::Result<void> set_base_offset(std::int64_t offset);

  // The original shape (axes with their sizes) of a labeled, unlabeled or
  // tagged shape, the dense layout a projection maps from; "cannot convert
  // into OriginalShape from {}" for the other kinds.
  [[nodiscard]] npu_utils::Result<OriginalShape> to_original_shape() const;
  // Whether this (original) shape can be lowered into `target`.
  [[nodiscard]] npu_utils::Result<void> check_lowering_target(const TensorShape& target) const;
  // A labeled shape or strided shape of four axes, and `lowered` in the
  // N, Ho, Co, H, C, W order.
  bool is_four_axis_lowered_order(const LoweredActivationShape& lowered) const;

  // Reorders the axes: new axis i is old axis permutation[i]. On error the
  // shape is unchanged.
  [[nodiscard]] npu_utils::Result<void> permute(std::span<const std::uint64_t> permutation);
  // A copy whose axis size map follows `axes` (map kinds only).
  [[nodiscard]] npu_utils::Result<TensorShape> transpose(const AxisSet& axes) const;
  // A new size for every axis, in position order.
  [[nodiscard]] npu_utils::Result<void> set_sizes(std::span<const std::uint64_t> sizes);
  // Replaces the shape by one of equal aligned volume.
  [[nodiscard]] npu_utils::Result<void> reshape(TensorShape shape);

  friend bool operator==(const TensorShape&, const TensorShape&);

  // The axis size map of a map kind (its sizes are the unaligned sizes),
  // or null: read in place where a per-call list would cost.
  const AxisSizeMap* map_or_null() const;

 private:
  // Applies `edit` to the map of a map kind (false for the other kinds).
  bool edit_map(const std::function<void(AxisSizeMap&)>& edit);

  Kinds inner_;
};

// The display form of the held kind (a strided shape in its long form).
std::string to_string(const TensorShape& s);
// `LabeledShape { inner: ... }` and so on.
void debug_fmt(npu_utils::Formatter& f, const TensorShape& s);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::TensorShape> : fmt::formatter<std::string> {
  auto format(const npu_ir_common::TensorShape& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(npu_ir_common::to_string(s), ctx);
  }
};
