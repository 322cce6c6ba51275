// Codecs of operator kinds 93 to 115: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/operator/kind_codec.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_ir::codec {

// Supplies layouts, codec definitions and table entries for 23 further operator kinds, and also
// holds the special member functions of two operator types. The layouts are constexpr tuples of
// named member pointers; NPU_CODEC_DEFINE is invoked for each type once they are all declared, and
// kKindCodecs093 finally ties every type to its number. LowLevelPassOps and LowLevelTuOps have
// their constructors, assignments and destructor defaulted here, where the two additional headers
// are included. A program that creates, copies or destroys either type therefore has to link this
// file.
template <>
struct Layout<op::ScatterElements> {
  static constexpr std::string_view name = "ScatterElements";
  // Fields are listed in the operator's declaration order, with the three operands before the
  // output. The tuple is the only place here that names them, so a member added to the operator
  // stays out of its layout until a line is added for it.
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
  // Four tensors and no settings: the condition takes index 0 and pushes the output to index 3.
  static constexpr auto fields =
      std::tuple{field("condition", &op::Where::condition), field("lhs", &op::Where::lhs),
                 field("rhs", &op::Where::rhs), field("output", &op::Where::output)};
};
template <>
struct Layout<op::Resize> {
  static constexpr std::string_view name = "Resize";
  // roi and scales are fields like any other here. The layout says nothing about whether they may
  // be absent, and neither does it record which settings apply to which mode, so such rules cannot
  // be read from it.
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
  // This repeats the field names and order of Conv exactly. A field added to both operators needs
  // an edit in both layouts, since they share no common definition.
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
  // The settings stand between input and output, so the output is the last field and not the
  // second.
  static constexpr auto fields = std::tuple{
      field("input", &op::TestDynamicCode::input), field("code", &op::TestDynamicCode::code),
      field("degree", &op::TestDynamicCode::degree),
      field("target_address", &op::TestDynamicCode::target_address),
      field("output", &op::TestDynamicCode::output)};
};
template <>
struct Layout<op::SpaceToDepth> {
  static constexpr std::string_view name = "SpaceToDepth";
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
  static constexpr auto fields =
      std::tuple{field("input", &op::Elu::input), field("output", &op::Elu::output),
                 field("alpha", &op::Elu::alpha)};
};
template <>
struct Layout<op::Sqrt> {
  static constexpr std::string_view name = "Sqrt";
  static constexpr auto fields =
      std::tuple{field("input", &op::Sqrt::input), field("output", &op::Sqrt::output)};
};
template <>
struct Layout<op::PermuteChannel> {
  static constexpr std::string_view name = "PermuteChannel";
  // Shape and permutation both follow the output. Neither is checked against the other at this
  // level, where only their names and member pointers are recorded.
  static constexpr auto fields = std::tuple{field("input", &op::PermuteChannel::input),
                                            field("output", &op::PermuteChannel::output),
                                            field("shape", &op::PermuteChannel::shape),
                                            field("permutation", &op::PermuteChannel::permutation)};
};
template <>
struct Layout<op::LowLevelEinsum> {
  static constexpr std::string_view name = "LowLevelEinsum";
  // Nine fields form three runs of three, each in the order input, filter, output. For the tensor
  // at index i, the equation is at i + 3 and the broadcast at i + 6: filter at 1 goes with
  // filter_equation at 4 and filter_broadcast at 7. A fourth tensor would have to be added to
  // every run to keep this arithmetic true.
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelEinsum::input),
                 field("filter", &op::LowLevelEinsum::filter),
                 field("output", &op::LowLevelEinsum::output),
                 field("input_equation", &op::LowLevelEinsum::input_equation),
                 field("filter_equation", &op::LowLevelEinsum::filter_equation),
                 field("output_equation", &op::LowLevelEinsum::output_equation),
                 field("input_broadcast", &op::LowLevelEinsum::input_broadcast),
                 field("filter_broadcast", &op::LowLevelEinsum::filter_broadcast),
                 field("output_broadcast", &op::LowLevelEinsum::output_broadcast)};
};
template <>
struct Layout<op::LowLevelTrim> {
  static constexpr std::string_view name = "LowLevelTrim";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelTrim::input), field("output", &op::LowLevelTrim::output),
      field("axis", &op::LowLevelTrim::axis), field("valid_size", &op::LowLevelTrim::valid_size),
      field("mask_value", &op::LowLevelTrim::mask_value)};
};
template <>
struct Layout<op::GetSumOfExps> {
  static constexpr std::string_view name = "GetSumOfExps";
  // input_max is a second operand next to input, so the output is at index 2, with beta and
  // target_axis_indices at 3 and 4.
  static constexpr auto fields = std::tuple{
      field("input", &op::GetSumOfExps::input), field("input_max", &op::GetSumOfExps::input_max),
      field("output", &op::GetSumOfExps::output), field("beta", &op::GetSumOfExps::beta),
      field("target_axis_indices", &op::GetSumOfExps::target_axis_indices)};
};
template <>
struct Layout<op::NormalizeExps> {
  static constexpr std::string_view name = "NormalizeExps";
  // The layout equals that of GetSumOfExps with sum_of_exps inserted at index 2. Everything after
  // it moves by one: output goes from 2 to 3, beta from 3 to 4 and target_axis_indices from 4 to
  // 5.
  static constexpr auto fields =
      std::tuple{field("input", &op::NormalizeExps::input),
                 field("input_max", &op::NormalizeExps::input_max),
                 field("sum_of_exps", &op::NormalizeExps::sum_of_exps),
                 field("output", &op::NormalizeExps::output),
                 field("beta", &op::NormalizeExps::beta),
                 field("target_axis_indices", &op::NormalizeExps::target_axis_indices)};
};
template <>
struct Layout<op::LowLevelMax> {
  static constexpr std::string_view name = "LowLevelMax";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelMax::input), field("output", &op::LowLevelMax::output),
                 field("target_axis_indices", &op::LowLevelMax::target_axis_indices)};
};
template <>
struct Layout<op::LowLevelPassOps> {
  static constexpr std::string_view name = "LowLevelPassOps";
  // `inputs`, `scratchpads` and `ops` are one field each, so the tuple has four elements whatever
  // those members contain. The nested content of `ops` is not spelled out here; handling it is
  // left to the codec of that member's type.
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelPassOps::inputs),
                                            field("output", &op::LowLevelPassOps::output),
                                            field("scratchpads", &op::LowLevelPassOps::scratchpads),
                                            field("ops", &op::LowLevelPassOps::ops)};
};
template <>
struct Layout<op::Unpack> {
  static constexpr std::string_view name = "Unpack";
  static constexpr auto fields =
      std::tuple{field("input", &op::Unpack::input), field("output", &op::Unpack::output)};
};
template <>
struct Layout<op::LowLevelTuOps> {
  static constexpr std::string_view name = "LowLevelTuOps";
  // `inner` is handed over as a single field in the same way as `ops` in LowLevelPassOps, so a
  // change inside its type does not alter this tuple.
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelTuOps::inputs),
                                            field("output", &op::LowLevelTuOps::output),
                                            field("inner", &op::LowLevelTuOps::inner)};
};
template <>
struct Layout<op::LowLevelLower> {
  static constexpr std::string_view name = "LowLevelLower";
  // Unpack, Exp and several other kinds have the same two field strings, so the strings alone
  // cannot show which kind a layout belongs to; the name and the kind number do that.
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelLower::input),
                                            field("output", &op::LowLevelLower::output)};
};

}  // namespace npu_ir::codec

// These lines come after the last layout and outside npu_ir::codec, hence the full names. For
// LowLevelPassOps and LowLevelTuOps they also come before the special members are defined below,
// which is fine because the class definitions already declare those functions.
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
NPU_CODEC_DEFINE(npu_ir::op::Sqrt)
NPU_CODEC_DEFINE(npu_ir::op::PermuteChannel)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelEinsum)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTrim)
NPU_CODEC_DEFINE(npu_ir::op::GetSumOfExps)
NPU_CODEC_DEFINE(npu_ir::op::NormalizeExps)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelMax)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelPassOps)
NPU_CODEC_DEFINE(npu_ir::op::Unpack)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTuOps)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelLower)

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

// Defaulting a member outside its class makes the compiler generate the body at this point, with
// every header included above in view. This is the usual way to let a class hold members whose
// types are still incomplete where the class is defined. It also makes the constructor
// user-provided, so LowLevelPassOps{} does not zero the object first: a scalar member without an
// initializer would be left indeterminate.
npu_ir::op::LowLevelPassOps::LowLevelPassOps() = default;
// Copies member by member, so how deep the copy goes is decided by the member types. If one of
// them could not be copied, this line would fail to compile, whereas a default written inside the
// class would quietly become a deleted function.
npu_ir::op::LowLevelPassOps::LowLevelPassOps(const LowLevelPassOps&) = default;
// noexcept has to agree with the declaration in the class. It lets std::vector move elements when
// it reallocates instead of copying them, and it means that an exception escaping a member's move
// would end the program through std::terminate.
npu_ir::op::LowLevelPassOps::LowLevelPassOps(LowLevelPassOps&&) noexcept = default;
// Assigns the members in declaration order. If one of them throws, the members already assigned
// keep their new values, so the target can be left partly updated.
npu_ir::op::LowLevelPassOps& npu_ir::op::LowLevelPassOps::operator=(const LowLevelPassOps&) =
    default;
// Has to be written out because a class that declares its own copy operations or destructor gets
// no implicit move assignment; without it, assigning from a temporary would fall back to copying.
npu_ir::op::LowLevelPassOps& npu_ir::op::LowLevelPassOps::operator=(LowLevelPassOps&&) noexcept =
    default;
// Destroys the members in reverse order of declaration. A member such as a std::unique_ptr needs
// its pointee type to be complete here, which is the common reason for keeping a destructor out of
// the header.
npu_ir::op::LowLevelPassOps::~LowLevelPassOps() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

// The same six functions follow for LowLevelTuOps, and they stay in this file for the same
// language reason: their bodies need complete member types. Moving them into the class would
// impose that requirement on each file that includes its header.
npu_ir::op::LowLevelTuOps::LowLevelTuOps() = default;
npu_ir::op::LowLevelTuOps::LowLevelTuOps(const LowLevelTuOps&) = default;
// Leaves the source valid to destroy or assign to as far as its members guarantee this; a scalar
// member is merely copied, so the source keeps its old value.
npu_ir::op::LowLevelTuOps::LowLevelTuOps(LowLevelTuOps&&) noexcept = default;
npu_ir::op::LowLevelTuOps& npu_ir::op::LowLevelTuOps::operator=(const LowLevelTuOps&) = default;
npu_ir::op::LowLevelTuOps& npu_ir::op::LowLevelTuOps::operator=(LowLevelTuOps&&) noexcept = default;
npu_ir::op::LowLevelTuOps::~LowLevelTuOps() = default;

namespace npu_ir::op::detail {

// Holds 115 - 93 + 1 = 23 entries, with kind k at index k - 93: LowLevelPassOps, kind 112, is at
// index 19. The array is const but not constexpr, so the declaration does not by itself demand
// compile-time initialization, and static initializers in other files should not assume that it is
// already filled. At namespace scope const also gives internal linkage unless an extern
// declaration comes first, so other files can reach the table only through such a declaration.
const std::array<KindCodec, 23> kKindCodecs093 = {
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
    kind_codec<Sqrt, 105>(),
    kind_codec<PermuteChannel, 106>(),
    kind_codec<LowLevelEinsum, 107>(),
    kind_codec<LowLevelTrim, 108>(),
    kind_codec<GetSumOfExps, 109>(),
    kind_codec<NormalizeExps, 110>(),
    kind_codec<LowLevelMax, 111>(),
    kind_codec<LowLevelPassOps, 112>(),
    kind_codec<Unpack, 113>(),
    kind_codec<LowLevelTuOps, 114>(),
    kind_codec<LowLevelLower, 115>(),
};

}  // namespace npu_ir::op::detail
