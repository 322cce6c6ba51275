// Shape, view, padding and indexing ATen variants: one record per variant with fields (the
// operator's non-tensor arguments, in declaration order) and an alias of the shared unit type for
// each field-less one. `fields()` is a template so that its list is built only where a printer or
// codec asks for it.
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

// 14
struct AsStrided {
  static constexpr std::string_view name = "AsStrided";
  // `size` and `stride` run in parallel, one entry per output dimension, with strides counted in
  // elements. With size {2, 3}, stride {3, 1} and offset 0, element (1, 2) is read from 1*3 + 2*1
  // = 5. The record itself does not compare the two lengths.
  std::vector<std::int64_t> size{};
  std::vector<std::int64_t> stride{};
  // Absent keeps the input's own offset, while 0 asks for the start of the storage, so the two
  // must not be merged.
  std::optional<std::int64_t> storage_offset{};
  template <typename Self = AsStrided>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("stride", &Self::stride),
                      named_field("storage_offset", &Self::storage_offset)};
  }
  friend bool operator==(const AsStrided&, const AsStrided&) = default;
};
// 22
struct Cat {
  static constexpr std::string_view name = "Cat";
  // The operands of the concatenation are held here as a field, so AtenOperator::tensor_inputs
  // reports them in this order. The order decides the layout of the result along `dim`.
  std::vector<TensorIndex> tensors{};
  std::int64_t dim = 0;
  template <typename Self = Cat>
  static constexpr auto fields() {
    return std::tuple{named_field("tensors", &Self::tensors), named_field("dim", &Self::dim)};
  }
  friend bool operator==(const Cat&, const Cat&) = default;
};
// 24
struct ConstantPadNd {
  static constexpr std::string_view name = "ConstantPadNd";
  // Pairs of before and after amounts, starting from the last dimension. For an input of shape [5,
  // 6], {1, 2, 3, 4} gives 6+1+2 = 9 columns and 5+3+4 = 12 rows. A negative amount crops.
  std::vector<std::int64_t> pad{};
  AtenScalar value{};
  template <typename Self = ConstantPadNd>
  static constexpr auto fields() {
    return std::tuple{named_field("pad", &Self::pad), named_field("value", &Self::value)};
  }
  friend bool operator==(const ConstantPadNd&, const ConstantPadNd&) = default;
};
// 36
struct Expand {
  static constexpr std::string_view name = "Expand";
  // -1 keeps the input's size in that dimension: {4, -1} turns [1, 3] into [4, 3].
  std::vector<std::int64_t> size{};
  bool implicit = false;
  template <typename Self = Expand>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("implicit", &Self::implicit)};
  }
  friend bool operator==(const Expand&, const Expand&) = default;
};
// 42
struct IndexTensor {
  static constexpr std::string_view name = "IndexTensor";
  // Absence has two levels: the whole list may be missing, or single elements in it. A missing
  // element takes its dimension in full, so x[:, i] is {absent, i}; dropping it would move `i` to
  // the first dimension.
  std::optional<std::vector<std::optional<TensorIndex>>> indices{};
  template <typename Self = IndexTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("indices", &Self::indices)};
  }
  friend bool operator==(const IndexTensor&, const IndexTensor&) = default;
};
// 57
struct Permute {
  static constexpr std::string_view name = "Permute";
  // Output dimension n is input dimension dims[n]: {2, 0, 1} turns [2, 3, 4] into [4, 2, 3]. The
  // inverse mapping would give another shape.
  std::vector<std::int64_t> dims{};
  template <typename Self = Permute>
  static constexpr auto fields() {
    return std::tuple{named_field("dims", &Self::dims)};
  }
  friend bool operator==(const Permute&, const Permute&) = default;
};
// 63
struct Repeat {
  static constexpr std::string_view name = "Repeat";
  // Lines up with the input's last dimensions, and extra entries in front add new ones: {2, 2}
  // turns [3] into [2, 6].
  std::vector<std::int64_t> repeats{};
  template <typename Self = Repeat>
  static constexpr auto fields() {
    return std::tuple{named_field("repeats", &Self::repeats)};
  }
  friend bool operator==(const Repeat&, const Repeat&) = default;
};
// 67
struct SelectInt {
  static constexpr std::string_view name = "SelectInt";
  // The selected dimension disappears from the result: dimension 1 of [2, 3, 4] at index 2 gives
  // [2, 4].
  std::int64_t dim = 0;
  std::int64_t index = 0;
  template <typename Self = SelectInt>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("index", &Self::index)};
  }
  friend bool operator==(const SelectInt&, const SelectInt&) = default;
};
// 71
struct SliceTensor {
  static constexpr std::string_view name = "SliceTensor";
  std::int64_t dim = 0;
  // `start` is included and `end` is not; when absent they mean the beginning and the end of the
  // dimension. Over size 10, start 1, end 8 and step 3 pick 1, 4 and 7.
  std::optional<std::int64_t> start{};
  std::optional<std::int64_t> end{};
  // PyTorch accepts only a step above 0, so the initial 0 is a placeholder that has to be
  // overwritten, with 1 for a plain slice.
  std::int64_t step = 0;
  template <typename Self = SliceTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("start", &Self::start),
                      named_field("end", &Self::end), named_field("step", &Self::step)};
  }
  friend bool operator==(const SliceTensor&, const SliceTensor&) = default;
};
// 72
struct SliceScatter {
  static constexpr std::string_view name = "SliceScatter";
  // The same fields as SliceTensor, but they describe where a source tensor is written instead of
  // what is read. That source is not a field, so tensor_inputs does not report it.
  std::int64_t dim = 0;
  std::optional<std::int64_t> start{};
  std::optional<std::int64_t> end{};
  std::int64_t step = 0;
  template <typename Self = SliceScatter>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("start", &Self::start),
                      named_field("end", &Self::end), named_field("step", &Self::step)};
  }
  friend bool operator==(const SliceScatter&, const SliceScatter&) = default;
};
// 74
struct SqueezeDim {
  static constexpr std::string_view name = "SqueezeDim";
  // Removes the dimension only if its size is 1: on [2, 1, 3], 1 gives [2, 3] and 0 leaves the
  // shape alone.
  std::int64_t dim = 0;
  template <typename Self = SqueezeDim>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const SqueezeDim&, const SqueezeDim&) = default;
};
// 75
struct SqueezeDims {
  static constexpr std::string_view name = "SqueezeDims";
  // A list in spite of the singular name, which the entry in fields() repeats; Flip and Permute
  // call theirs `dims`.
  std::vector<std::int64_t> dim{};
  template <typename Self = SqueezeDims>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const SqueezeDims&, const SqueezeDims&) = default;
};
// 79
struct Flip {
  static constexpr std::string_view name = "Flip";
  std::vector<std::int64_t> dims{};
  template <typename Self = Flip>
  static constexpr auto fields() {
    return std::tuple{named_field("dims", &Self::dims)};
  }
  friend bool operator==(const Flip&, const Flip&) = default;
};
// 80
struct Unsqueeze {
  static constexpr std::string_view name = "Unsqueeze";
  // Counts positions in the result, so it may equal the input's rank: for [3], both 1 and -1 give
  // [3, 1], and 0 gives [1, 3].
  std::int64_t dim = 0;
  template <typename Self = Unsqueeze>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const Unsqueeze&, const Unsqueeze&) = default;
};
// 90
struct View {
  static constexpr std::string_view name = "View";
  // One entry may be -1 and is worked out from the element count: 12 elements viewed as {3, -1}
  // become [3, 4].
  std::vector<std::int64_t> size{};
  template <typename Self = View>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size)};
  }
  friend bool operator==(const View&, const View&) = default;
};
// 91
struct ScatterAdd {
  static constexpr std::string_view name = "ScatterAdd";
  // The dimension whose coordinate is replaced by the index tensor: with 0, self[index[i][j]][j]
  // += src[i][j]. Positions named more than once accumulate.
  std::int64_t dim = 0;
  template <typename Self = ScatterAdd>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const ScatterAdd&, const ScatterAdd&) = default;
};
// 92
struct ScatterReduceTwo {
  static constexpr std::string_view name = "ScatterReduceTwo";
  std::int64_t dim = 0;
  // The reduction is kept as text, such as "sum" or "amax", and is not checked here, so a misspelt
  // one is still a valid record.
  std::string reduce{};
  // Whether the values already in the target take part in the reduction. PyTorch takes true when
  // it is omitted, unlike the initial value here.
  bool include_self = false;
  template <typename Self = ScatterReduceTwo>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("reduce", &Self::reduce),
                      named_field("include_self", &Self::include_self)};
  }
  friend bool operator==(const ScatterReduceTwo&, const ScatterReduceTwo&) = default;
};
// 108
struct IndexSelect {
  static constexpr std::string_view name = "IndexSelect";
  // Takes whole slices along this dimension: two indices with dimension 0 of [3, 4] give [2, 4].
  std::int64_t dim = 0;
  template <typename Self = IndexSelect>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const IndexSelect&, const IndexSelect&) = default;
};
// 110
struct Gather {
  static constexpr std::string_view name = "Gather";
  // Picks single elements, not slices as IndexSelect does: with 1, out[i][j] =
  // input[i][index[i][j]].
  std::int64_t dim = 0;
  bool sparse_grad = false;
  template <typename Self = Gather>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim),
                      named_field("sparse_grad", &Self::sparse_grad)};
  }
  friend bool operator==(const Gather&, const Gather&) = default;
};
// 129
struct ReflectionPad2d {
  static constexpr std::string_view name = "ReflectionPad2d";
  // Left, right, top, bottom, so width comes first: {1, 1, 2, 2} turns height 4 and width 5 into 8
  // and 7. Reflection needs each amount to be smaller than the dimension it pads.
  std::vector<std::int64_t> padding{};
  template <typename Self = ReflectionPad2d>
  static constexpr auto fields() {
    return std::tuple{named_field("padding", &Self::padding)};
  }
  friend bool operator==(const ReflectionPad2d&, const ReflectionPad2d&) = default;
};
// 130
struct ReplicationPad2d {
  static constexpr std::string_view name = "ReplicationPad2d";
  // Ordered as in ReflectionPad2d, but the edge value is repeated, so an amount may exceed the
  // input's size.
  std::vector<std::int64_t> padding{};
  template <typename Self = ReplicationPad2d>
  static constexpr auto fields() {
    return std::tuple{named_field("padding", &Self::padding)};
  }
  friend bool operator==(const ReplicationPad2d&, const ReplicationPad2d&) = default;
};
// 131
struct ReplicationPad3d {
  static constexpr std::string_view name = "ReplicationPad3d";
  // Six amounts: left, right, top, bottom, front, back.
  std::vector<std::int64_t> padding{};
  template <typename Self = ReplicationPad3d>
  static constexpr auto fields() {
    return std::tuple{named_field("padding", &Self::padding)};
  }
  friend bool operator==(const ReplicationPad3d&, const ReplicationPad3d&) = default;
};

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

// A new record in this header needs its own line here as well as an entry in
// kShapeAndIndexVariants; gather_variants stops if an index is left without an entry.
template <>
inline constexpr bool kIsAtenRecord<aten::AsStrided> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Cat> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ConstantPadNd> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Expand> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::IndexTensor> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Permute> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Repeat> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SelectInt> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SliceTensor> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SliceScatter> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SqueezeDim> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SqueezeDims> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Flip> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Unsqueeze> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::View> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ScatterAdd> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ScatterReduceTwo> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::IndexSelect> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Gather> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ReflectionPad2d> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ReplicationPad2d> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ReplicationPad3d> = true;

}  // namespace npu_ir_common
