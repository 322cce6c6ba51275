// Reduction ATen variants: arg/min/max, sums, means, variances, top-k, non-zero: one record per
// variant with fields (the operator's non-tensor arguments, in declaration order) and an alias of
// the shared unit type for each field-less one. `fields()` is a template so that its list is built
// only where a printer or codec asks for it.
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

// 9
struct Argmax {
  // AtenOperator::name() reads its text from AtenOperatorNames::names by index, not from this
  // member, so the two spellings have to stay the same.
  static constexpr std::string_view name = "Argmax";
  // Absent means a search over the flattened input, which is not the same as dimension 0; the
  // optional keeps the two apart and == treats them as unequal.
  std::optional<std::int64_t> dim{};
  bool keepdim = false;
  // The list passes pointers to members, not values, so it needs no instance. A field added to the
  // struct has to be added here too: the defaulted == picks it up by itself, this list does not.
  template <typename Self = Argmax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Argmax&, const Argmax&) = default;
};
// 10
struct Argmin {
  static constexpr std::string_view name = "Argmin";
  std::optional<std::int64_t> dim{};
  bool keepdim = false;
  template <typename Self = Argmin>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Argmin&, const Argmin&) = default;
};
// 47
struct MaxDim {
  static constexpr std::string_view name = "MaxDim";
  // Not optional, so unlike Argmax this record cannot ask for a reduction over the flattened
  // input. A negative value is stored as given: for rank 3, -1 and 2 name the same dimension but
  // compare unequal.
  std::int64_t dim = 0;
  // For an input of shape [2, 3] reduced over dimension 1, false gives [2] and true gives [2, 1].
  bool keepdim = false;
  template <typename Self = MaxDim>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const MaxDim&, const MaxDim&) = default;
};
// 48
struct Amax {
  static constexpr std::string_view name = "Amax";
  // In PyTorch an empty list reduces over all dimensions, so the initial value stands for a full
  // reduction.
  std::vector<std::int64_t> dim{};
  bool keepdim = false;
  template <typename Self = Amax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Amax&, const Amax&) = default;
};
// 49
struct MeanDim {
  static constexpr std::string_view name = "MeanDim";
  // An absent list and an empty one are different values to ==, so code that builds the record has
  // to keep to the form it was given.
  std::optional<std::vector<std::int64_t>> dim{};
  bool keepdim = false;
  std::optional<AtenKind> dtype{};
  template <typename Self = MeanDim>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim),
                      named_field("dtype", &Self::dtype)};
  }
  friend bool operator==(const MeanDim&, const MeanDim&) = default;
};
// 50
struct MinDim {
  static constexpr std::string_view name = "MinDim";
  std::int64_t dim = 0;
  bool keepdim = false;
  template <typename Self = MinDim>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const MinDim&, const MinDim&) = default;
};
// 51
struct Amin {
  static constexpr std::string_view name = "Amin";
  std::vector<std::int64_t> dim{};
  bool keepdim = false;
  template <typename Self = Amin>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Amin&, const Amin&) = default;
};
// 76
struct SumDimIntList {
  static constexpr std::string_view name = "SumDimIntList";
  std::optional<std::vector<std::int64_t>> dim{};
  bool keepdim = false;
  // The type the input is converted to before summing. Absent leaves the choice to PyTorch's rule,
  // under which integer inputs are summed as 64-bit integers.
  std::optional<AtenKind> dtype{};
  template <typename Self = SumDimIntList>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim),
                      named_field("dtype", &Self::dtype)};
  }
  friend bool operator==(const SumDimIntList&, const SumDimIntList&) = default;
};
// 81
struct VarDim {
  static constexpr std::string_view name = "VarDim";
  std::optional<std::vector<std::int64_t>> dim{};
  // Selects the divisor: N - 1 when true, N when false. For 1, 2, 3 the squared deviations add up
  // to 2, giving 1 or 2/3. PyTorch takes true when the argument is omitted, so the initial false
  // has to be overwritten for such a call.
  bool unbiased = false;
  bool keepdim = false;
  template <typename Self = VarDim>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("unbiased", &Self::unbiased),
                      named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const VarDim&, const VarDim&) = default;
};
// 82
struct VarMeanCorrection {
  static constexpr std::string_view name = "VarMeanCorrection";
  std::optional<std::vector<std::int64_t>> dim{};
  // Subtracted from N to get the divisor: 0 divides by N, 1 by N - 1. Absent means 1 in PyTorch,
  // yet it compares unequal to a stored 1.
  std::optional<std::int64_t> correction{};
  bool keepdim = false;
  template <typename Self = VarMeanCorrection>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("correction", &Self::correction),
                      named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const VarMeanCorrection&, const VarMeanCorrection&) = default;
};
// 109
using Nonzero = AtenUnit<109>;
// 116
struct Topk {
  static constexpr std::string_view name = "Topk";
  std::int64_t k = 0;
  std::int64_t dim = 0;
  // PyTorch's own defaults for `largest` and `sorted` are true and for `dim` -1; the initial
  // values here are plain zeros, so a builder has to set these fields even for a call that omits
  // them.
  bool largest = false;
  bool sorted = false;
  template <typename Self = Topk>
  static constexpr auto fields() {
    return std::tuple{named_field("k", &Self::k), named_field("dim", &Self::dim),
                      named_field("largest", &Self::largest), named_field("sorted", &Self::sorted)};
  }
  friend bool operator==(const Topk&, const Topk&) = default;
};

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

// A specialisation has to be declared before the first use that would instantiate the general
// template for that type, so these stand in the same header as the records. Nonzero has none here
// because it is only another name for AtenUnit<109>.
template <>
inline constexpr bool kIsAtenRecord<aten::Argmax> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Argmin> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MaxDim> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Amax> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MeanDim> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::MinDim> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Amin> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::SumDimIntList> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::VarDim> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::VarMeanCorrection> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Topk> = true;

}  // namespace npu_ir_common
