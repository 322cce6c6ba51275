// Codecs of operator kinds 70 to 92: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/operator/kind_codec.h"

namespace npu_ir::codec {

// Describes 23 operator types to the codec as compile-time data, then gathers their codecs into
// one table. Each Layout specialization pairs a kind name with a tuple of fields, and a field
// joins a string to a pointer to member, so building a layout needs no operator object.
// NPU_CODEC_DEFINE then takes the same types one by one, and kKindCodecs070 binds each type to its
// kind number. Order matters here: a specialization must be declared before anything instantiates
// Layout for that type, so a new layout belongs above both the macros and the table.
template <>
struct Layout<op::LeakyRelu> {
  // The kind name is a literal of its own. Renaming the C++ type leaves it as it is, so anything
  // that compares this text goes on matching until the literal itself is edited.
  static constexpr std::string_view name = "LeakyRelu";
  // The tuple type is deduced from the field calls, so adding, removing or moving a field changes
  // the type of `fields` as well as its contents. Because the member is constexpr, field() must be
  // usable in a constant expression, and the operator type must be complete for its member
  // pointers to be formed.
  static constexpr auto fields =
      std::tuple{field("input", &op::LeakyRelu::input), field("output", &op::LeakyRelu::output),
                 field("alpha", &op::LeakyRelu::alpha)};
};
template <>
struct Layout<op::Sum> {
  static constexpr std::string_view name = "Sum";
  // `inputs` counts as one field whatever the member holds, so this tuple has exactly two
  // elements.
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Sum::inputs), field("output", &op::Sum::output)};
};
template <>
struct Layout<op::ReduceSum> {
  static constexpr std::string_view name = "ReduceSum";
  static constexpr auto fields =
      std::tuple{field("input", &op::ReduceSum::input), field("output", &op::ReduceSum::output),
                 field("axes", &op::ReduceSum::axes)};
};
template <>
struct Layout<op::Mlir> {
  static constexpr std::string_view name = "Mlir";
  // The field called "name" is the operator's own member, while the static `name` above is the
  // fixed text for the kind. They stay apart because the member is written with its class,
  // &op::Mlir::name; inside this struct a bare `name` would mean the layout's constant.
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Mlir::inputs), field("outputs", &op::Mlir::outputs),
                 field("mlir", &op::Mlir::mlir), field("name", &op::Mlir::name),
                 field("output_is_returned", &op::Mlir::output_is_returned)};
};
template <>
struct Layout<op::TopOne> {
  static constexpr std::string_view name = "TopOne";
  static constexpr auto fields = std::tuple{
      field("input", &op::TopOne::input), field("output", &op::TopOne::output),
      field("original_shape", &op::TopOne::original_shape), field("axis", &op::TopOne::axis),
      field("select_last_index", &op::TopOne::select_last_index)};
};
template <>
struct Layout<op::ParallelogramCopy> {
  static constexpr std::string_view name = "ParallelogramCopy";
  static constexpr auto fields =
      std::tuple{field("input", &op::ParallelogramCopy::input),
                 field("output", &op::ParallelogramCopy::output),
                 field("valid_slice_height", &op::ParallelogramCopy::valid_slice_height)};
};
template <>
struct Layout<op::ParallelogramSlice> {
  static constexpr std::string_view name = "ParallelogramSlice";
  // The scratchpad stands between input and output, which puts the output at tuple index 2,
  // against index 1 in ParallelogramCopy. Code that needs the output of an arbitrary kind
  // therefore cannot rely on a fixed index.
  static constexpr auto fields =
      std::tuple{field("input", &op::ParallelogramSlice::input),
                 field("scratchpad", &op::ParallelogramSlice::scratchpad),
                 field("output", &op::ParallelogramSlice::output),
                 field("is_upward", &op::ParallelogramSlice::is_upward)};
};
template <>
struct Layout<op::LayerNormalization> {
  static constexpr std::string_view name = "LayerNormalization";
  // Scale and bias come ahead of the output, so the tensors take indices 0 to 3 and the two
  // settings, axis and epsilon, take 4 and 5.
  static constexpr auto fields = std::tuple{field("input", &op::LayerNormalization::input),
                                            field("scale", &op::LayerNormalization::scale),
                                            field("bias", &op::LayerNormalization::bias),
                                            field("output", &op::LayerNormalization::output),
                                            field("axis", &op::LayerNormalization::axis),
                                            field("epsilon", &op::LayerNormalization::epsilon)};
};
template <>
struct Layout<op::Gather> {
  static constexpr std::string_view name = "Gather";
  static constexpr auto fields =
      std::tuple{field("input", &op::Gather::input), field("indices", &op::Gather::indices),
                 field("output", &op::Gather::output), field("axis", &op::Gather::axis)};
};
template <>
struct Layout<op::Pow> {
  static constexpr std::string_view name = "Pow";
  static constexpr auto fields =
      std::tuple{field("base", &op::Pow::base), field("power", &op::Pow::power),
                 field("output", &op::Pow::output)};
};
template <>
struct Layout<op::Sub> {
  static constexpr std::string_view name = "Sub";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Sub::lhs), field("rhs", &op::Sub::rhs), field("output", &op::Sub::output)};
};
template <>
struct Layout<op::LowLevelSub> {
  static constexpr std::string_view name = "LowLevelSub";
  // The first three fields follow the order of Sub, and the three shapes repeat that order, so the
  // shape for the field at index i is at i + 3. For example, rhs is at 1 and original_rhs_shape is
  // at 4. Moving one of the six alone would break this pairing.
  static constexpr auto fields =
      std::tuple{field("lhs", &op::LowLevelSub::lhs),
                 field("rhs", &op::LowLevelSub::rhs),
                 field("output", &op::LowLevelSub::output),
                 field("original_lhs_shape", &op::LowLevelSub::original_lhs_shape),
                 field("original_rhs_shape", &op::LowLevelSub::original_rhs_shape),
                 field("original_output_shape", &op::LowLevelSub::original_output_shape)};
};
template <>
struct Layout<op::Gelu> {
  static constexpr std::string_view name = "Gelu";
  static constexpr auto fields =
      std::tuple{field("input", &op::Gelu::input), field("output", &op::Gelu::output)};
};
template <>
struct Layout<op::Not> {
  static constexpr std::string_view name = "Not";
  static constexpr auto fields =
      std::tuple{field("input", &op::Not::input), field("output", &op::Not::output)};
};
template <>
struct Layout<op::Equal> {
  static constexpr std::string_view name = "Equal";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::Equal::lhs), field("rhs", &op::Equal::rhs),
                 field("output", &op::Equal::output)};
};
template <>
struct Layout<op::Less> {
  static constexpr std::string_view name = "Less";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::Less::lhs), field("rhs", &op::Less::rhs),
                 field("output", &op::Less::output)};
};
template <>
struct Layout<op::Cast> {
  static constexpr std::string_view name = "Cast";
  static constexpr auto fields =
      std::tuple{field("input", &op::Cast::input), field("output", &op::Cast::output)};
};
template <>
struct Layout<op::And> {
  static constexpr std::string_view name = "And";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::And::lhs), field("rhs", &op::And::rhs), field("output", &op::And::output)};
};
template <>
struct Layout<op::GreaterOrEqual> {
  static constexpr std::string_view name = "GreaterOrEqual";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::GreaterOrEqual::lhs), field("rhs", &op::GreaterOrEqual::rhs),
                 field("output", &op::GreaterOrEqual::output)};
};
template <>
struct Layout<op::Einsum> {
  static constexpr std::string_view name = "Einsum";
  // Equations do not sit at a constant distance from what they describe: inputs and output at 0
  // and 1 have theirs at 2 and 3, but bias_opt at 4 is followed directly by bias_equation at 5.
  static constexpr auto fields = std::tuple{field("inputs", &op::Einsum::inputs),
                                            field("output", &op::Einsum::output),
                                            field("input_equations", &op::Einsum::input_equations),
                                            field("output_equation", &op::Einsum::output_equation),
                                            field("bias_opt", &op::Einsum::bias_opt),
                                            field("bias_equation", &op::Einsum::bias_equation)};
};
template <>
struct Layout<op::Sin> {
  static constexpr std::string_view name = "Sin";
  static constexpr auto fields =
      std::tuple{field("input", &op::Sin::input), field("output", &op::Sin::output)};
};
template <>
struct Layout<op::Cos> {
  static constexpr std::string_view name = "Cos";
  static constexpr auto fields =
      std::tuple{field("input", &op::Cos::input), field("output", &op::Cos::output)};
};
template <>
struct Layout<op::InstanceNormalization> {
  static constexpr std::string_view name = "InstanceNormalization";
  // The first four fields match LayerNormalization, but there is no axis, so epsilon is at index 4
  // here and at 5 there.
  static constexpr auto fields = std::tuple{field("input", &op::InstanceNormalization::input),
                                            field("scale", &op::InstanceNormalization::scale),
                                            field("bias", &op::InstanceNormalization::bias),
                                            field("output", &op::InstanceNormalization::output),
                                            field("epsilon", &op::InstanceNormalization::epsilon)};
};

}  // namespace npu_ir::codec

// The macro is used at global scope, after npu_ir::codec has been closed, which is why the types
// are written with their full namespace. No semicolon follows an invocation, so the expansion has
// to be complete in itself. The list runs in the same order as the layouts and the table, which
// makes a forgotten type easy to spot when the three are compared.
NPU_CODEC_DEFINE(npu_ir::op::LeakyRelu)
NPU_CODEC_DEFINE(npu_ir::op::Sum)
NPU_CODEC_DEFINE(npu_ir::op::ReduceSum)
NPU_CODEC_DEFINE(npu_ir::op::Mlir)
NPU_CODEC_DEFINE(npu_ir::op::TopOne)
NPU_CODEC_DEFINE(npu_ir::op::ParallelogramCopy)
NPU_CODEC_DEFINE(npu_ir::op::ParallelogramSlice)
NPU_CODEC_DEFINE(npu_ir::op::LayerNormalization)
NPU_CODEC_DEFINE(npu_ir::op::Gather)
NPU_CODEC_DEFINE(npu_ir::op::Pow)
NPU_CODEC_DEFINE(npu_ir::op::Sub)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelSub)
NPU_CODEC_DEFINE(npu_ir::op::Gelu)
NPU_CODEC_DEFINE(npu_ir::op::Not)
NPU_CODEC_DEFINE(npu_ir::op::Equal)
NPU_CODEC_DEFINE(npu_ir::op::Less)
NPU_CODEC_DEFINE(npu_ir::op::Cast)
NPU_CODEC_DEFINE(npu_ir::op::And)
NPU_CODEC_DEFINE(npu_ir::op::GreaterOrEqual)
NPU_CODEC_DEFINE(npu_ir::op::Einsum)
NPU_CODEC_DEFINE(npu_ir::op::Sin)
NPU_CODEC_DEFINE(npu_ir::op::Cos)
NPU_CODEC_DEFINE(npu_ir::op::InstanceNormalization)

namespace npu_ir::op::detail {

// Kinds 70 to 92 inclusive make 92 - 70 + 1 = 23 entries, and kind k is at index k - 70:
// LowLevelSub, kind 81, is at index 11. The array size guards the count in one direction only. One
// initializer too many fails to compile, while a missing one leaves the last element initialized
// from empty braces wherever KindCodec allows it. Adding a kind at the end means changing the size
// together with the list.
const std::array<KindCodec, 23> kKindCodecs070 = {
    kind_codec<LeakyRelu, 70>(),
    kind_codec<Sum, 71>(),
    kind_codec<ReduceSum, 72>(),
    kind_codec<Mlir, 73>(),
    kind_codec<TopOne, 74>(),
    kind_codec<ParallelogramCopy, 75>(),
    kind_codec<ParallelogramSlice, 76>(),
    kind_codec<LayerNormalization, 77>(),
    kind_codec<Gather, 78>(),
    kind_codec<Pow, 79>(),
    kind_codec<Sub, 80>(),
    kind_codec<LowLevelSub, 81>(),
    kind_codec<Gelu, 82>(),
    kind_codec<Not, 83>(),
    kind_codec<Equal, 84>(),
    kind_codec<Less, 85>(),
    kind_codec<Cast, 86>(),
    kind_codec<And, 87>(),
    kind_codec<GreaterOrEqual, 88>(),
    kind_codec<Einsum, 89>(),
    kind_codec<Sin, 90>(),
    kind_codec<Cos, 91>(),
    kind_codec<InstanceNormalization, 92>(),
};

}  // namespace npu_ir::op::detail
