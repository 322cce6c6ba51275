// Codecs of operator kinds 70 to 104: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/operator/kind_codec.h"

namespace npu_ir::codec {

// Builds the codec entries for a run of 35 consecutive operator kinds in three passes over the
// same list of types. The first pass specializes Layout to give each type a name and an ordered
// tuple of member pointers, the second invokes NPU_CODEC_DEFINE for it, and the third places
// kind_codec<type, number>() in kKindCodecs070. A new kind has to appear in all three passes, with
// its layout first, since a template must be specialized before its first implicit instantiation.
// All the layout data is constexpr and holds no state that changes at run time.
template <>
struct Layout<op::LeakyRelu> {
  // A string_view does not own its characters. It can be kept for the whole run here because a
  // string literal has static storage duration.
  static constexpr std::string_view name = "LeakyRelu";
  // Each element pairs text with a pointer to member, and the compiler can verify only the
  // pointer. A misspelt member stops the build, whereas a misspelt string builds and simply
  // becomes a different field name. Rename both together, or only the member when the text has to
  // stay as it is.
  static constexpr auto fields =
      std::tuple{field("input", &op::LeakyRelu::input), field("output", &op::LeakyRelu::output),
                 field("alpha", &op::LeakyRelu::alpha)};
};
template <>
struct Layout<op::Sum> {
  static constexpr std::string_view name = "Sum";
  // The plural member is a single tuple element, so the number of operands an operator object
  // holds has no effect on the layout, which is fixed at compile time.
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
  // Two different names meet in this layout: the constant above identifies the kind, and the
  // "name" field points at a member of the operator. The class qualifier in &op::Mlir::name
  // selects the operator's member; without it, lookup inside the struct would find the constant.
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Mlir::inputs), field("outputs", &op::Mlir::outputs),
                 field("mlir", &op::Mlir::mlir), field("name", &op::Mlir::name),
                 field("output_is_returned", &op::Mlir::output_is_returned)};
};
template <>
struct Layout<op::TopOne> {
  static constexpr std::string_view name = "TopOne";
  // Input and output lead, and the three values that describe the operation follow at indices 2, 3
  // and 4. Inserting a field ahead of them would shift every later index.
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
  // Unlike ParallelogramCopy, this kind has a scratchpad ahead of its output, so the output moves
  // from index 1 to index 2 and the setting that follows it from 2 to 3.
  static constexpr auto fields =
      std::tuple{field("input", &op::ParallelogramSlice::input),
                 field("scratchpad", &op::ParallelogramSlice::scratchpad),
                 field("output", &op::ParallelogramSlice::output),
                 field("is_upward", &op::ParallelogramSlice::is_upward)};
};
template <>
struct Layout<op::LayerNormalization> {
  static constexpr std::string_view name = "LayerNormalization";
  // The output is the fourth field, after input, scale and bias. InstanceNormalization starts with
  // the same four, so the two layouts diverge only from index 4 on, where this one has axis and
  // then epsilon.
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
  // With indices as a second operand the output is at index 2 and axis at 3. ScatterElements adds
  // updates as a third operand, which moves the same two fields to 3 and 4.
  static constexpr auto fields =
      std::tuple{field("input", &op::Gather::input), field("indices", &op::Gather::indices),
                 field("output", &op::Gather::output), field("axis", &op::Gather::axis)};
};
template <>
struct Layout<op::Pow> {
  static constexpr std::string_view name = "Pow";
  // The operands are called base and power, not lhs and rhs as in Sub, so code that looks up
  // two-operand kinds by those field names will not match this one.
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
  // Operands and shapes form two runs of three in the same lhs, rhs, output order. The shape
  // belonging to index i is at i + 3, so output at 2 goes with original_output_shape at 5. Keep
  // the runs parallel when a field is added.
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
  // Equal, Less, And, GreaterOrEqual and Sub all use the strings lhs, rhs and output, in that
  // order. The tuples still refer to different members, because each pointer is qualified with its
  // own operator type; when a layout is copied for a new kind, the qualifiers must be changed on
  // every line.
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
  // There is no field for a target type here: input and output are all that the layout exposes for
  // this kind.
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
  // The bias pair was placed after the equations, so this layout does not group all operands
  // first. The tensors are at indices 0, 1 and 4, and their equations at 2, 3 and 5.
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
  // Without an axis field, epsilon directly follows the output at index 4, one place earlier than
  // in LayerNormalization.
  static constexpr auto fields = std::tuple{field("input", &op::InstanceNormalization::input),
                                            field("scale", &op::InstanceNormalization::scale),
                                            field("bias", &op::InstanceNormalization::bias),
                                            field("output", &op::InstanceNormalization::output),
                                            field("epsilon", &op::InstanceNormalization::epsilon)};
};
template <>
struct Layout<op::ScatterElements> {
  static constexpr std::string_view name = "ScatterElements";
  // Three operands precede the output, so it is at index 3, and the two settings axis and
  // reduction_type come last.
  static constexpr auto fields =
      std::tuple{field("input", &op::ScatterElements::input),
                 field("indices", &op::ScatterElements::indices),
                 field("updates", &op::ScatterElements::updates),
                 field("output", &op::ScatterElements::output),
                 field("axis", &op::ScatterElements::axis),
                 field("reduction_type", &op::ScatterElements::reduction_type)};
};
template <>
struct Layout<op::Tanh> {
  static constexpr std::string_view name = "Tanh";
  static constexpr auto fields =
      std::tuple{field("input", &op::Tanh::input), field("output", &op::Tanh::output)};
};
template <>
struct Layout<op::Where> {
  static constexpr std::string_view name = "Where";
  // The condition comes first, which moves lhs and rhs to indices 1 and 2. In the two-operand
  // kinds such as Sub they are at 0 and 1, so the field name identifies an operand across kinds
  // and the index does not.
  static constexpr auto fields =
      std::tuple{field("condition", &op::Where::condition), field("lhs", &op::Where::lhs),
                 field("rhs", &op::Where::rhs), field("output", &op::Where::output)};
};
template <>
struct Layout<op::Resize> {
  static constexpr std::string_view name = "Resize";
  // The ten fields fall into two parts: input, roi, scales and output at indices 0 to 3, then six
  // settings at 4 to 9. The settings happen to be in alphabetical order, but the rule for this
  // tuple is declaration order, so a new setting goes where the operator declares it.
  static constexpr auto fields = std::tuple{
      field("input", &op::Resize::input),
      field("roi", &op::Resize::roi),
      field("scales", &op::Resize::scales),
      field("output", &op::Resize::output),
      field("coordinate_transformation_mode", &op::Resize::coordinate_transformation_mode),
      field("cubic_coeff_a", &op::Resize::cubic_coeff_a),
      field("exclude_outside", &op::Resize::exclude_outside),
      field("extrapolation_value", &op::Resize::extrapolation_value),
      field("mode", &op::Resize::mode),
      field("nearest_mode", &op::Resize::nearest_mode)};
};
template <>
struct Layout<op::Conv> {
  static constexpr std::string_view name = "Conv";
  // The three general_ settings follow the output at indices 4, 5 and 6 as padding, stride and
  // dilation. Clipping separates them from groups, which closes the tuple at index 8.
  static constexpr auto fields = std::tuple{field("input", &op::Conv::input),
                                            field("filter", &op::Conv::filter),
                                            field("bias", &op::Conv::bias),
                                            field("output", &op::Conv::output),
                                            field("general_padding", &op::Conv::general_padding),
                                            field("general_stride", &op::Conv::general_stride),
                                            field("general_dilation", &op::Conv::general_dilation),
                                            field("clipping", &op::Conv::clipping),
                                            field("groups", &op::Conv::groups)};
};
template <>
struct Layout<op::ConvTranspose> {
  static constexpr std::string_view name = "ConvTranspose";
  // The nine field strings and their order equal those of Conv, so the kind name is what tells the
  // two layouts apart as text. The pointers name op::ConvTranspose throughout, and a change to one
  // layout does not carry over to the other.
  static constexpr auto fields =
      std::tuple{field("input", &op::ConvTranspose::input),
                 field("filter", &op::ConvTranspose::filter),
                 field("bias", &op::ConvTranspose::bias),
                 field("output", &op::ConvTranspose::output),
                 field("general_padding", &op::ConvTranspose::general_padding),
                 field("general_stride", &op::ConvTranspose::general_stride),
                 field("general_dilation", &op::ConvTranspose::general_dilation),
                 field("clipping", &op::ConvTranspose::clipping),
                 field("groups", &op::ConvTranspose::groups)};
};
template <>
struct Layout<op::TestDynamicCode> {
  static constexpr std::string_view name = "TestDynamicCode";
  // The output comes last, at index 4, after code, degree and target_address. In the other layouts
  // of this file that have settings, these follow the output, so an assumption that everything
  // past the output is a setting finds none here.
  static constexpr auto fields = std::tuple{
      field("input", &op::TestDynamicCode::input), field("code", &op::TestDynamicCode::code),
      field("degree", &op::TestDynamicCode::degree),
      field("target_address", &op::TestDynamicCode::target_address),
      field("output", &op::TestDynamicCode::output)};
};
template <>
struct Layout<op::SpaceToDepth> {
  static constexpr std::string_view name = "SpaceToDepth";
  // The string "mode" also occurs in Resize. Field strings are repeated freely between kinds, so a
  // field is identified by kind and string together, not by the string alone.
  static constexpr auto fields = std::tuple{field("input", &op::SpaceToDepth::input),
                                            field("output", &op::SpaceToDepth::output),
                                            field("mode", &op::SpaceToDepth::mode)};
};
template <>
struct Layout<op::Exp> {
  static constexpr std::string_view name = "Exp";
  static constexpr auto fields =
      std::tuple{field("input", &op::Exp::input), field("output", &op::Exp::output)};
};
template <>
struct Layout<op::Log> {
  static constexpr std::string_view name = "Log";
  static constexpr auto fields =
      std::tuple{field("input", &op::Log::input), field("output", &op::Log::output)};
};
template <>
struct Layout<op::Erf> {
  static constexpr std::string_view name = "Erf";
  static constexpr auto fields =
      std::tuple{field("input", &op::Erf::input), field("output", &op::Erf::output)};
};
template <>
struct Layout<op::Elu> {
  static constexpr std::string_view name = "Elu";
  // The field strings and their order are those of LeakyRelu, yet alpha here is a separate member
  // of a separate type, and the kinds are 34 numbers apart (70 and 104).
  static constexpr auto fields =
      std::tuple{field("input", &op::Elu::input), field("output", &op::Elu::output),
                 field("alpha", &op::Elu::alpha)};
};

}  // namespace npu_ir::codec

// All Layout specializations are complete by this point, which the expansion may depend on. Each
// invocation takes one fully qualified type, because the surrounding scope is global and a bare
// LeakyRelu would not be found. Repeating a type here risks defining the same thing twice, so keep
// one line per layout.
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
NPU_CODEC_DEFINE(npu_ir::op::ScatterElements)
NPU_CODEC_DEFINE(npu_ir::op::Tanh)
NPU_CODEC_DEFINE(npu_ir::op::Where)
NPU_CODEC_DEFINE(npu_ir::op::Resize)
NPU_CODEC_DEFINE(npu_ir::op::Conv)
NPU_CODEC_DEFINE(npu_ir::op::ConvTranspose)
NPU_CODEC_DEFINE(npu_ir::op::TestDynamicCode)
NPU_CODEC_DEFINE(npu_ir::op::SpaceToDepth)
NPU_CODEC_DEFINE(npu_ir::op::Exp)
NPU_CODEC_DEFINE(npu_ir::op::Log)
NPU_CODEC_DEFINE(npu_ir::op::Erf)
NPU_CODEC_DEFINE(npu_ir::op::Elu)

namespace npu_ir::op::detail {

// The operator names need no qualifier because lookup from npu_ir::op::detail continues outward
// into npu_ir::op. The numbers are written out and also follow from the position: index i holds
// kind 70 + i, so Conv, kind 97, is at index 27, and the last index, 34, holds kind 104. The size
// 35 checks only how many entries there are, not that the numbers are consecutive or unique.
// Insert a new kind in number order and adjust the size in the same edit.
const std::array<KindCodec, 35> kKindCodecs070 = {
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
    kind_codec<ScatterElements, 93>(),
    kind_codec<Tanh, 94>(),
    kind_codec<Where, 95>(),
    kind_codec<Resize, 96>(),
    kind_codec<Conv, 97>(),
    kind_codec<ConvTranspose, 98>(),
    kind_codec<TestDynamicCode, 99>(),
    kind_codec<SpaceToDepth, 100>(),
    kind_codec<Exp, 101>(),
    kind_codec<Log, 102>(),
    kind_codec<Erf, 103>(),
    kind_codec<Elu, 104>(),
};

}  // namespace npu_ir::op::detail
