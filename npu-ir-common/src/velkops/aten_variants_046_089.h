// ATen operator variants 46 to 89, in variant-index order: one record per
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

// 46
struct LogSoftmax {
  // Looked up in the name table to obtain index 46, so it has to stay in step with that entry.
  static constexpr std::string_view name = "LogSoftmax";
  std::int64_t dim = 0;
  // Asks PyTorch to convert a half-precision input to float before the computation, so it changes
  // the result's element kind.
  bool half_to_float = false;
  template <typename Self = LogSoftmax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim),
                      named_field("half_to_float", &Self::half_to_float)};
  }
  friend bool operator==(const LogSoftmax&, const LogSoftmax&) = default;
};
// 47
struct MaxDim {
  static constexpr std::string_view name = "MaxDim";
  // Exactly one dimension, unlike the list in `Amax`. PyTorch's operator returns the positions of
  // the maxima along with the values.
  std::int64_t dim = 0;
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
  // An empty list reduces over all dimensions in PyTorch; it does not mean "reduce nothing". The
  // operator gives values only, without positions.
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
  // Unset and empty both ask PyTorch for the mean over all dimensions, yet the two records compare
  // unequal here. Code that matches on one form has to consider the other.
  std::optional<std::vector<std::int64_t>> dim{};
  bool keepdim = false;
  // When set, the input is cast to this kind before the reduction, which matters for integer
  // inputs, as PyTorch has no integer mean.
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
  // Default 0 is a real dimension, the first one, so a forgotten value is not noticeable in the
  // record.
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
  // Takes several dimensions at once: {0, 2} on a 2x3x4 tensor leaves 3 values, or 1x3x1 with
  // `keepdim`.
  std::vector<std::int64_t> dim{};
  bool keepdim = false;
  template <typename Self = Amin>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const Amin&, const Amin&) = default;
};
using Mm = AtenUnit<52>;
using MulTensor = AtenUnit<53>;
// 54
struct MulScalar {
  static constexpr std::string_view name = "MulScalar";
  // The factor is part of the record, so multiplying by Int(2) and by Int(3) gives unequal records
  // of the same variant.
  AtenScalar other{};
  template <typename Self = MulScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other)};
  }
  friend bool operator==(const MulScalar&, const MulScalar&) = default;
};
// 55
struct NativeBatchNorm {
  static constexpr std::string_view name = "NativeBatchNorm";
  // Four optional tensors follow, each possibly empty on its own. A tensor function for this
  // variant has to name all four, or the missing ones would not be reported as inputs.
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  // With `training` false the running mean and variance are used to normalize; with it true
  // PyTorch normalizes by the batch's own statistics and updates these tensors.
  std::optional<TensorIndex> running_mean{};
  std::optional<TensorIndex> running_var{};
  bool training = false;
  // The weight of the new batch: with 0.1, an old mean of 1.0 and a batch mean of 2.0 give 0.9 *
  // 1.0 + 0.1 * 2.0 = 1.1. At the default 0 the running values would not move.
  double momentum = 0;
  double eps = 0;
  template <typename Self = NativeBatchNorm>
  static constexpr auto fields() {
    return std::tuple{named_field("weight", &Self::weight),
                      named_field("bias", &Self::bias),
                      named_field("running_mean", &Self::running_mean),
                      named_field("running_var", &Self::running_var),
                      named_field("training", &Self::training),
                      named_field("momentum", &Self::momentum),
                      named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeBatchNorm&, const NativeBatchNorm&) = default;
};
// 56
struct NativeBatchNormLegitNoStats {
  // A variant of its own, index 56, rather than `NativeBatchNorm` with empty running tensors; the
  // two are different types and never compare equal as variants.
  static constexpr std::string_view name = "NativeBatchNormLegitNoStats";
  // Only scale and shift can be tensors here, as this form has no running statistics to carry.
  std::optional<TensorIndex> weight{};
  std::optional<TensorIndex> bias{};
  bool training = false;
  double momentum = 0;
  double eps = 0;
  template <typename Self = NativeBatchNormLegitNoStats>
  static constexpr auto fields() {
    return std::tuple{named_field("weight", &Self::weight), named_field("bias", &Self::bias),
                      named_field("training", &Self::training),
                      named_field("momentum", &Self::momentum), named_field("eps", &Self::eps)};
  }
  friend bool operator==(const NativeBatchNormLegitNoStats&,
                         const NativeBatchNormLegitNoStats&) = default;
};
// 57
struct Permute {
  static constexpr std::string_view name = "Permute";
  // Entry i names the input dimension that becomes output dimension i: {2, 0, 1} turns 2x3x4 into
  // 4x2x3. PyTorch needs each dimension listed exactly once; the record does not check it.
  std::vector<std::int64_t> dims{};
  template <typename Self = Permute>
  static constexpr auto fields() {
    return std::tuple{named_field("dims", &Self::dims)};
  }
  friend bool operator==(const Permute&, const Permute&) = default;
};
// 58
struct ScalarTensor {
  static constexpr std::string_view name = "ScalarTensor";
  AtenScalar s{};
  // Gives the element kind of the one-element result, which need not match the alternative held by
  // the scalar.
  TensorOptions options{};
  template <typename Self = ScalarTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("s", &Self::s), named_field("options", &Self::options)};
  }
  friend bool operator==(const ScalarTensor&, const ScalarTensor&) = default;
};
// 59
struct Rand {
  static constexpr std::string_view name = "Rand";
  // No seed or generator is recorded, so two equal records do not promise equal numbers.
  std::vector<std::int64_t> size{};
  TensorOptions options{};
  template <typename Self = Rand>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("options", &Self::options)};
  }
  friend bool operator==(const Rand&, const Rand&) = default;
};
// 60
struct Randn {
  // Same fields as `Rand`, but PyTorch draws from the standard normal distribution instead of the
  // uniform one on [0, 1); only the variant tells them apart.
  static constexpr std::string_view name = "Randn";
  std::vector<std::int64_t> size{};
  TensorOptions options{};
  template <typename Self = Randn>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("options", &Self::options)};
  }
  friend bool operator==(const Randn&, const Randn&) = default;
};
using Reciprocal = AtenUnit<61>;
using Neg = AtenUnit<62>;
// 63
struct Repeat {
  static constexpr std::string_view name = "Repeat";
  // One factor per dimension: {2, 3} on 4x5 gives 8x15. With more factors than dimensions, PyTorch
  // adds leading dimensions of size 1, so {2, 3} on a vector of 4 gives 2x12.
  std::vector<std::int64_t> repeats{};
  template <typename Self = Repeat>
  static constexpr auto fields() {
    return std::tuple{named_field("repeats", &Self::repeats)};
  }
  friend bool operator==(const Repeat&, const Repeat&) = default;
};
using Relu = AtenUnit<64>;
// 65
struct Gelu {
  static constexpr std::string_view name = "Gelu";
  // PyTorch knows "none" for the exact form and "tanh" for the approximation. The text is kept and
  // compared as given, so another spelling makes a different record.
  std::string approximate{};
  template <typename Self = Gelu>
  static constexpr auto fields() {
    return std::tuple{named_field("approximate", &Self::approximate)};
  }
  friend bool operator==(const Gelu&, const Gelu&) = default;
};
using Rsqrt = AtenUnit<66>;
// 67
struct SelectInt {
  static constexpr std::string_view name = "SelectInt";
  std::int64_t dim = 0;
  // A negative index counts from the end, so -1 in a dimension of size 4 picks entry 3. The
  // selected dimension disappears from the result.
  std::int64_t index = 0;
  template <typename Self = SelectInt>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("index", &Self::index)};
  }
  friend bool operator==(const SelectInt&, const SelectInt&) = default;
};
using Sigmoid = AtenUnit<68>;
using Sin = AtenUnit<69>;
using Sinh = AtenUnit<70>;
// 71
struct SliceTensor {
  static constexpr std::string_view name = "SliceTensor";
  std::int64_t dim = 0;
  // Unset starts at the beginning, and an unset `end` runs to the end of the dimension. Negative
  // bounds count from the end.
  std::optional<std::int64_t> start{};
  // Exclusive, and cut to the dimension's size by PyTorch: start 1, end 10, step 2 on size 6 takes
  // entries 1, 3, 5.
  std::optional<std::int64_t> end{};
  // Has to be set, since PyTorch accepts only steps above zero and the default here is 0.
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
  // The bounds read as in `SliceTensor`, but they choose where a source is written into a copy of
  // the input, so the result keeps the input's shape.
  static constexpr std::string_view name = "SliceScatter";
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
// 73
struct Softmax {
  static constexpr std::string_view name = "Softmax";
  // The values along this dimension sum to 1 afterwards, so a wrong axis gives a valid shape with
  // wrong numbers.
  std::int64_t dim = 0;
  bool half_to_float = false;
  template <typename Self = Softmax>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim),
                      named_field("half_to_float", &Self::half_to_float)};
  }
  friend bool operator==(const Softmax&, const Softmax&) = default;
};
// 74
struct SqueezeDim {
  static constexpr std::string_view name = "SqueezeDim";
  // Takes effect only on a dimension of size 1: on 2x1x3, 1 gives 2x3 while 0 leaves the shape
  // alone.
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
  // A list despite its singular name. `fields()` publishes the same word, so renaming it changes
  // the name that users of the list see.
  std::vector<std::int64_t> dim{};
  template <typename Self = SqueezeDims>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const SqueezeDims&, const SqueezeDims&) = default;
};
// 76
struct SumDimIntList {
  static constexpr std::string_view name = "SumDimIntList";
  std::optional<std::vector<std::int64_t>> dim{};
  bool keepdim = false;
  // Unset lets PyTorch choose the kind, which for integer and Bool inputs is Int64.
  std::optional<AtenKind> dtype{};
  template <typename Self = SumDimIntList>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("keepdim", &Self::keepdim),
                      named_field("dtype", &Self::dtype)};
  }
  friend bool operator==(const SumDimIntList&, const SumDimIntList&) = default;
};
using Sqrt = AtenUnit<77>;
using Tanh = AtenUnit<78>;
// 79
struct Flip {
  static constexpr std::string_view name = "Flip";
  // The order of the entries does not affect the reversal, but {0, 1} and {1, 0} still compare
  // unequal.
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
  // The place of the new dimension in the result, so the rank itself is allowed: 2 on 3x4 gives
  // 3x4x1, as does -1.
  std::int64_t dim = 0;
  template <typename Self = Unsqueeze>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim)};
  }
  friend bool operator==(const Unsqueeze&, const Unsqueeze&) = default;
};
// 81
struct VarDim {
  static constexpr std::string_view name = "VarDim";
  std::optional<std::vector<std::int64_t>> dim{};
  // False divides by the number of values, true by one less: 1, 2, 3 give 2/3 or 1. PyTorch's
  // usual choice is true, so the default here has to be overwritten for it.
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
  // Subtracted from the count in the divisor, generalizing the flag in `VarDim`: 0 matches false
  // and 1 matches true. Unset means 1 to PyTorch but is unequal to an explicit 1.
  std::optional<std::int64_t> correction{};
  bool keepdim = false;
  template <typename Self = VarMeanCorrection>
  static constexpr auto fields() {
    return std::tuple{named_field("dim", &Self::dim), named_field("correction", &Self::correction),
                      named_field("keepdim", &Self::keepdim)};
  }
  friend bool operator==(const VarMeanCorrection&, const VarMeanCorrection&) = default;
};
using WhereSelf = AtenUnit<83>;
using Clone = AtenUnit<84>;
// 85
struct SubTensor {
  static constexpr std::string_view name = "SubTensor";
  // Scales the subtracted tensor: input - alpha * other. It starts as None, so code computing with
  // it has to handle a missing factor.
  AtenScalar alpha{};
  template <typename Self = SubTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const SubTensor&, const SubTensor&) = default;
};
// 86
struct SubScalar {
  static constexpr std::string_view name = "SubScalar";
  // Subtracted after scaling: an input of 10 with other Int(3) and alpha Int(2) gives 4.
  AtenScalar other{};
  AtenScalar alpha{};
  template <typename Self = SubScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("other", &Self::other), named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const SubScalar&, const SubScalar&) = default;
};
// 87
struct Addmm {
  static constexpr std::string_view name = "Addmm";
  // Scales the added matrix, while `alpha` scales the matrix product. With beta 0 PyTorch ignores
  // the added matrix, so its NaN values do not reach the result.
  AtenScalar beta{};
  AtenScalar alpha{};
  template <typename Self = Addmm>
  static constexpr auto fields() {
    return std::tuple{named_field("beta", &Self::beta), named_field("alpha", &Self::alpha)};
  }
  friend bool operator==(const Addmm&, const Addmm&) = default;
};
// 88
struct ToCopy {
  static constexpr std::string_view name = "ToCopy";
  // Names the target kind and device outright. There is no "keep the input's" state, so a
  // default-built record asks for Uint8 on Cpu.
  TensorOptions options{};
  // Allows the call to return before a transfer between host and device has finished; the
  // resulting values are the same once it has.
  bool non_blocking = false;
  template <typename Self = ToCopy>
  static constexpr auto fields() {
    return std::tuple{named_field("options", &Self::options),
                      named_field("non_blocking", &Self::non_blocking)};
  }
  friend bool operator==(const ToCopy&, const ToCopy&) = default;
};
using LiftFreshCopy = AtenUnit<89>;

}  // namespace npu_ir_common::aten
