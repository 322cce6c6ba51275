// ATen operator variants 0 to 45, in variant-index order: one record per
// variant with fields (the operator's non-tensor arguments, in declaration
// order) and an alias of the shared unit type for each field-less one.
// `fields()` is a template so that its list is built only where a printer or
// codec asks for it, not in every file that includes this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir-common/src/velkops/aten_operator_names.h"
#include "npu-ir-common/src/velkops/aten_params.h"
#include "npu-ir-common/src/velkops/named_field.h"

namespace npu_ir_common::aten {

using Noop = AtenUnit<0>;
// 1
struct NativeDropout {
  // Must equal the table entry letter for letter, because the variant index is found by searching
  // for this text: "NativeDropout" gives 1. The number in the comment above the struct has no
  // effect.
  static constexpr std::string_view name = "NativeDropout";
  double p = 0;
  // Unset, false and true are three states, and equality keeps an unset flag apart from false.
  std::optional<bool> train{};
  // Callers leave `Self` at its default. The list is written by hand, so a member added to the
  // struct but not here still takes part in equality yet stays invisible to code that walks the
  // list.
  template <typename Self = NativeDropout>
  static constexpr auto fields() {
    return std::tuple{named_field("p", &Self::p), named_field("train", &Self::train)};
  }
  // Compares member by member. A NaN in a `double` member makes a record unequal even to its own
  // copy.
  friend bool operator==(const NativeDropout&, const NativeDropout&) = default;
};
using Abs = AtenUnit<2>;
using Acos = AtenUnit<3>;
// 4
struct AddTensor {
  static constexpr std::string_view name = "AddTensor";
  // PyTorch computes input + alpha * other, and both tensors are absent from the fields. The
  // default is None, which does not compare equal to Int(1) although PyTorch's own default factor
  // is 1.
  AtenScalar alpha{};
  template <typename Self = AddTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const AddTensor&, const AddTensor&) = default;
};
// 5
struct AddScalar {
  static constexpr std::string_view name = "AddScalar";
  // The right operand is a number here, so it is stored in the record. Equality looks at the
  // alternative as well as the value: Int(2) and Float(2.0) differ.
  AtenScalar other{};
  AtenScalar alpha{};
  template <typename Self = AddScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other), named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const AddScalar&, const AddScalar&) = default;
};
// 6
struct Arange {
  static constexpr std::string_view name = "Arange";
  // Exclusive bound: Int(5) yields 0, 1, 2, 3, 4.
  AtenScalar end{};
  // A default-built value means Uint8 on Cpu, the first enumerator and the first alternative. It
  // does not mean "unspecified", so whoever builds the record has to set the real kind and device.
  TensorOptions options{};
  template <typename Self = Arange>
  static constexpr auto fields() {
    return std::tuple{named_field("end", &Self::end), named_field("options", &Self::options)};
  }
  friend bool operator==(const Arange&, const Arange&) = default;
};
// 7
struct ArangeStart {
  static constexpr std::string_view name = "ArangeStart";
  // Inclusive, unlike `end`: start 2 and end 5 yield 2, 3, 4.
  AtenScalar start{};
  AtenScalar end{};
  TensorOptions options{};
  template <typename Self = ArangeStart>
  static constexpr auto fields() {
    return std::tuple{named_field("start", &Self::start), named_field("end", &Self::end),
                      named_field("options", &Self::options)};
  }
  friend bool operator==(const ArangeStart&, const ArangeStart&) = default;
};
// 8
struct ArangeStartStep {
  static constexpr std::string_view name = "ArangeStartStep";
  AtenScalar start{};
  AtenScalar end{};
  // Starts as None rather than 1. With start 0, end 5 and step 2 the operator yields 0, 2, 4.
  AtenScalar step{};
  TensorOptions options{};
  template <typename Self = ArangeStartStep>
  static constexpr auto fields() {
    return std::tuple{named_field("start", &Self::start), named_field("end", &Self::end),
                      named_field("step", &Self::step), named_field("options", &Self::options)};
  }
  friend bool operator==(const ArangeStartStep&, const ArangeStartStep&) = default;
};
// 9
struct Argmax {
  static constexpr std::string_view name = "Argmax";
  // Unset asks for the position in the flattened tensor, so a 2x3 input gives one index from 0 to
  // 5. That is a different request from dimension 0, which gives three indices.
  std::optional<std::int64_t> dim{};
  // When true, the reduced dimension stays in the result with size 1.
  bool keepdim = false;
  template <typename Self = Argmax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Argmax&, const Argmax&) = default;
};
// 10
struct Argmin {
  // The fields match those of `Argmax`, so the type and this name are what separate the two
  // operators (index 10 against 9).
  static constexpr std::string_view name = "Argmin";
  std::optional<std::int64_t> dim{};
  bool keepdim = false;
  template <typename Self = Argmin>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Argmin&, const Argmin&) = default;
};
using Acosh = AtenUnit<11>;
using Asinh = AtenUnit<12>;
using Atanh = AtenUnit<13>;
// 14
struct AsStrided {
  static constexpr std::string_view name = "AsStrided";
  std::vector<std::int64_t> size{};
  // Counted in elements, not bytes, with one entry for each entry of `size`. With size {2, 2},
  // stride {3, 1} and offset 4, element [1, 1] is read from storage position 4 + 3 + 1 = 8.
  // Nothing here checks that the two lists have equal length.
  std::vector<std::int64_t> stride{};
  // Unset makes PyTorch use the input's own offset, which is not the same as an explicit 0.
  std::optional<std::int64_t> storage_offset{};
  template <typename Self = AsStrided>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("stride", &Self::stride),
                      named_field("storage_offset", &Self::storage_offset)};
  }
  friend bool operator==(const AsStrided&, const AsStrided&) = default;
};
using Asin = AtenUnit<15>;
using Atan = AtenUnit<16>;
using BitwiseNot = AtenUnit<17>;
using LogicalNot = AtenUnit<18>;
using LogicalAnd = AtenUnit<19>;
using LogicalOr = AtenUnit<20>;
using Bmm = AtenUnit<21>;
// 22
struct Cat {
  static constexpr std::string_view name = "Cat";
  // The inputs are held in the record itself, in concatenation order; order and duplicates count
  // in equality. A variant table built with the default `NoTensors` would report none of them, so
  // this variant needs its own tensor function.
  std::vector<TensorIndex> tensors{};
  // PyTorch counts a negative dimension from the end, so -1 and the last positive index mean the
  // same axis but compare unequal here.
  std::int64_t dim = 0;
  template <typename Self = Cat>
  static constexpr auto fields() {
    return std::tuple{named_field("tensors", &Self::tensors), named_field("dim", &Self::dim)};
  }
  friend bool operator==(const Cat&, const Cat&) = default;
};
// 23
struct Clamp {
  static constexpr std::string_view name = "Clamp";
  // None leaves this side without a bound: min Int(0) with max None turns -2 and 5 into 0 and 5.
  AtenScalar min{};
  AtenScalar max{};
  template <typename Self = Clamp>
  static constexpr auto fields() {
    return std::tuple{named_field("min", &Self::min), named_field("max", &Self::max)};
  }
  friend bool operator==(const Clamp&, const Clamp&) = default;
};
// 24
struct ConstantPadNd {
  static constexpr std::string_view name = "ConstantPadNd";
  // Pairs of before and after amounts, starting from the last dimension. {1, 2, 3, 4} on a 2x3
  // tensor pads the columns by 1 and 2 and the rows by 3 and 4, giving 9x6.
  std::vector<std::int64_t> pad{};
  AtenScalar value{};
  template <typename Self = ConstantPadNd>
  static constexpr auto fields() {
    return std::tuple{named_field("pad", &Self::pad), named_field("value", &Self::value)};
  }
  friend bool operator==(const ConstantPadNd&, const ConstantPadNd&) = default;
};
// 25
struct Convolution {
  static constexpr std::string_view name = "Convolution";
  // The only tensor among the fields; input and weight are not recorded here. Empty means a
  // convolution without bias, and a tensor function for this variant has to skip it then, as `add`
  // does.
  std::optional<TensorIndex> bias{};
  std::vector<std::int64_t> stride{};
  std::vector<std::int64_t> padding{};
  // Spacing between kernel elements: a kernel of 3 with dilation 2 spans 5 input positions.
  std::vector<std::int64_t> dilation{};
  bool transposed = false;
  // Has an effect only when `transposed` is true, where it enlarges one side of the output.
  std::vector<std::int64_t> output_padding{};
  // The default 0 is a placeholder that PyTorch rejects; an ordinary convolution has 1 group.
  std::int64_t groups = 0;
  template <typename Self = Convolution>
  static constexpr auto fields() {
    return std::tuple{named_field("bias", &Self::bias),
                      named_field("stride", &Self::stride),
                      named_field("padding", &Self::padding),
                      named_field("dilation", &Self::dilation),
                      named_field("transposed", &Self::transposed),
                      named_field("output_padding", &Self::output_padding),
                      named_field("groups", &Self::groups)};
  }
  friend bool operator==(const Convolution&, const Convolution&) = default;
};
// 26
struct Copy_ {
  // The trailing underscore belongs to the table entry. Without it the lookup would return 136 and
  // the type would no longer satisfy `AtenRecord`.
  static constexpr std::string_view name = "Copy_";
  bool non_blocking = false;
  template <typename Self = Copy_>
  static constexpr auto fields() {
    return std::tuple{named_field("non_blocking", &Self::non_blocking)};
  }
  friend bool operator==(const Copy_&, const Copy_&) = default;
};
using Cos = AtenUnit<27>;
using Cosh = AtenUnit<28>;
using DivTensor = AtenUnit<29>;
// 30
struct DivScalar {
  static constexpr std::string_view name = "DivScalar";
  // Holds the divisor. `DivTensor` has no such number to keep and is therefore a plain unit alias.
  AtenScalar other{};
  template <typename Self = DivScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const DivScalar&, const DivScalar&) = default;
};
// 31
struct EmbeddingDenseBackward {
  static constexpr std::string_view name = "EmbeddingDenseBackward";
  // The row count of the gradient to produce. It has to be stored because the lookup indices show
  // only which rows were used, not how many exist.
  std::int64_t num_weights = 0;
  // PyTorch's embedding uses -1 for "no padding row", so the default 0 is not neutral: it names
  // row 0, whose gradient stays zero.
  std::int64_t padding_idx = 0;
  bool scale_grad_by_freq = false;
  template <typename Self = EmbeddingDenseBackward>
  static constexpr auto fields() {
    return std::tuple{named_field("num_weights", &Self::num_weights),
                      named_field("padding_idx", &Self::padding_idx),
                      named_field("scale_grad_by_freq", &Self::scale_grad_by_freq)};
  }
  friend bool operator==(const EmbeddingDenseBackward&, const EmbeddingDenseBackward&) = default;
};
// 32
struct EmptyMemoryFormat {
  static constexpr std::string_view name = "EmptyMemoryFormat";
  // An empty list describes a zero-dimensional tensor with one element, not a tensor without
  // elements.
  std::vector<std::int64_t> size{};
  TensorOptions options{};
  template <typename Self = EmptyMemoryFormat>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("options", &Self::options)};
  }
  friend bool operator==(const EmptyMemoryFormat&, const EmptyMemoryFormat&) = default;
};
// 33
struct EmptyStrided {
  static constexpr std::string_view name = "EmptyStrided";
  std::vector<std::int64_t> size{};
  // In elements per step; for size {2, 3} the contiguous layout is {3, 1}.
  std::vector<std::int64_t> stride{};
  TensorOptions options{};
  template <typename Self = EmptyStrided>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("stride", &Self::stride),
                      named_field("options", &Self::options)};
  }
  friend bool operator==(const EmptyStrided&, const EmptyStrided&) = default;
};
using Erf = AtenUnit<34>;
using Exp = AtenUnit<35>;
// 36
struct Expand {
  static constexpr std::string_view name = "Expand";
  // An entry of -1 keeps the input's size: {-1, 4} on a 3x1 tensor gives 3x4. Only dimensions of
  // size 1 can grow.
  std::vector<std::int64_t> size{};
  bool implicit = false;
  template <typename Self = Expand>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("implicit", &Self::implicit)};
  }
  friend bool operator==(const Expand&, const Expand&) = default;
};
// 37
struct FillScalar {
  static constexpr std::string_view name = "FillScalar";
  AtenScalar value{};
  template <typename Self = FillScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("value", &Self::value)};
  }
  friend bool operator==(const FillScalar&, const FillScalar&) = default;
};
using Floor = AtenUnit<38>;
// 39
struct Full {
  static constexpr std::string_view name = "Full";
  std::vector<std::int64_t> size{};
  // Kept apart from the element kind in `options`, so Int(1) may fill a Float tensor.
  AtenScalar fill_value{};
  TensorOptions options{};
  template <typename Self = Full>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size),
                      named_field("fill_value", &Self::fill_value),
                      named_field("options", &Self::options)};
  }
  friend bool operator==(const Full&, const Full&) = default;
};
// 40
struct GridSampler2d {
  static constexpr std::string_view name = "GridSampler2d";
  // Both modes are plain integers with no check here, so an unknown code is stored and compared as
  // it is.
  std::int64_t interpolation_mode = 0;
  std::int64_t padding_mode = 0;
  // True maps the grid coordinates -1 and 1 to the centres of the corner pixels, false to their
  // outer edges.
  bool align_corners = false;
  template <typename Self = GridSampler2d>
  static constexpr auto fields() {
    return std::tuple{named_field("interpolation_mode", &Self::interpolation_mode),
                      named_field("padding_mode", &Self::padding_mode),
                      named_field("align_corners", &Self::align_corners)};
  }
  friend bool operator==(const GridSampler2d&, const GridSampler2d&) = default;
};
// 41
struct NativeGroupNorm {
  static constexpr std::string_view name = "NativeGroupNorm";
  // Scale and shift are separately optional; an empty one means that step is left out.
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  std::int64_t n = 0;
  std::int64_t c = 0;
  std::int64_t hxw = 0;
  std::int64_t group = 0;
  // Added to the variance before the square root. The default 0 gives no protection when a group
  // has zero variance.
  double eps = 0;
  template <typename Self = NativeGroupNorm>
  static constexpr auto fields() {
    return std::tuple{named_field("weight", &Self::weight), named_field("bias", &Self::bias),
                      named_field("n", &Self::n),           named_field("c", &Self::c),
                      named_field("hxw", &Self::hxw),       named_field("group", &Self::group),
                      named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeGroupNorm&, const NativeGroupNorm&) = default;
};
// 42
struct IndexTensor {
  static constexpr std::string_view name = "IndexTensor";
  // The position in the inner list is the dimension, and an empty entry keeps that dimension
  // whole: {empty, t} stands for x[:, t]. Finding the tensors means unwrapping both the outer
  // optional and each entry. An unset list and an empty list compare unequal.
  std::optional<std::vector<std::optional<TensorIndex>>> indices{};
  template <typename Self = IndexTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("indices", &Self::indices)};
  }
  friend bool operator==(const IndexTensor&, const IndexTensor&) = default;
};
using Isnan = AtenUnit<43>;
// 44
struct NativeLayerNorm {
  static constexpr std::string_view name = "NativeLayerNorm";
  // The trailing dimensions that are normalized together: {4, 5} on a 2x3x4x5 input gives 6 groups
  // of 20 values.
  std::vector<std::int64_t> normalized_shape{};
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  double eps = 0;
  template <typename Self = NativeLayerNorm>
  static constexpr auto fields() {
    return std::tuple{named_field("normalized_shape", &Self::normalized_shape),
                      named_field("weight", &Self::weight), named_field("bias", &Self::bias),
                      named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeLayerNorm&, const NativeLayerNorm&) = default;
};
using Log = AtenUnit<45>;

}  // namespace npu_ir_common::aten
