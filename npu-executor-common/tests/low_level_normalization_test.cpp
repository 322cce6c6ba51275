// The low-level normalisations: the tail contraction's cases, the layer
// normalisation and softmax over projections against their plain forms,
// their output conversions and refusals; LowLevelSoftmax lowered, run and
// unlowered against QuantizedSoftmax.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "npu-alu/src/quantization/softmax.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/normalization/tail_contract.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::testing {
namespace {

namespace ir = npu_ir_common;
namespace op = npu_ir::op;
using npu_utils::bf16;
using npu_utils::nd::Array;

// The last field is the stride, left at 0 for every axis in these tests; the layouts are described
// by sizes and alignment alone.
ir::AxisTagSizeStride axis(const char* label, std::uint64_t size) {
  return {ir::AxisTag::label(label), size, 0};
}

// Partitions "p", in-slice "r" and the given tail axes.
ir::ProjectionShape projection(std::uint64_t p, std::uint64_t r,
                               std::vector<ir::AxisTagSizeStride> tail, std::uint64_t alignment) {
  // The groups become array dimensions in this order, so a contraction axis of 0 means the
  // partitions, 1 the in-slice axis, and 2 onwards the tail axes. An alignment larger than the
  // tail adds padding slots to a tensor's storage: a tail of 2 with alignment 4 stores four
  // values.
  return ir::ProjectionShape(ir::StridedShape({axis("p", p)}), ir::StridedShape({axis("r", r)}),
                             ir::StridedShape(std::move(tail)), alignment);
}

// The second generation's vector engine: four f32 values per group sum
// (the first generation's access width of 2 is refused).
npu_config::Config four_wide() {
  // Changes a copy of the preset, so the preset itself keeps its width. A group holds half as many
  // values as the access width: 8 gives groups of 4, and the width of 2 gives the group of 1 named
  // in the refusal test.
  npu_config::Config c = *npu_config::Config::from_name("tamrel");
  c.ve_max_access_width = 8;
  return c;
}

// The number of values must equal the product of the dimensions, because the result is
// dereferenced without a check.
Array<float> array_of(std::vector<std::size_t> shape, std::vector<float> values) {
  return *Array<float>::from_vec(shape, std::move(values));
}

// The sizes exclude alignment padding, so callers pass valid elements only and get the same number
// back. A refusal is returned as the single value -1, which none of the expected results here
// contains, so it shows up as a mismatch.
std::vector<float> contract(const ir::ProjectionShape& shape, std::vector<float> values,
                            std::vector<std::size_t> axes, TailFold fold) {
  const auto sizes = shape.sizes();
  const auto got = tail_contract(
      shape, array_of(std::vector<std::size_t>(sizes.begin(), sizes.end()), std::move(values)),
      std::move(axes), fold);
  if (!got) return {-1.0f};
  return std::vector<float>(got->begin(), got->end());
}

// The result keeps the input's shape, with each element replaced by the fold of its whole group.
// When the last tail axis is contracted, the values are first summed four at a time and only those
// sums are folded. A plain sum hides this step, while a maximum reveals it.
TEST(TailContract, FoldsEachGroupAndRepeatsItOverTheGroup) {
  const npu_config::ScopedGlobalConfig chip(four_wide());
  // 2 x 1 x 8: rows 1..8 and 11..18 (small integers: every sum exact).
  const auto shape = projection(2, 1, {axis("t", 8)}, 8);
  std::vector<float> x(16);
  // k / 8 selects the row and k % 8 the column, so k = 8 gives 0 + 1 + 10 = 11, the first value of
  // the second row.
  for (std::size_t k = 0; k < 16; ++k) x[k] = static_cast<float>(k % 8 + 1 + 10 * (k / 8));
  // Over the partitions only: no group sums.
  const auto p = contract(shape, x, {0}, TailFold::Sum);
  // Column k adds k + 1 from the first row and k + 11 from the second; column 3 is 4 + 14 = 18.
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(p[k], static_cast<float>(2 * k + 2 + 10)) << k;
  // Over the last axis: 1..4 and 5..8 summed in groups (10, 26), then folded.
  EXPECT_EQ(
      contract(shape, x, {2}, TailFold::Sum),
      (std::vector<float>{36, 36, 36, 36, 36, 36, 36, 36, 116, 116, 116, 116, 116, 116, 116, 116}));
  // The maximum sees the group sums, not the elements.
  EXPECT_EQ(contract(shape, x, {2}, TailFold::Max)[0], 26.0f);
  // The second row's group sums are 11 + 12 + 13 + 14 = 50 and 15 + 16 + 17 + 18 = 66. Over both
  // rows the maximum is taken of 10, 26, 50 and 66, and the sum is 36 + 116 = 152.
  EXPECT_EQ(contract(shape, x, {0, 2}, TailFold::Max)[3], 66.0f);
  EXPECT_EQ(contract(shape, x, {0, 2}, TailFold::Sum), std::vector<float>(16, 152.0f));
}

TEST(TailContract, PadsShortTailsAndFoldsInnerTailAxesPlainly) {
  const npu_config::ScopedGlobalConfig chip(four_wide());
  // A tail of 6 gains two zeros; one of 3 becomes one group per run.
  const auto six = projection(1, 2, {axis("t", 6)}, 8);
  // The first run splits into 1 + 2 + 3 + 4 = 10 and 5 + 6 + 0 + 0 = 11, together 21. The two
  // added zeros take part in the sums but are not in the result, which has six values per run
  // again.
  EXPECT_EQ(contract(six, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 7}, {2}, TailFold::Sum),
            (std::vector<float>{21, 21, 21, 21, 21, 21, 7, 7, 7, 7, 7, 7}));
  const auto three = projection(2, 1, {axis("t", 3)}, 4);
  // With the partitions contracted too, the runs' sums 6 and 15 are folded into one value, 21,
  // repeated over all six elements.
  EXPECT_EQ(contract(three, {1, 2, 3, 4, 5, 6}, {0, 2}, TailFold::Sum),
            std::vector<float>(6, 21.0f));
  // Each run fits into one group, so the maximum is taken over a single sum: 6 rather than the
  // largest element 3.
  EXPECT_EQ(contract(three, {1, 2, 3, 4, 5, 6}, {2}, TailFold::Max),
            (std::vector<float>{6, 6, 6, 15, 15, 15}));
  // A contracted tail axis that is not the last: a plain fold.
  const auto two = projection(1, 1, {axis("a", 2), axis("b", 3)}, 4);
  // Axis 2 is "a" here, the outer of the two tail axes. Elements three apart are added, 1 + 10, 2
  // + 20 and 3 + 30, and the row of results is repeated for both positions of "a". No sums of four
  // are formed along "b".
  EXPECT_EQ(contract(two, {1, 2, 3, 10, 20, 30}, {2}, TailFold::Sum),
            (std::vector<float>{11, 22, 33, 11, 22, 33}));
}

TEST(TailContract, Refusals) {
  // Groups of other than four values (the first generation) are refused.
  const auto four = projection(1, 1, {axis("t", 4)}, 4);
  // This call has to come before the four-wide configuration below is installed. Moved after it,
  // the groups would hold four values and this refusal would not occur.
  const auto narrow = tail_contract(four, Array<float>::zeros({1, 1, 4}), {2}, TailFold::Sum);
  ASSERT_FALSE(narrow.has_value());
  EXPECT_EQ(narrow.error().message(), "the tail contraction sums groups of 4 values, not 1");
  const npu_config::ScopedGlobalConfig chip(four_wide());
  const auto two = projection(1, 1, {axis("a", 2), axis("b", 3)}, 4);
  const auto sizes = two.sizes();
  const std::vector<std::size_t> dims(sizes.begin(), sizes.end());
  // Listing the same tail axis twice counts as two axes, so {3, 3} is refused just like {2, 3}.
  for (const auto& axes : {std::vector<std::size_t>{2, 3}, {3, 3}}) {
    const auto both = tail_contract(two, Array<float>::zeros(dims), axes, TailFold::Sum);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message(), "tail contract axis should be at most one");
  }
  // The previous test folds this same shape over axis 2. Over its last axis, which is 3 long under
  // an alignment of 4, the contraction is refused, and the message spells out the shape.
  const auto padded = tail_contract(two, Array<float>::zeros(dims), {3}, TailFold::Sum);
  ASSERT_FALSE(padded.has_value());
  EXPECT_EQ(padded.error().message(), "not supported shape (" + ir::to_string(two) + ")");
}

// The original shape's one axis tagged `tag`.
ir::TaggedShape original(const char* tag, std::uint64_t size) {
  // The callers below pass a size of 1 even where the matching axis has 8 elements. The tag alone
  // decides which projection axes are reduced, and the group length comes from the projection.
  return ir::TaggedShape({ir::AxisTagSize{ir::AxisTag::label(tag), size}});
}

npu_utils::Result<Buffer> run_layer_norm(const Tensor& input, const Tensor& output, const char* tag,
                                         float epsilon) {
  // The one input tensor fills the first three operand slots, and ix(1) is the output. The 0 after
  // the original shape selects its only axis, whose tag is then looked for in the projection.
  return run_operator(
      op::LowLevelLayerNormalization{ix(0), ix(0), ix(0), ix(1), original(tag, 1), 0, epsilon},
      map_of({input, output}));
}

npu_utils::Result<Buffer> run_softmax2(const Tensor& input, const Tensor& output, const char* tag,
                                       float beta) {
  // The 0 again selects the only axis of the original shape. Beta multiplies every input before
  // the exponential is taken.
  return run_operator(op::LowLevelSoftmax2{ix(0), ix(1), original(tag, 1), 0, beta},
                      map_of({input, output}));
}

TEST(LowLevelLayerNormalization, MatchesLayerNormalizationAlongTheTail) {
  const npu_config::ScopedGlobalConfig chip(four_wide());
  const ElementType f32 = ElementType::float32();
  // The tail of 8 equals the alignment, so no padding exists and the 48 values also read as a
  // plain 6 x 8 array. The reference below relies on that.
  const auto shape = projection(2, 3, {axis("t", 8)}, 8);
  const std::vector<float> x = uniform_floats(48, 2);
  const auto ours = run_layer_norm(tensor_of(shape, f32, x), declared(shape, f32), "t", 1e-5f);
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  // The reference normalises axis 1 of the flattened 6 x 8 input. Its scale of 1 and bias of 0
  // leave the normalised values as they are, matching the low-level operator, which has neither.
  const auto plain = run_operator(op::LayerNormalization{ix(0), ix(1), ix(2), ix(3), 1, 1e-5f},
                                  map_of({tensor_of(unlabeled({6, 8}), f32, x),
                                          tensor_of(unlabeled({1}), f32, std::vector<float>{1}),
                                          tensor_of(unlabeled({1}), f32, std::vector<float>{0}),
                                          declared(unlabeled({6, 8}), f32)}));
  ASSERT_TRUE(plain.has_value()) << error_text(plain);
  const auto o = values_of<float>(*ours), p = values_of<float>(*plain);
  ASSERT_EQ(o.size(), p.size());
  for (std::size_t k = 0; k < o.size(); ++k) EXPECT_NEAR(o[k], p[k], 2e-5f) << k;
  // Over the partitions (outside the tail): two elements per group, so every
  // result is +-1 up to the epsilon; with no matching axis every group is
  // one element and gives 0.
  const auto across = run_layer_norm(tensor_of(shape, f32, x), declared(shape, f32), "p", 0.0f);
  ASSERT_TRUE(across.has_value()) << error_text(across);
  for (const float v : values_of<float>(*across)) EXPECT_NEAR(std::abs(v), 1.0f, 1e-5f);
  // Here the epsilon must not be 0. A lone element equals its own mean and has variance 0, so
  // without it the result would be 0 / 0 instead of 0.
  const auto single = run_layer_norm(tensor_of(shape, f32, x), declared(shape, f32), "q", 1e-5f);
  ASSERT_TRUE(single.has_value()) << error_text(single);
  EXPECT_EQ(values_of<float>(*single), std::vector<float>(48, 0.0f));
}

TEST(LowLevelSoftmax2, MatchesTheSoftmaxAlongTheTail) {
  const npu_config::ScopedGlobalConfig chip(four_wide());
  const ElementType f32 = ElementType::float32();
  const auto shape = projection(2, 3, {axis("t", 8)}, 8);
  const std::vector<float> x = uniform_floats(48, 4);
  const auto ours = run_softmax2(tensor_of(shape, f32, x), declared(shape, f32), "t", 0.5f);
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  const auto o = values_of<float>(*ours);
  // The 2 x 3 outer positions give six independent rows of 8. The reference is computed in double
  // precision, so a small tolerance is allowed.
  for (std::size_t row = 0; row < 6; ++row) {
    double sum = 0;
    for (std::size_t k = 0; k < 8; ++k) sum += std::exp(0.5 * x[row * 8 + k]);
    for (std::size_t k = 0; k < 8; ++k)
      EXPECT_NEAR(o[row * 8 + k], std::exp(0.5 * x[row * 8 + k]) / sum, 1e-6) << row << " " << k;
  }
  // No axis carries the tag: every group is one element, so every result 1.
  const auto single = run_softmax2(tensor_of(shape, f32, x), declared(shape, f32), "q", 0.5f);
  ASSERT_TRUE(single.has_value()) << error_text(single);
  EXPECT_EQ(values_of<float>(*single), std::vector<float>(48, 1.0f));
}

TEST(LowLevelSoftmax2, ReducesEveryAxisThatCarriesTheOriginalTag) {
  const npu_config::ScopedGlobalConfig chip(four_wide());
  const ElementType f32 = ElementType::float32();
  // The in-slice (3) and tail (8) axes of two partitions; softmax runs over
  // consecutive groups of `group` elements.
  struct Case {
    // The reduced axes are the innermost ones in every case, so a softmax group is a run of
    // consecutive elements and its length alone describes the expectation.
    const char* name;
    ir::AxisTag slice, tail, original;
    std::size_t group;
  };
  const ir::AxisTag t = ir::AxisTag::label("t");
  // In the split case both inner axes are reduced, giving groups of 3 x 8 = 24 and thus one per
  // partition. In the stride case only the tail of 8 matches, as "tt" is a different label from
  // "t". In the untagged case nothing matches, so each element is its own group and gives 1.
  const Case cases[] = {
      // Both parts of a split axis carry its tag.
      {"split", ir::AxisTag::label("t/o"), ir::AxisTag::label("t/i"), t, 24},
      // A stride tag carries its label; a label that only starts alike does not.
      {"stride", ir::AxisTag::label("tt"),
       ir::AxisTag::label_stride(ir::AxisTagLabel::fixed("t"), 1), t, 8},
      // An untagged original axis is carried by no axis, not even untagged ones.
      {"untagged", ir::AxisTag::none(), t, ir::AxisTag::none(), 1},
  };
  const std::vector<float> x = uniform_floats(48, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly instead of through the projection helper, because that helper accepts only
    // plain labels while these cases need split, stride and empty tags.
    const TensorShape shape(ir::ProjectionShape(ir::StridedShape({axis("p", 2)}),
                                                ir::StridedShape({{c.slice, 3, 0}}),
                                                ir::StridedShape({{c.tail, 8, 0}}), 8));
    const ir::TaggedShape original_shape({ir::AxisTagSize{c.original, 1}});
    const auto got = run_operator(op::LowLevelSoftmax2{ix(0), ix(1), original_shape, 0, 1.0f},
                                  map_of({tensor_of(shape, f32, x), declared(shape, f32)}));
    ASSERT_TRUE(got.has_value()) << error_text(got);
    const auto o = values_of<float>(*got);
    ASSERT_EQ(o.size(), x.size());
    // With 48 elements this visits 2, 6 or 48 groups, depending on the case. Each group's sum is
    // computed before any of its elements is checked.
    for (std::size_t at = 0; at < x.size(); at += c.group) {
      double sum = 0;
      for (std::size_t k = at; k < at + c.group; ++k) sum += std::exp(double{x[k]});
      for (std::size_t k = at; k < at + c.group; ++k)
        EXPECT_NEAR(o[k], std::exp(double{x[k]}) / sum, 1e-6) << k;
    }
  }
}

TEST(LowLevelNormalizations, InputAndOutputConversions) {
  const npu_config::ScopedGlobalConfig chip(four_wide());
  // Two valid elements and two alignment slots, which is why every tensor below supplies four
  // values.
  const auto shape = projection(1, 1, {axis("t", 2)}, 4);
  // (-1, 1): mean 0, variance 1, so +-1; at scale 0.4 that is +-2.5, which
  // rounds away from zero before the zero point 10 is added.
  const Tensor pair = tensor_of(shape, ElementType::float32(), std::vector<float>{-1, 1, 0, 0});
  const auto i8 = run_layer_norm(pair, declared(shape, qi8(10, 0.4)), "t", 0.0f);
  ASSERT_TRUE(i8.has_value()) << error_text(i8);
  // -2.5 rounds to -3 and 10 - 3 = 7. Rounding to even would give 8, and so would adding the zero
  // point first and rounding 7.5 away from zero, so this element pins down both the rounding mode
  // and the order.
  EXPECT_EQ(values_of<std::int8_t>(*i8)[0], 7);
  EXPECT_EQ(values_of<std::int8_t>(*i8)[1], 13);
  // bf16 and 8-bit inputs give what their f32 values give.
  const auto from_f32 = run_layer_norm(pair, declared(shape, ElementType::float32()), "t", 0.0f);
  // The default-constructed entries are zeros for the two alignment slots, matching those of the
  // f32 tensor.
  const Tensor b16 = tensor_of(shape, ElementType::bfloat16(),
                               std::vector<bf16>{bf16::from_f32(-1), bf16::from_f32(1), {}, {}});
  // At scale 0.5 the codes -2 and 2 stand for -1 and 1, the same values as in the other two
  // inputs.
  const Tensor q8 = tensor_of(shape, qi8(0, 0.5), std::vector<std::int8_t>{-2, 2, 0, 0});
  for (const Tensor* t : {&b16, &q8}) {
    const auto got = run_layer_norm(*t, declared(shape, ElementType::float32()), "t", 0.0f);
    ASSERT_TRUE(got.has_value()) << error_text(got);
    // Equality is required for every byte, including the alignment slots, and not just within a
    // tolerance.
    EXPECT_EQ(bytes_of(*got), bytes_of(*from_f32));
  }
  // The first two refusals concern the output type, the third the input type, and the last an axis
  // number that the one-axis original shape does not have.
  EXPECT_EQ(error_text(run_layer_norm(pair, declared(shape, qu8(0, 1.0)), "t", 0.0f)),
            "the low-level normalisations quantise to Int8, not u8");
  EXPECT_EQ(error_text(run_softmax2(pair, declared(shape, qi32(1.0)), "t", 1.0f)),
            "not supported element type(i32)");
  const Tensor wide = tensor_of(shape, ElementType::int64(), std::vector<std::int64_t>(4));
  EXPECT_EQ(error_text(run_softmax2(wide, declared(shape, ElementType::float32()), "t", 1.0f)),
            "not implemented: i64 is not yet supported");
  EXPECT_EQ(error_text(run_operator(op::LowLevelSoftmax2{ix(0), ix(1), original("t", 1), 1, 1.0f},
                                    map_of({pair, declared(shape, ElementType::float32())}))),
            "LowLevelSoftmax2 reduces axis 1 of an original shape of 1 axes");
}

// Runs the same data through QuantizedSoftmax and through the path of lowering, LowLevelSoftmax
// and unlowering, then compares the bytes. T must be the storage type of the given element type,
// since the codes are written and read back as T.
template <typename T>
void expect_lowered_softmax_matches(const ElementType& type, std::uint64_t height) {
  // The fixed seed makes every run use the same codes.
  std::mt19937 gen(9);
  // The distribution draws int values, as the standard does not allow 8-bit types there. The
  // lowest code is 8 above the type's minimum in both ranges, so a valid code is never equal to
  // the padding value.
  std::uniform_int_distribution<int> code(std::is_signed_v<T> ? -120 : 8,
                                          std::is_signed_v<T> ? 127 : 255);
  std::vector<T> v(height * 3 * 10);
  for (T& c : v) c = static_cast<T>(code(gen));
  const Tensor plain = tensor_of(nhwc(1, height, 3, 10), type, v);
  // Both operators get these same entries, derived from the input scale and a beta of 1, so a
  // difference in the results cannot come from the table.
  const std::vector<std::int32_t> entries = npu_alu::softmax_exponent_table(type.scale(), 1.0f);
  const auto reference =
      run_operator(op::QuantizedSoftmax{ix(0), ix(1), ix(2)},
                   map_of({plain, tensor_of(unlabeled({256}), qi32(1.0), entries),
                           declared(plain.shape(), type)}));
  ASSERT_TRUE(reference.has_value()) << error_text(reference);
  // The height is divided over two parts and rounded up. A height of 2 gives one row in each; a
  // height of 3 gives two in each, four in all, one of which is padding.
  const TensorShape lowered =
      *ir::LoweredActivationShape::new_n_ho_co_h_w_c(1, 2, 32, (height + 1) / 2, 3, 1);
  const Tensor input = lowered_from(plain, lowered);
  // The one table fills all five middle operand slots. The original labeled shape is passed along,
  // as the lowered shape no longer shows how much of it is padding.
  const auto ours = run_operator(
      op::LowLevelSoftmax{ix(0), ix(1), ix(1), ix(1), ix(1), ix(1), ix(2),
                          *plain.shape().as_labeled().value()},
      map_of({input, lowered_table_of(tensor_of(ir::LabeledShape::new_1d(256), qi32(1.0), entries)),
              declared(lowered, type)}));
  ASSERT_TRUE(ours.has_value()) << error_text(ours);
  // Unlowering works in place and drops the padding, so only valid elements are compared. Its
  // success is asserted first, since otherwise the buffer would still have the lowered layout.
  Tensor back = tensor_of(lowered, type, values_of<T>(*ours));
  ASSERT_TRUE(back.unlower_activation(plain.shape()).has_value());
  EXPECT_EQ(bytes_of(back.buffer()), bytes_of(*reference));
}

TEST(LowLevelSoftmax, LoweredRunUnloweredEqualsQuantizedSoftmax) {
  // The padding channels hold the zero point, the type's minimum, so they
  // never raise a pixel's maximum; a height of 3 adds a padded row.
  for (const std::uint64_t height : {2u, 3u}) {
    SCOPED_TRACE(height);
    // The scales differ between the two types, and as the exponent table depends on the scale,
    // each call also tests a different table.
    expect_lowered_softmax_matches<std::int8_t>(qi8(-128, 0.1), height);
    expect_lowered_softmax_matches<std::uint8_t>(qu8(0, 0.05), height);
  }
}

// The two checks show the order inside the operator. The input is bf16 both times, but with a
// table that is not lowered the error names the table, so the table is examined before the element
// type is refused.
TEST(LowLevelSoftmax, RefusesOtherTypesAfterPreparing) {
  const ElementType b16 = ElementType::bfloat16();
  const TensorShape lowered = *ir::LoweredActivationShape::new_n_ho_co_h_w_c(1, 2, 32, 1, 1, 1);
  // Dividing by the 2 bytes of a bf16 gives the number of stored elements, padding included, which
  // the vector has to match.
  const Tensor input = tensor_of(lowered, b16, std::vector<bf16>(lowered.size_in_bytes(b16) / 2));
  // A properly lowered table, so that the first refusal can only be due to the element type.
  const auto table = lowered_table_of(
      tensor_of(ir::LabeledShape::new_1d(256), qi32(1.0), std::vector<std::int32_t>(256, 1)));
  const auto original_shape = ir::LabeledShape::from_nhwc_array({1, 2, 1, 10});
  EXPECT_EQ(error_text(run_operator(op::LowLevelSoftmax{ix(0), ix(1), ix(1), ix(1), ix(1), ix(1),
                                                        ix(2), original_shape},
                                    map_of({input, table, declared(lowered, b16)}))),
            "not implemented: LowLevelSoftmax");
  // The table must come lowered.
  EXPECT_NE(
      error_text(
          run_operator(
              op::LowLevelSoftmax{ix(0), ix(1), ix(1), ix(1), ix(1), ix(1), ix(2), original_shape},
              map_of({input, tensor_of(unlabeled({256}), qi32(1.0), std::vector<std::int32_t>(256)),
                      declared(lowered, b16)})))
          .find("should be a lowered table"),
      std::string::npos);
}

}  // namespace
}  // namespace npu_executor::testing
