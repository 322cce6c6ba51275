// Printed forms of operators: summary lines per kind, the display form of a
// named operator, and the debug forms in compact and alternate layout.
#include "npu-ir/src/common/operator/operator_print.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir-common/src/velkops/primitive_operator.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/operator/operator_print_samples.h"

namespace npu_ir {
namespace {

using npu_ir_common::AxisIndex;
using npu_ir_common::AxisTag;
using npu_ir_common::Clipping;
using npu_ir_common::HeightWidth;
using npu_ir_common::LabeledShape;
using npu_ir_common::Padding;
using npu_ir_common::TaggedShape;
using npu_ir_common::TensorIndex;

// The open end of a range: the BcqConv case uses it as its upper bound and the LeakyRelu check
// negates it, so both signs of infinity are printed.
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::t;

// All four lengths differ, so a shape with two axes exchanged would not equal this one. The
// expected texts pass it through to_string instead of spelling it out, so the cases check which
// shape lands on which line, not how a shape itself is written.
LabeledShape nhwc() {
  return LabeledShape::from_nhwc_array({1, 2, 3, 4});
}

// One option and the exact text its summary must have. The comparison is of whole strings, so a
// trailing line feed, a comma or a doubled space counts.
struct SummaryCase {
  OperatorOption option;
  std::string expected;
};

// Cases are built in two ways. Braces with positional values follow the declared field order of
// the record, so moving a field there changes what a case means. Larger records start from k{} and
// set fields by name, which leaves the others at their defaults. The order of the cases carries no
// meaning, as a failure reports the kind number.
std::vector<SummaryCase> summary_cases() {
  std::vector<SummaryCase> cases;
  // The values differ within padding, stride and clip so that a printer exchanging top with left,
  // height with width or min with max gives another text. The dilation has equal sides and only
  // checks that its line is there.
  const Padding padding{1, 2, 3, 4};
  const HeightWidth stride{2, 3};
  const HeightWidth dilation{1, 1};
  const Clipping clip{-1.5, 6};
  // Padding prints as a bare record with no label before it, unlike stride or clipping, so the
  // same text can follow the kind's name in each case that uses it.
  const std::string padding_text = "Padding { top: 1, left: 2, bottom: 3, right: 4 }";

  // Pooling kinds give each parameter a line of its own, while the convolutions below put stride
  // and dilation on one line. The upper bound 6 prints as "6", without a fraction.
  cases.push_back({op::AveragePool2d{t(0), t(1), padding, stride, {3, 3}, clip, dilation},
                   "AveragePool2d\n" + padding_text +
                       "\nstride: (H: 2, W: 3)\nkernel: (H: 3, W: 3)\nclipping: (Min: -1.5, Max: "
                       "6)\ndilation: (H: 1, W: 1)"});
  cases.push_back(
      {op::MaxPool2d{
           t(0), t(1), padding, stride, {3, 3}, clip, dilation, npu_ir_common::PadValue::Min},
       "MaxPool2d\n" + padding_text +
           "\nstride: (H: 2, W: 3)\nkernel: (H: 3, W: 3)\nclipping: (Min: -1.5, Max: "
           "6)\ndilation: (H: 1, W: 1)\npad_value: Min"});
  // Conv2dTranspose has no comma after its clipping; Conv2d has one.
  cases.push_back(
      {op::Conv2dTranspose{t(0), t(1), t(2), t(3), padding, stride, dilation, Clipping{}, 2},
       "Conv2dTranspose\n" + padding_text +
           "\nstride: (H: 2, W: 3), dilation: (H: 1, W: 1),\nclipping: (Min: -inf, "
           "Max: inf)\ngroups: 2"});
  // A Clipping{} with no bounds given does not drop its line: it prints as the open range from
  // -inf to inf.
  cases.push_back({op::Conv2d{t(0), t(1), t(2), t(3), padding, stride, dilation, Clipping{}, 2},
                   "Conv2d\n" + padding_text +
                       "\nstride: (H: 2, W: 3), dilation: (H: 1, W: 1),\nclipping: (Min: -inf, "
                       "Max: inf),\ngroups: 2"});
  // This record has no groups field, so the text stops right after the clipping, with neither a
  // comma nor a line feed.
  cases.push_back(
      {op::DepthwiseConv2d{t(0), t(1), t(2), t(3), padding, stride, dilation, clip},
       "DepthwiseConv2d\n" + padding_text +
           "\nstride: (H: 2, W: 3), dilation: (H: 1, W: 1),\nclipping: (Min: -1.5, Max: 6)"});
  cases.push_back({op::Softmax{t(0), t(1), 2.0f, 3}, "Softmax\nbeta: 2\naxis: 3"});
  // Small numbers print in plain decimals: 0.00001, where the default format of fmt would give
  // 1e-05. The digits are the shortest for a float; widened to double first, the value would show
  // a long tail of digits.
  cases.push_back({op::Softmax{t(0), t(1), 0.00001f, 0}, "Softmax\nbeta: 0.00001\naxis: 0"});
  // Three different shapes, so that a printer taking the right-hand shape for the left-hand or
  // output one is caught.
  cases.push_back(
      {op::LowLevelAdd{t(0), t(1), t(2), nhwc(), LabeledShape::new_1d(5),
                       LabeledShape::new_2d({6, 7})},
       "LowLevelAdd\noriginal_lhs_shape: " + npu_ir_common::to_string(nhwc()) +
           "\noriginal_rhs_shape: " + npu_ir_common::to_string(LabeledShape::new_1d(5)) +
           "\noriginal_output_shape: " + npu_ir_common::to_string(LabeledShape::new_2d({6, 7}))});
  // A single axis prints as the bare number 3. Lists of axes, as in Mean and ReduceL2, print their
  // elements in debug form instead: AxisIndex(1).
  cases.push_back({op::Concatenation{{t(0), t(1)}, t(2), AxisIndex(3)}, "Concatenation\naxis: 3"});
  cases.push_back({op::Requantize{t(0), t(1), clip}, "Requantize\nclipping: (Min: -1.5, Max: 6)"});
  cases.push_back(
      {op::Slice{t(0), t(1), {1, 2}, {-1, 3}}, "Slice\noffset: [1, 2]\nsteps: [-1, 3]"});
  cases.push_back({op::Pad{t(0), t(1), {{0, 3}, {1, 2}}, npu_ir_common::PadValue::Zero},
                   "Pad\npad: [(0, 3), (1, 2)]\nvalue: Zero"});
  {
    // Only input_slice is filled. The untouched output_slice must still get its line, as an empty
    // list. An entry prints as nested pairs: the axis, then its two numbers.
    op::LowLevelTranspose k{};
    k.input_slice = {{npu_ir_common::Axis::Height, {0, 4}}};
    cases.push_back({k, "LowLevelTranspose\ninput_slice: [(Height, (0, 4))]\noutput_slice: []"});
  }
  {
    op::LowLevelIntraPad k{};
    k.output_pad = {{AxisTag::label("H"), {1, 2}}};
    cases.push_back({k, "LowLevelIntraPad\noutput_slice: [(" +
                            npu_utils::debug(AxisTag::label("H")) + ", (1, 2))]"});
  }
  {
    op::LowLevelConv2d k{};
    k.horizontal_padding = {0, 3};
    k.stride = {1, 2};
    k.dilation = {1, 1};
    k.original_input_shape = nhwc();
    // The lengths 9, 8 and 7, next to the four-axis input shape, tell filter, bias and output
    // apart in the text.
    k.original_filter_shape = LabeledShape::new_1d(9);
    k.original_bias_shape = LabeledShape::new_1d(8);
    k.original_output_shape = LabeledShape::new_1d(7);
    k.clipping = clip;
    cases.push_back(
        {k,
         "LowLevelConv2d\nhorizontal_padding: (0, 3)\nstride: (H: 1, W: 2), dilation: (H: 1, W: "
         "1)\noriginal_input_shape: " +
             npu_ir_common::to_string(nhwc()) +
             "\noriginal_filter_shape: " + npu_ir_common::to_string(LabeledShape::new_1d(9)) +
             "\noriginal_bias_shape: " + npu_ir_common::to_string(LabeledShape::new_1d(8)) +
             "\noriginal_output_shape: " + npu_ir_common::to_string(LabeledShape::new_1d(7)) +
             "\nclipping: (Min: -1.5, Max: 6)"});
  }
  cases.push_back({op::LowLevelPad{t(0), t(1), 5, 6}, "LowLevelPad\npadding: (5, 6)"});
  // The two numbers get a labelled line each here, while LowLevelPad above joins the same 5 and 6
  // into one pair.
  cases.push_back({op::LowLevelMask{t(0), t(1), 5, 6}, "LowLevelMask\noffset: 5\nsize: 6"});
  cases.push_back({op::Mean{t(0), t(1), {AxisIndex(1), AxisIndex(2)}, Clipping{}},
                   "Mean\naxes: [AxisIndex(1), AxisIndex(2)]\nclipping: (Min: -inf, Max: inf)"});
  cases.push_back({op::FullyConnected{t(0), t(1), t(2), t(3), clip},
                   "FullyConnected\nclipping: (Min: -1.5, Max: 6)"});
  // One flag is true and the other false, so exchanging them would show. The space before the
  // colon after trans_b is part of the compared text.
  cases.push_back({op::Gemm{t(0), t(1), t(2), t(3), 1.5f, 1.0f, true, false},
                   "Gemm\nalpha: 1.5\nbeta: 1\ntrans_a: true\ntrans_b : false"});
  {
    // The clipping is left unset on purpose of the expected text: value initialization keeps the
    // open range of Clipping rather than zeroing both bounds, hence -inf and inf in the last line.
    op::LowLevelMaxPool2d k{};
    k.horizontal_padding = {2, 1};
    k.stride = {1, 1};
    k.dilation = {1, 1};
    k.original_input_shape = LabeledShape::new_1d(1);
    k.original_filter_shape = LabeledShape::new_1d(2);
    k.original_output_shape = LabeledShape::new_1d(3);
    cases.push_back(
        {k,
         "LowLevelMaxPool2d\nhorizontal_padding: (2, 1)\nstride: (H: 1, W: 1), "
         "dilation: (H: 1, W: 1)\noriginal_input_shape: " +
             npu_ir_common::to_string(LabeledShape::new_1d(1)) +
             "\noriginal_filter_shape: " + npu_ir_common::to_string(LabeledShape::new_1d(2)) +
             "\noriginal_output_shape: " + npu_ir_common::to_string(LabeledShape::new_1d(3)) +
             "\nclipping: (Min: -inf, Max: inf)"});
  }
  {
    op::Tflite k{};
    // The quotes inside the name come out unchanged, with no escapes and no quotes around the
    // whole. Einsum below differs: its equations print quoted.
    k.name = "model \"a\"";
    cases.push_back({k, "Tflite\nname: model \"a\""});
    op::OnnxRuntime o{};
    o.name = "m";
    cases.push_back({o, "OnnxRuntime\nname: m"});
  }
  // The mode prints as a short code, CRD here and DCR in the SpaceToDepth case. The debug form
  // uses the full enumerator name instead.
  cases.push_back(
      {op::DepthToSpace{t(0), t(1), DepthSpaceMode::ColumnRowDepth}, "DepthToSpace\nmode: CRD"});
  // The record takes the offset before the axis, but the text prints the axis first. This kind
  // also has a colon after its name.
  cases.push_back(
      {op::LowLevelSlice{t(0), t(1), 16, AxisIndex(2)}, "LowLevelSlice:\naxis: 2, offset: 16"});
  cases.push_back({op::Permute{t(0), {0, 2, 1}, t(1)}, "Permute\nperm: [0, 2, 1]"});
  cases.push_back({op::ReduceL2{t(0), t(1), {AxisIndex(0)}}, "ReduceL2\naxes: [AxisIndex(0)]"});
  cases.push_back({op::L1Normalization{t(0), t(1), 3}, "L1Normalization\naxis: 3"});
  cases.push_back({op::Alias{{t(0)}, t(1), 7, {2, 3}}, "Alias\noffset: 7\nheights: [2, 3]"});
  // This text ends in a line feed, while that of Concatenation, with the same axis line, does not.
  cases.push_back(
      {op::LowLevelConcatenation{{t(0)}, t(1), AxisIndex(1)}, "LowLevelConcatenation\naxis: 1\n"});
  // Without parameters, yet a line feed follows the name. That is why kind 65 is missing from the
  // list of kinds that print their name alone.
  cases.push_back({op::Move{t(0), t(1)}, "Move\n"});
  {
    op::ImageToColumn k{};
    k.padding = padding;
    k.stride = stride;
    k.dilation = dilation;
    cases.push_back(
        {k, "ImageToColumn\n" + padding_text + "\nstride: (H: 2, W: 3), dilation: (H: 1, W: 1)"});
  }
  cases.push_back({op::ArgMax{t(0), t(1), 2, true}, "ArgMax\naxis: 2\nselect_last_index: true"});
  cases.push_back({op::LeakyRelu{t(0), t(1), 0.1}, "LeakyRelu\nalpha: 0.1"});
  // An empty list keeps its label and prints as [], so the number of lines does not depend on the
  // contents.
  cases.push_back({op::ReduceSum{t(0), t(1), {}}, "ReduceSum\naxes: []"});
  {
    op::Mlir k{};
    k.name = "fn";
    // Filled so that the case shows the summary leaving this text out: the expected lines hold
    // only the name and the flag.
    k.mlir = "ignored";
    k.output_is_returned = true;
    cases.push_back({k, "Mlir\nname: fn\noutput_is_returned: true"});
  }
  {
    op::TopOne k{};
    k.original_shape = LabeledShape::new_1d(4);
    k.axis = 1;
    // The shape is expected in its debug form here, whereas the LowLevel kinds above use
    // to_string. The flag was not set, so it prints as false.
    cases.push_back({k, "TopOne\noriginal_shape: " + npu_utils::debug(LabeledShape::new_1d(4)) +
                            "\naxis: 1\nselect_last_index: false"});
  }
  cases.push_back(
      {op::ParallelogramCopy{t(0), t(1), 12}, "ParallelogramCopy\nvalid_slice_height: 12"});
  cases.push_back(
      {op::ParallelogramSlice{t(0), t(1), t(2), true}, "ParallelogramSlice\nis_upward: true"});
  cases.push_back({op::LayerNormalization{t(0), t(1), t(2), t(3), 2, 1e-5f},
                   "LayerNormalization\naxis: 2\nepsilon: 0.00001"});
  cases.push_back({op::Gather{t(0), t(1), t(2), 1}, "Gather\naxis: 1"});
  {
    op::Einsum k{};
    k.input_equations = {"ab", "bc"};
    k.output_equation = "ac";
    // Set although no line shows it: the summary lists parameters and leaves tensors out. The
    // debug form does print this field, as OptionalTensorsAndTexts checks.
    k.bias_opt = t(9);
    cases.push_back({k, "Einsum\ninput_equations: [\"ab\", \"bc\"]\noutput_equation: \"ac\""});
  }
  cases.push_back({op::InstanceNormalization{t(0), t(1), t(2), t(3), 0.5f},
                   "InstanceNormalization\nepsilon: 0.5"});
  cases.push_back({op::ScatterElements{t(0), t(1), t(2), t(3), 1, ScatterReduction::Mul},
                   "ScatterElements\naxis: 1\nreduction_type: Mul"});
  {
    // Enumerations print their full names in this kind, and an extrapolation value of 0.0f prints
    // as "0".
    op::Resize k{};
    k.coordinate_transformation_mode = CoordinateTransformationMode::TfCropAndResize;
    k.cubic_coeff_a = -0.75f;
    k.exclude_outside = true;
    k.extrapolation_value = 0.0f;
    k.mode = ResizeMode::Cubic;
    k.nearest_mode = NearestMode::RoundPreferCeil;
    cases.push_back({k,
                     "Resize\ncoordinate_transformation_mode: TfCropAndResize\ncubic_coeff_a : "
                     "-0.75\nexclude_outside: true\nextrapolation_value: 0\nmode: Cubic\n"
                     "nearest_mode: RoundPreferCeil"});
  }
  {
    op::Conv k{};
    k.general_padding = {{1, 2}};
    k.general_stride = {1, 1};
    k.general_dilation = {2};
    k.groups = 4;
    cases.push_back({k,
                     "Conv\n[GeneralPadding { begin: 1, end: 2 }]\nstride: [1, 1], dilation: "
                     "[2],\nclipping: (Min: -inf, Max: inf),\ngroups: 4"});
    // With no padding given, the unlabelled padding line is still there and reads [].
    op::ConvTranspose c{};
    c.general_stride = {2};
    c.general_dilation = {1};
    c.groups = 4;
    cases.push_back({c,
                     "ConvTranspose\n[]\nstride: [2], dilation: [1],\nclipping: (Min: -inf, "
                     "Max: inf)"});
  }
  cases.push_back(
      {op::TestDynamicCode{t(0), t(1), 3, 4096, t(2)}, "TestDynamicCode\ndegree: 3, target: 4096"});
  cases.push_back(
      {op::SpaceToDepth{t(0), t(1), DepthSpaceMode::DepthColumnRow}, "SpaceToDepth\nmode: DCR"});
  cases.push_back({op::PermuteChannel{t(0), t(1), {2, 3}, {1, 0}},
                   "PermuteChannel\n shape: [2, 3], permutation: [1, 0]"});
  {
    // Each broadcast mode prints as one letter with nothing between them, so Broadcast,
    // Directcast, Directcast becomes BDD. The unset filter_broadcast gives no letters, which
    // leaves its label ending in a space.
    op::LowLevelEinsum k{};
    k.input_equation = {"a"};
    k.input_broadcast = {BroadcastMode::Broadcast, BroadcastMode::Directcast,
                         BroadcastMode::Directcast};
    k.output_broadcast = {BroadcastMode::Directcast};
    cases.push_back({k,
                     "LowLevelEinsum\ninput_equation: [\"a\"]\nfilter_equation: []\n"
                     "output_equation: []\ninput_broadcast: BDD\nfilter_broadcast: \n"
                     "output_broadcast: D"});
  }
  // The tag is expected through to_string, not in the debug form that the slice and sliding lists
  // use for their tags.
  cases.push_back({op::LowLevelTrim{t(0), t(1), AxisTag::label("W"), 5, -1.0f},
                   "LowLevelTrim\naxis: " + npu_ir_common::to_string(AxisTag::label("W")) +
                       "\nvalid_size: 5\nmask_value: -1"});
  // The beta line ends in a comma before its line feed, as it does for NormalizeExps below.
  cases.push_back({op::GetSumOfExps{t(0), t(1), t(2), 1.0f, {3}},
                   "GetSumOfExps\nbeta: 1,\ntarget_axis_indices: [3]"});
  cases.push_back({op::NormalizeExps{t(0), t(1), t(2), t(3), 0.5f, {}},
                   "NormalizeExps\nbeta: 0.5,\ntarget_axis_indices: []"});
  cases.push_back(
      {op::LowLevelMax{t(0), t(1), {0, 1}}, "LowLevelMax\ntarget_axis_indices: [0, 1]"});
  cases.push_back({op::BatchNormalization{t(0), t(1), t(2), t(3), t(4), t(5), 0.001f},
                   "BatchNormalization\nepsilon: 0.001"});
  // The printed name is shorter than the name of the record type, so one cannot be derived from
  // the other.
  cases.push_back({op::TensorDmaIdentityUsingSramAndScratchPad{t(0), t(1)}, "TensorDmaIdentity"});
  cases.push_back(
      {op::Coalesce{{t(0)}, t(1), {0, 8}, AxisIndex(1)}, "Coalesce\noffset: [0, 8]\naxis: 1"});
  {
    op::LowLevelTuContraction k{};
    k.tail_padding = {1, 2};
    k.slidings = {{AxisTag::label("C"), {1, 2, 3}}};
    cases.push_back({k, "LowLevelTuContraction\ntail_padding: (1, 2)\nslidings: [(" +
                            npu_utils::debug(AxisTag::label("C")) + ", (1, 2, 3))]"});
  }
  {
    op::LowLevelTranspose2 k{};
    k.output_slice = {{AxisTag::label("H"), {0, 2}}};
    cases.push_back({k, "LowLevelTranspose2\ninput_slice: []\noutput_slice: [(" +
                            npu_utils::debug(AxisTag::label("H")) + ", (0, 2))]"});
  }
  {
    // The shape is never set, so the expected text is built from an empty TaggedShape;
    // LowLevelSoftmax2 below does the same.
    op::LowLevelLayerNormalization k{};
    k.original_reduce_start_axis = 2;
    k.epsilon = 0.25f;
    cases.push_back({k, "LowLevelLayerNormalization\noriginal_shape: " +
                            npu_ir_common::to_string(TaggedShape{}) +
                            "\noriginal_reduce_start_axis: 2\nepsilon: 0.25"});
    op::LowLevelSoftmax2 s{};
    s.original_reduce_axis = 1;
    s.beta = 1.0f;
    cases.push_back(
        {s, "LowLevelSoftmax2\noriginal_shape: " + npu_ir_common::to_string(TaggedShape{}) +
                "\noriginal_reduce_axis: 1\nbeta: 1"});
  }
  {
    // The one kind whose clipping prints in its debug form.
    op::BcqConv k{};
    k.paddings = {{0, 1}};
    k.strides = {1};
    k.dilations = {1};
    // Debug form keeps a fraction on whole numbers, so the lower bound reads 0.0 here, where the
    // display form used by the other kinds gives 0.
    k.clipping = Clipping{0, kInf};
    k.groups = 1;
    cases.push_back({k,
                     "BcqConv\npaddings: [(0, 1)]\nstrides: [1]\ndilations: [1]\nclipping: "
                     "Clipping { min: 0.0, max: inf }\ngroups: 1"});
  }
  cases.push_back({op::Bf16Activation{t(0), t(1), ActivationFunction::Gelu},
                   "Bf16Activation\nactivation_function: Gelu"});
  cases.push_back({op::LowLevelBf16Activation{t(0), t(1), ActivationFunction::Gelu},
                   "LowLevelBf16Activation\nactivation_function: Gelu"});
  return cases;
}

// Each case goes through both summary() and the fmt formatter of the option, which must agree to
// the byte. The kind number in the message identifies the failing case, as the list is built
// without names.
TEST(OperatorSummary, ParameterLinesPerKind) {
  for (const SummaryCase& c : summary_cases()) {
    EXPECT_EQ(summary(c.option), c.expected) << "kind " << c.option.kind();
    EXPECT_EQ(fmt::format("{}", c.option), c.expected) << "kind " << c.option.kind();
  }
}

TEST(OperatorSummary, KindsWithoutParametersPrintTheirNameAlone) {
  // These are kind numbers, not names, so renumbering the kinds means updating this list. A kind
  // that gains a parameter line must leave it and get a case of its own.
  const std::vector<std::uint32_t> kinds = {
      6,   7,   9,   12,  13,  16,  18,  28,  29,  30,  31,  34,  37,  38,  39,
      40,  41,  43,  49,  50,  51,  52,  53,  55,  56,  63,  68,  69,  71,  79,
      80,  82,  83,  84,  85,  86,  87,  88,  90,  91,  94,  95,  101, 102, 103,
      104, 105, 113, 114, 115, 116, 117, 118, 122, 123, 125, 126, 129, 137, 138};
  for (std::uint32_t kind : kinds) {
    const OperatorOption option = testing::default_option(kind);
    // The expected text comes from the option's own name(), so this checks that nothing follows
    // the name, not how the name is spelled.
    EXPECT_EQ(summary(option), option.name()) << "kind " << kind;
  }
}

TEST(OperatorSummary, CorvantaCommandPrintsItsCommand) {
  const OperatorOption option = testing::default_option(124);
  // Only the prefix is checked, as the command that zero bytes decode to is not spelled out here.
  // The next test compares the full text.
  EXPECT_TRUE(summary(option).starts_with("Corvanta::")) << summary(option);
}

TEST(OperatorSummary, OperationListsAndNestedRecords) {
  npu_ir_common::AxisOperations ops;
  ops.inner.push_back({npu_ir_common::AxisOperation::Split{1, 8}});
  ops.inner.push_back({npu_ir_common::AxisOperation::Pad{3, 4}});
  // Every operation takes one line that ends in a space and a line feed: Split{1, 8} gives "Split
  // A1 8 ". With no operations, as for Unlower below, the name and a single line feed remain.
  EXPECT_EQ(summary(op::Lower{t(0), t(1), ops}), "Lower\nSplit A1 8 \nPad A3 4 \n");
  EXPECT_EQ(summary(op::Unlower{t(0), t(1), {}}), "Unlower\n");

  // The nested command, ATen and primitive operators print in their own
  // display forms after the kind's prefix; the pass program in its debug form.
  const OperatorOption corvanta = testing::default_option(124);
  // This refers into the record held by corvanta, so that option has to outlive it.
  const auto& command = *corvanta.as<op::CorvantaCommand>().inner;
  // The expected text is made with the nested command's own formatter. A change to that formatter
  // therefore leaves this check passing; it fails when the prefix or the hand-over changes.
  EXPECT_EQ(summary(corvanta), fmt::format("Corvanta::{}", command));
  const OperatorOption aten = testing::default_option(130);
  EXPECT_EQ(summary(aten), fmt::format("Aten\n{}", *aten.as<op::Aten>().inner));
  const OperatorOption primitive = testing::default_option(128);
  EXPECT_EQ(summary(primitive), fmt::format("Primitive\n{}", *primitive.as<op::Primitive>().inner));
  const OperatorOption pass_ops = testing::default_option(112);
  EXPECT_EQ(summary(pass_ops), "LowLevelPassOps\nops: " +
                                   codec::debug_string(*pass_ops.as<op::LowLevelPassOps>().ops));
}

TEST(OperatorSummary, RemainingParameterLines) {
  // One shape fills every shape field in this test, so these checks cover labels and their order.
  // The LowLevelAdd case, with three different shapes, covers which field goes where.
  const LabeledShape s = LabeledShape::new_1d(2);
  const std::string d = npu_ir_common::to_string(s);
  EXPECT_EQ(summary(op::LowLevelSub{t(0), t(1), t(2), s, s, s}),
            "LowLevelSub\noriginal_lhs_shape: " + d + "\noriginal_rhs_shape: " + d +
                "\noriginal_output_shape: " + d);
  EXPECT_EQ(summary(op::LowLevelBroadcast{t(0), t(1), s, s}),
            "LowLevelBroadcast\noriginal_input_shape: " + d + "\noriginal_output_shape: " + d);
  EXPECT_EQ(summary(op::LowLevelL2Normalization{t(0), t(1), t(2), t(3), t(4), s}),
            "LowLevelL2Normalization\noriginal_input_shape: " + d);
  EXPECT_EQ(summary(op::LowLevelRequantize{t(0), t(1), Clipping{0, 1}}),
            "LowLevelRequantize\nclipping: (Min: 0, Max: 1)");
  EXPECT_EQ(summary(op::L2Normalization{t(0), t(1), 1}), "L2Normalization\naxis: 1");
  EXPECT_EQ(summary(op::LowLevelMax{t(0), t(1), {}}), "LowLevelMax\ntarget_axis_indices: []");
  // Not-a-number prints as NaN, where fmt by default writes nan, while infinity below stays in
  // lower case.
  EXPECT_EQ(summary(op::Softmax{t(0), t(1), std::numeric_limits<float>::quiet_NaN(), 1}),
            "Softmax\nbeta: NaN\naxis: 1");
  EXPECT_EQ(summary(op::LeakyRelu{t(0), t(1), -kInf}), "LeakyRelu\nalpha: -inf");
}

// The display form: the summary, then one line per name segment.
TEST(OperatorDisplay, NameSegmentsOnePerLine) {
  const OperatorOption add = testing::default_option(7);
  // The name is cut at each slash. The first segment follows the label, and each later one gets
  // its own line with two spaces and its slash.
  EXPECT_EQ(operator_display("block/add", add), "Add\nname: block\n  /add\n");
  // An empty name still prints its label, with a space after it and a line feed.
  EXPECT_EQ(operator_display("", add), "Add\nname: \n");
  EXPECT_EQ(operator_display("a/", add), "Add\nname: a\n  /\n");
  // Empty segments are kept: the leading slash leaves nothing after the label, then "a", an empty
  // segment and "b" follow, so the double slash shows as a line holding a lone slash.
  EXPECT_EQ(operator_display("/a//b", add), "Add\nname: \n  /a\n  /\n  /b\n");
  // A summary ending in its own line feed keeps it.
  EXPECT_EQ(operator_display("m", testing::default_option(65)), "Move\n\nname: m\n");
}

TEST(OperatorDebug, CompactFormNamesEveryField) {
  const OperatorOption softmax = op::Softmax{t(1), t(2), 1.0f, 3};
  EXPECT_EQ(npu_utils::debug(softmax),
            "Softmax { input: TensorIndex(1), output: TensorIndex(2), beta: 1.0, axis: 3 }");
  // The option adds no wrapper of its own: printing it gives the same text as printing the record
  // inside it.
  EXPECT_EQ(npu_utils::debug(softmax.as<op::Softmax>()), npu_utils::debug(softmax));

  op::LowLevelTranspose transpose{};
  transpose.input = t(4);
  transpose.output = t(5);
  // A variant with fields prints its short name and those fields, Custom { ... }, without the
  // Broadcast prefix of its type. A variant without fields prints as the bare name, like Direct at
  // the end of this test.
  transpose.broadcast_type = BroadcastCustom{t(7)};
  EXPECT_EQ(npu_utils::debug(OperatorOption(transpose)),
            "LowLevelTranspose { input: TensorIndex(4), output: TensorIndex(5), broadcast_type: "
            "Custom { snoop_bitmap: TensorIndex(7) }, input_slice: [], output_slice: [], "
            "broadcast_axes: [] }");

  const OperatorOption pad = op::Pad{t(0), t(1), {{0, 3}}, npu_ir_common::PadValue::Zero};
  EXPECT_EQ(npu_utils::debug(pad),
            "Pad { input: TensorIndex(0), output: TensorIndex(1), pad: [(0, 3)], value: Zero }");
  EXPECT_EQ(npu_utils::debug(PadPair{0, 3}), "(0, 3)");
  // The full enumerator name, in contrast to the DCR that the summary prints for the same value.
  EXPECT_EQ(npu_utils::debug(DepthSpaceMode::DepthColumnRow), "DepthColumnRow");
  EXPECT_EQ(npu_utils::debug(BroadcastType{BroadcastDirect{}}), "Direct");
}

TEST(OperatorDebug, AlternateFormPutsEachFieldOnItsOwnLine) {
  const OperatorOption gather = op::Gather{t(0), t(1), t(2), 1};
  // Each nesting level indents by four spaces, and even a one-value TensorIndex opens over three
  // lines. A comma follows every field including the last, and no line feed follows the closing
  // brace.
  EXPECT_EQ(npu_utils::debug_alt(gather),
            "Gather {\n    input: TensorIndex(\n        0,\n    ),\n    indices: TensorIndex(\n"
            "        1,\n    ),\n    output: TensorIndex(\n        2,\n    ),\n    axis: 1,\n}");
}

TEST(OperatorDebug, OptionalTensorsAndTexts) {
  op::Einsum einsum{};
  einsum.inputs = {t(1)};
  einsum.output = t(2);
  einsum.input_equations = {"ij"};
  einsum.output_equation = "i";
  // An optional tensor that is present prints wrapped in Some(...). The bias_equation is left
  // unset on this record and still appears, as a pair of empty quotes.
  einsum.bias_opt = t(3);
  EXPECT_EQ(npu_utils::debug(OperatorOption(einsum)),
            "Einsum { inputs: [TensorIndex(1)], output: TensorIndex(2), input_equations: "
            "[\"ij\"], output_equation: \"i\", bias_opt: Some(TensorIndex(3)), bias_equation: "
            "\"\" }");
}

}  // namespace
}  // namespace npu_ir
