// The vector-engine pass calculator and the pass stage: branch codes and
// declarations, branch generation and group marking, every node kind with
// its edge table, the cache read before it is written, the stage's input
// table (the programs are ve_pass_programs/).
#include <bit>

#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_calculator.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/tests/ve_pass_calculator/pass_test_support.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {
namespace {

using namespace pass_testing;

// ---- branch codes ----

TEST(BranchCodes, ThermometerCodesAndDeclarations) {
  // The low three bits fill up from the bottom: 0, 1, 3 and 7 give ids 0 to 3. Bit 3 marks the
  // group and leaves the id alone, so 9 is still 1 and 11 still 2. The exception is 15, which is
  // id 4 and not 3.
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> decode = {
      {0, 0}, {1, 1}, {3, 2}, {7, 3}, {8, 0}, {9, 1}, {11, 2}, {15, 4}};
  for (const auto& [code, id] : decode) EXPECT_EQ(*branch_id_of_code(code), id) << int(code);
  // Codes such as 2, 5 and 10 have a gap in the low three bits, and 16 and 255 do not fit in four
  // bits. Each must be an error and not be rounded to a nearby id.
  for (const std::uint8_t bad : {2, 4, 5, 6, 10, 12, 16, 255}) EXPECT_FALSE(branch_id_of_code(bad));
  // The round trip runs from id to code and back, since the other way is not unique: codes 1 and 9
  // share id 1.
  for (std::uint64_t id = 0; id < 5; ++id) EXPECT_EQ(*branch_id_of_code(*branch_code(id)), id);
  EXPECT_EQ(*branch_code(4), 0x0F);
  EXPECT_EQ(branch_code(5).error().message(), "invalid branch id");

  using C = vector_ops::InputCmp;
  // The declarations are tried in order. 2.5 meets the first and gets branch 1, while -1.0 falls
  // through to True and branch 0. NaN fails the comparison as well and also ends at True.
  const auto ge = decls({{1, C::GreaterOrEqual{PassValue::from_f32(0.0f)}}, {0, C::True{}}});
  EXPECT_EQ(*branch_code_of(ge, PassValue::from_f32(2.5f)), 0x01);
  EXPECT_EQ(*branch_code_of(ge, PassValue::from_f32(-1.0f)), 0x00);
  EXPECT_EQ(*branch_code_of(ge, PassValue::from_f32(NAN)), 0x00);
  // Integer 5 and float 5.0 count as different, so the comparison holds and branch 2 gives code 3.
  // Converting one side to the other's type first would break this.
  EXPECT_EQ(
      *branch_code_of(decls({{2, C::NotEqual{PassValue::from_i32(5)}}}), PassValue::from_f32(5.0f)),
      0x03);
  // The comparison works on magnitudes: with the bound -3, the values -3, 2 and 3 pass and 4 and
  // -4 do not. Reading the words as plain unsigned numbers would let 4 pass, since -3 would then
  // be a huge bound.
  const auto unsigned_le =
      decls({{3, C::LessOrEqualUnsigned{PassValue::from_i32(-3)}}, {0, C::True{}}});
  for (const auto& [v, code] :
       std::vector<std::pair<int, int>>{{-3, 7}, {2, 7}, {3, 7}, {4, 0}, {-4, 0}})
    EXPECT_EQ(*branch_code_of(unsigned_le, PassValue::from_i32(v)), code) << v;
  EXPECT_EQ(*branch_code_of(decls({{4, C::True{}}}), PassValue::from_i32(1)), 0x0F);
  // Id 5 has no code, and this surfaces when a value reaches the declaration.
  EXPECT_EQ(branch_code_of(decls({{5, C::True{}}}), PassValue::from_i32(1)).error().message(),
            "invalid branch id");
  // A value that no declaration accepts is an error and does not default to branch 0; an empty
  // list of declarations therefore fails for any value.
  EXPECT_FALSE(
      branch_code_of(decls({{1, C::NotEqual{PassValue::from_i32(1)}}}), PassValue::from_i32(1)));
  EXPECT_FALSE(branch_code_of(BranchDecls{}, PassValue::from_i32(1)));

  // A list of values takes one code each, in order; one failing value fails
  // the list.
  const auto ge5 = decls({{1, C::GreaterOrEqual{PassValue::from_i32(5)}}, {2, C::True{}}});
  const std::vector<PassValue> values = {PassValue::from_i32(7), PassValue::from_i32(4)};
  // 7 meets the first declaration and takes branch 1, code 1. 4 falls to True and takes branch 2,
  // code 3.
  EXPECT_EQ(*branch_log_codes(values, ge5), (std::vector<std::uint8_t>{1, 3}));
  EXPECT_EQ(*branch_log_codes({}, ge5), std::vector<std::uint8_t>{});
  // 7 alone would succeed here; 4 reaches the declaration with id 5, and its error replaces the
  // whole list.
  EXPECT_EQ(branch_log_codes(
                values, decls({{1, C::GreaterOrEqual{PassValue::from_i32(5)}}, {5, C::True{}}}))
                .error()
                .message(),
            "invalid branch id");
}

// Which elements a branch accepts: every code under each rule, bitmap
// positions modulo the access width, and the errors of a malformed pass.
TEST(BranchAcceptance, CodesGroupsAndBitmapPositions) {
  using V = vector_ops::ValidBranchIds;
  // These are the eight valid codes, first without and then with bit 3. The accepted lists below
  // follow this order, so a code added here needs an entry in each of them.
  const std::vector<std::uint8_t> codes = {0, 1, 3, 7, 8, 9, 11, 15};
  struct Case {
    const char* name;
    V rule;
    std::vector<bool> accepted;  // per code above, at position 0
  };
  // Group rules look at bit 3 alone, so group 1 takes 8, 9, 11 and 15. Branch rules look at the
  // decoded id, so branch 3 takes 7 but not 15, which belongs to branch 4, and branches 0 and 2
  // take their codes from both groups.
  const std::vector<Case> cases = {
      {"group 1", V::ValidGroup{vector_ops::GroupId{1}}, {0, 0, 0, 0, 1, 1, 1, 1}},
      {"group 0", V::ValidGroup{vector_ops::GroupId{0}}, {1, 1, 1, 1, 0, 0, 0, 0}},
      {"branch 4", V::ValidBranch{{vector_ops::BranchId{4}}}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"branch 3", V::ValidBranch{{vector_ops::BranchId{3}}}, {0, 0, 0, 1, 0, 0, 0, 0}},
      {"branches 0, 2",
       V::ValidBranch{{vector_ops::BranchId{0}, vector_ops::BranchId{2}}},
       {1, 0, 1, 0, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const auto got = c.rule.accepts(codes[i], 0, 8);
      // A failed result has no value to compare, so the test stops here and names the rule.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.accepted[i]) << c.name << ", code " << int{codes[i]};
    }
  }
  // Bitmap 5 (bits 0 and 2) with n = 4: positions 0, 2, 4, 6, ...; the code
  // is not looked at.
  const V bitmap = V::ValidBitmap{5};
  for (std::uint64_t p = 0; p < 9; ++p) {
    // Position 8 is bit 8 mod 4 = 0 and is accepted again. The code passed is 2, which a branch
    // rule refuses, so this also shows that the bitmap rule ignores it.
    EXPECT_EQ(bitmap.accepts(2, p, 4).value(), p % 2 == 0) << p;
  }
  // With a width of 16, position 9 stays 9, past the eight bits of the bitmap. This is an error
  // and not a silent rejection.
  EXPECT_EQ(bitmap.accepts(0, 9, 16).error().message(), "invalid bit index");
  // A width of zero has to be caught before the modulo, which would otherwise divide by zero.
  EXPECT_EQ(bitmap.accepts(0, 1, 0).error().message(), "zero access width");
  // A branch rule has to decode the code first, so an invalid one is reported and not treated as a
  // mismatch.
  EXPECT_EQ(V(V::ValidBranch{{vector_ops::BranchId{1}}}).accepts(2, 0, 8).error().message(),
            "invalid branch code 2");
}

// One slice of Filter: the accepted values in order, zeros to the slice
// volume unless the pass reduces, a short last slice padded as well.
TEST(BranchAcceptance, ValidValuesOfASlice) {
  using V = vector_ops::ValidBranchIds;
  const V group = V::ValidGroup{vector_ops::GroupId{1}};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint32_t> values;
    bool reduce;
    std::vector<std::uint32_t> out;
  };
  // Codes 8, 15 and 9 have bit 3 set, so 10, 12 and 13 are kept and 11 is dropped. Without
  // reduction one zero fills the slice to 4; with it the output is as long as the number kept,
  // down to nothing. The last row pads to the full slice volume and not to the length of its own
  // input.
  const std::vector<Case> cases = {
      {"some", {8, 0, 15, 9}, {10, 11, 12, 13}, false, {10, 12, 13, 0}},
      {"some, reduced", {8, 0, 15, 9}, {10, 11, 12, 13}, true, {10, 12, 13}},
      {"none", {0, 1, 3, 7}, {10, 11, 12, 13}, false, {0, 0, 0, 0}},
      {"none, reduced", {0, 1, 3, 7}, {10, 11, 12, 13}, true, {}},
      {"short last slice", {8}, {10}, false, {10, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The vector starts with an element of its own, because slices are appended one after another
    // to the same output. Clearing it, or padding by its total length, would show up here.
    std::vector<std::uint32_t> out = {99};  // what came before stays
    ASSERT_TRUE(collect_valid_values(c.codes, c.values, group, 8, c.reduce, 4, out).has_value());
    std::vector<std::uint32_t> want = {99};
    want.insert(want.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(out, want) << c.name;
  }
}

TEST(GroupFlags, BlocksOfInvalidThenValid) {
  struct Case {
    std::uint64_t n, r;
    std::vector<bool> flags;
  };
  // Each repetition is a block of n false flags followed by n true ones, so the length is 2 * n *
  // r. For n = 2 and r = 2 that is eight flags, and zero repetitions give an empty sequence.
  const std::vector<Case> cases = {
      {2, 2, {false, false, true, true, false, false, true, true}},
      {1, 3, {false, true, false, true, false, true}},
      {3, 1, {false, false, false, true, true, true}},
      {2, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<bool> flags;
    // The flags are copied into a vector so that they can be compared and printed as a whole.
    for (const bool f : alternating_flags(c.n, c.r)) flags.push_back(f);
    EXPECT_EQ(flags, c.flags) << c.n << " x " << c.r;
  }
}

TEST(TaggedAxisPositions, TagsMatchByKindLabelAndStride) {
  const auto c = npu_ir_common::AxisTagLabel::fixed("C");
  // The label is built once and shared by the axis and the tags, so the cases with it differ from
  // the axis in stride alone.
  const std::vector<AxisTagSize> axes = {
      {AxisTag::label("N"), 2}, {AxisTag::none(), 3}, {AxisTag::label_stride(c, 2), 4}};
  using Tags = std::vector<AxisTag>;
  using Positions = std::vector<std::size_t>;
  // Positions come in the order of the axes, not of the tags: asking for the strided tag and then
  // none yields 1, 2. A tag given twice yields its position once, and a tag that matches nothing
  // adds nothing, without an error.
  const std::vector<std::pair<Tags, Positions>> cases = {
      {{AxisTag::label_stride(c, 2), AxisTag::none()}, {1, 2}},
      {{AxisTag::label_stride(c, 1)}, {}},
      {{AxisTag::label("C")}, {}},
      {{AxisTag::label("N"), AxisTag::label("N")}, {0}},
      {{}, {}},
  };
  for (const auto& [tags, positions] : cases)
    EXPECT_EQ(tagged_axis_positions(axes, tags), positions) << ::testing::PrintToString(tags);
}

TEST(AxisTagPermutation, PositionsOfTheTargetTagsInTheSource) {
  const auto a = AxisTag::label("a"), b = AxisTag::label("b"), c = AxisTag::label("c");
  // Entry i is where target tag i stands in the source: c is at 2, a at 0 and b at 1. The inverse
  // would be 1, 2, 0, so this case tells the two directions apart.
  EXPECT_EQ(*axis_tag_permutation({a, b, c}, {c, a, b}), (std::vector<std::size_t>{2, 0, 1}));
  // A repeated tag, an unknown tag and a shorter target all fail, since none of them names each
  // source axis exactly once.
  EXPECT_EQ(axis_tag_permutation({a, b}, {a, a}).error().message(), "invalid permutation");
  EXPECT_EQ(axis_tag_permutation({a, b}, {a, c}).error().message(), "invalid permutation");
  EXPECT_EQ(axis_tag_permutation({a, b}, {a}).error().message(), "invalid permutation");
}

// ---- set-up and branch generation ----

TEST_F(Calc, SetUpAndBranchGeneration) {
  // The check belongs to set-up: it fails with no stream given and before a pass is run.
  const auto cache_only = VePassCalculator::create(
      {}, {}, false, BufferShape({}, {}, {axis("w", 4)}, 4), std::nullopt, std::nullopt);
  EXPECT_EQ(cache_only.error().message(), "both cache shape and cache element type should be set");

  auto none = VePassCalculator::create(
      VePassCalculatorBuilder{}.set_stream(f32_stream(std::vector<float>(12))), {}, false, {}, {},
      {});
  ASSERT_TRUE(none->calculate(pass({})));
  // Without a log each element gets code 0, which is branch 0 in group 0. That is why the node
  // tests below can select the whole stream with id 0.
  EXPECT_EQ(none->state().branches, std::vector<std::uint8_t>(12, 0));

  // The log is consumed by the first run.
  auto logged = VePassCalculator::create(VePassCalculatorBuilder{}
                                             .set_branch_log(std::vector<std::uint8_t>(12, 3))
                                             .set_stream(f32_stream(std::vector<float>(12))),
                                         {}, false, {}, {}, {});
  // The pass has no nodes, so the state after the run shows the branch codes as generation left
  // them.
  const VePass with_log = pass({}, GenBranch::WithLog{});
  ASSERT_TRUE(logged->calculate(with_log));
  EXPECT_EQ(logged->state().branches, std::vector<std::uint8_t>(12, 3));
  // The first run took the log out of the calculator, so a second run has none and must fail, not
  // reuse the old codes.
  EXPECT_EQ(logged->calculate(with_log).error().message(),
            "branch log should exist in `GenBranch::WithLog` mode");
  // The log needs one code per stream element; the message gives the stream's length first and the
  // log's second.
  EXPECT_EQ(run(with_log, f32_stream(std::vector<float>(12)), std::vector<std::uint8_t>(10, 0))
                .error()
                .message(),
            "invalid input length(12 != 10)");

  // Group marking over 64 slices of 8: bit 3 on elements 2, 3, 6, 7 of each.
  const BufferShape slices({{AxisTag::none(), 64}}, {}, {axis("w", 8)}, 8);
  // The words of this stream are never checked, as marking depends on the shape and the codes
  // alone. The allocation is in bytes: 64 slices of 8 words of 4 bytes.
  const auto stream =
      *Tensor::create(slices, ElementType::float32(), *npu_ir_common::Buffer::alloc(64 * 8 * 4));
  VePass counted = pass({}, GenBranch::WithLog{});
  // A group size of 2 means two unmarked elements and then two marked ones, repeated along the
  // slice. One such pattern is 4 long and fits twice into a slice of 8.
  counted.aug_branch = AugBranch::WithCount{2};
  auto calc = VePassCalculator::create(VePassCalculatorBuilder{}
                                           .set_branch_log(std::vector<std::uint8_t>(512, 1))
                                           .set_stream(stream),
                                       {}, false, {}, {}, {});
  ASSERT_TRUE(calc->calculate(counted));
  for (std::size_t k = 0; k < 512; ++k) {
    const std::size_t i = k % 8;
    // Marking sets bit 3 on top of the logged code, 1 | 8 = 9, so the branch id 1 is kept. Using k
    // % 8 checks that the pattern starts afresh in each slice.
    EXPECT_EQ(calc->state().branches[k], (i == 2 || i == 3 || i == 6 || i == 7) ? 9 : 1) << k;
  }
  // A pattern of group size 3 is 6 long, which does not divide the slice of 8.
  counted.aug_branch = AugBranch::WithCount{3};
  EXPECT_EQ(run(counted, stream, std::vector<std::uint8_t>(512, 1)).error().message(),
            "invalid group size");
  // Twice this size is 2^64, which wraps to zero in 64 bits. It must be reported as an invalid
  // group size before a wrapped value is used as a divisor.
  counted.aug_branch = AugBranch::WithCount{std::uint64_t{1} << 63};
  EXPECT_EQ(run(counted, stream, std::vector<std::uint8_t>(512, 1)).error().message(),
            "invalid group size");
  // This form decodes and prints, but the calculator refuses it.
  counted.aug_branch = AugBranch::WithValid{};
  EXPECT_EQ(run(counted, stream, std::vector<std::uint8_t>(512, 1)).error().message(),
            "not yet implemented");
}

// ---- nodes ----

TEST_F(Calc, ArithmeticNodesAndTheirPositions) {
  const auto x = f32_stream({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
  // Subtraction is used because it is not symmetric, so the result shows which side each position
  // feeds.
  auto binary_with = [&](std::vector<std::uint64_t> position) {
    return run(pass({binary(BinaryOp::SubF, {on({0}, constant(PassValue::from_f32(10.0f)))},
                            std::move(position))}),
               x);
  };
  // With [0, 1] the first element is 1 - 10 = -9, and with [1, 0] it is 10 - 1 = 9. A repeated
  // position is allowed too: [0, 0] subtracts the stream from itself.
  EXPECT_EQ(floats_of(*binary_with({0, 1})), (std::vector<float>{-9, -8, -7, -6, -5}));
  EXPECT_EQ(floats_of(*binary_with({1, 0})), (std::vector<float>{9, 8, 7, 6, 5}));
  EXPECT_EQ(floats_of(*binary_with({0, 0})), (std::vector<float>{0, 0, 0, 0, 0}));
  EXPECT_EQ(binary_with({0, 1, 1}).error().message(), "position.len(3) == 2");
  // A binary operation has arguments 0 and 1, so position 2 is out of range even though the list
  // has the right length.
  EXPECT_EQ(binary_with({0, 2}).error().message(), "invalid position [0, 2]");

  // Argument 0 is the stream, 1 the branch's operand 2.0 and 2 its second operand 0.5. The first
  // element becomes 1 * 2 + 0.5 = 2.5.
  auto fma = [&](std::vector<std::uint64_t> position) {
    return run(
        pass({node(VePassOp::Ternary{vector_ops::TernaryOp::FmaF, std::move(position)},
                   {on({0}, constant(PassValue::from_f32(2.0f)), PassValue::from_f32(0.5f))})}),
        x);
  };
  EXPECT_EQ(floats_of(*fma({0, 1, 2})), (std::vector<float>{2.5f, 4.5f, 6.5f, 8.5f, 10.5f}));
  // The list has the right length and each position is in range, so the combination itself is what
  // gets refused.
  EXPECT_EQ(fma({1, 2, 1}).error().message(), "invalid position [1, 2, 1]");
  EXPECT_EQ(fma({0, 1}).error().message(), "position.len(2) == 3");

  // Integer streams compute in i32.
  const auto ints =
      run(pass({binary(BinaryOp::AddFxp, {on({0}, constant(PassValue::from_i32(7)))})}),
          i32_stream({1, -8, 2147483647}));
  ASSERT_TRUE(ints) << ints.error().message();
  // -8 + 7 is -1, compared as its 32-bit word. The sum for the largest i32 does not fit the type;
  // that element has to let the run succeed, and its value is not compared.
  EXPECT_EQ(values_of(*ints)[1], static_cast<std::uint32_t>(-1));

  // Unary without an operand on the selected elements; with an operand the
  // operation applies to the operand.
  const auto unary = run(pass({node(VePassOp::Unary{vector_ops::UnaryOp::Exp}, {on({0})})}), x);
  ASSERT_TRUE(unary) << unary.error().message();
  for (int i = 0; i < 5; ++i) {
    // The results must equal the scalar evaluator bit for bit, with no tolerance. The element
    // index plus one is the input value.
    EXPECT_EQ(bits(floats_of(*unary)[i]),
              bits(vector_ops::evaluate_unary_f32(vector_ops::UnaryOp::Exp, float(i + 1))));
  }
  const auto of_operand = run(pass({node(VePassOp::Unary{vector_ops::UnaryOp::Exp},
                                         {on({0}, constant(PassValue::from_f32(0.0f)))})}),
                              x);
  // The operand 0 replaces the stream as input, so each element is exp(0) = 1 whatever it held
  // before.
  EXPECT_EQ(floats_of(*of_operand), std::vector<float>(5, 1.0f));
  // Exp is a float operation, so an integer stream is refused and its words are not reinterpreted.
  EXPECT_FALSE(
      run(pass({node(VePassOp::Unary{vector_ops::UnaryOp::Exp}, {on({0})})}), i32_stream({1})));
}

TEST_F(Calc, BranchSelectionByIdsGroupsAndBitmaps) {
  // Codes 0, 1, 9, 3, 8: branch 1 takes the second and third.
  const auto x = f32_stream({1, 1, 1, 1, 1});
  // Codes 1 and 9 both decode to branch 1, so the second and third elements gain 1. The others are
  // not selected and pass through unchanged.
  const auto by_id =
      run(pass({binary(BinaryOp::AddF, {on({1}, constant(PassValue::from_f32(1.0f)))})},
               GenBranch::WithLog{}),
          x, std::vector<std::uint8_t>{0, 1, 9, 3, 8});
  EXPECT_EQ(floats_of(*by_id), (std::vector<float>{1, 2, 2, 1, 1}));
  // With the same codes a group rule picks 9 and 8, the third and fifth elements, because it looks
  // at bit 3 and not at the id.
  const auto by_group =
      run(pass({binary(BinaryOp::AddF, {on_set(ValidBranchIds::ValidGroup{vector_ops::GroupId{1}},
                                               constant(PassValue::from_f32(1.0f)))})},
               GenBranch::WithLog{}),
          x, std::vector<std::uint8_t>{0, 1, 9, 3, 8});
  EXPECT_EQ(floats_of(*by_group), (std::vector<float>{1, 1, 2, 1, 2}));
  // The third code is now 2, which is invalid. One bad code fails the run, although the elements
  // around it could be computed.
  EXPECT_FALSE(run(pass({binary(BinaryOp::AddF, {on({1}, constant(PassValue::from_f32(1.0f)))})},
                        GenBranch::WithLog{}),
                   x, std::vector<std::uint8_t>{0, 1, 2, 3, 8}));

  // Filter: a bitmap of lanes 0 and 2 over slices of 8 (access width 8).
  const BufferShape slice({{AxisTag::none(), 64}}, {}, {axis("w", 8)}, 8);
  std::vector<float> words(512);
  // Each word equals its index, so the output shows directly which lanes were kept.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<float>(i);
  const auto stream =
      *Tensor::create(slice, ElementType::float32(), npu_ir_common::Buffer::from_vec(words));
  const auto kept =
      run(pass({node(VePassOp::Filter{false, {}}, {on_set(ValidBranchIds::ValidBitmap{0b101})})}),
          stream);
  ASSERT_TRUE(kept) << kept.error().message();
  const auto k = floats_of(*kept);
  // Slice 0 keeps 0 and 2, and slice 1 keeps 8 and 10. The kept words move to the front of their
  // own slice and zeros fill the rest, so nothing crosses into the next slice.
  EXPECT_EQ(std::vector<float>(k.begin(), k.begin() + 16),
            (std::vector<float>{0, 2, 0, 0, 0, 0, 0, 0, 8, 10, 0, 0, 0, 0, 0, 0}));
  // With an access width of 16 lane 8 has no bit.
  npu_config::Config wide = *npu_config::Config::from_name("corvanta");
  wide.ve_max_access_width = 16;
  npu_config::ScopedGlobalConfig scoped(wide);
  // The slice has to be wider than 8, or no position would reach bit 8. The buffer is 64 slices of
  // 16 words of 4 bytes, hence 64 * 64.
  EXPECT_EQ(run(pass({node(VePassOp::Filter{false, {}}, {on_set(ValidBranchIds::ValidBitmap{1})})}),
                *Tensor::create(BufferShape({{AxisTag::none(), 64}}, {}, {axis("w", 16)}, 16),
                                ElementType::float32(), *npu_ir_common::Buffer::alloc(64 * 64)))
                .error()
                .message(),
            "invalid bit index");
}

TEST_F(Calc, FilterKeepsTheSelectedWordsOfEachSlice) {
  // Slices of 4 selected (yes, no, yes, no) through the branch log.
  const BufferShape slice({{AxisTag::none(), 64}}, {}, {axis("w", 4)}, 4);
  std::vector<float> words(256);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<float>(i + 1);
  const auto stream =
      *Tensor::create(slice, ElementType::float32(), npu_ir_common::Buffer::from_vec(words));
  std::vector<std::uint8_t> log(256);
  // Elements at even indices get code 1 and are selected by branch 1; the rest get code 0.
  for (std::size_t i = 0; i < log.size(); ++i) log[i] = i % 2 == 0 ? 1 : 0;
  const auto padded =
      run(pass({node(VePassOp::Filter{false, {}}, {on({1})})}, GenBranch::WithLog{}), stream, log);
  ASSERT_TRUE(padded) << padded.error().message();
  const auto p = floats_of(*padded);
  // Slice 0 holds 1 to 4 and keeps 1 and 3, and slice 1 holds 5 to 8 and keeps 5 and 7. Each is
  // padded with two zeros, so the shape stays the same.
  EXPECT_EQ(std::vector<float>(p.begin(), p.begin() + 8),
            (std::vector<float>{1, 3, 0, 0, 5, 7, 0, 0}));
  // Reducing: slices of 2 x 4 keep half their words and lose the axis h.
  const BufferShape halved({{AxisTag::none(), 64}}, {axis("h", 2)}, {axis("w", 4)}, 4);
  std::vector<float> more(512);
  for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<float>(i + 1);
  std::vector<std::uint8_t> every_other(512);
  for (std::size_t i = 0; i < every_other.size(); ++i) every_other[i] = i % 2 == 0 ? 1 : 0;
  // A reducing filter packs the kept words without padding, so their number has to fit the shape
  // without the reduced axis. Here 4 of 8 words per slice are kept, which is the volume left once
  // h is gone.
  const auto reduced = run(
      pass({node(VePassOp::Filter{true, AxisTag::label("h")}, {on({1})})}, GenBranch::WithLog{}),
      *Tensor::create(halved, ElementType::float32(), npu_ir_common::Buffer::from_vec(more)),
      every_other);
  ASSERT_TRUE(reduced) << reduced.error().message();
  EXPECT_EQ(*reduced->shape().as_buffer().value(),
            BufferShape({{AxisTag::none(), 64}}, {}, {axis("w", 4)}, 4));
  const auto r = floats_of(*reduced);
  // 64 slices of 4 words are left. The size is asserted before the iterators below step eight
  // words in.
  ASSERT_EQ(r.size(), 256u);
  EXPECT_EQ(std::vector<float>(r.begin(), r.begin() + 8),
            (std::vector<float>{1, 3, 5, 7, 9, 11, 13, 15}));
  // A filter moves words by a single selection, so two branches are refused even when their ids do
  // not overlap.
  EXPECT_EQ(
      run(pass({node(VePassOp::Filter{false, {}}, {on({1}), on({0})})}), stream).error().message(),
      "filter layer should have single branch");
}

TEST_F(Calc, ConversionsRegroupingAndGlobalReduction) {
  // An integer width of 8 leaves 31 - 8 = 23 fraction bits. So 1 << 23 is 1.0 and -(1 << 22) is
  // -0.5.
  const auto fx = run(pass({node(VePassOp::FxpToFp{8}, {})}), i32_stream({1 << 23, -(1 << 22), 0}));
  ASSERT_TRUE(fx) << fx.error().message();
  EXPECT_EQ(fx->element_type(), ElementType::float32());
  EXPECT_EQ(floats_of(*fx), (std::vector<float>{1.0f, -0.5f, 0.0f}));
  // The reverse conversion uses the same width and must return the very same words. The element
  // type of the result is the one named in the operation.
  const auto back = run(pass({node(VePassOp::FpToFxp{8, ElementType::int32_unit_scale()}, {})}),
                        f32_stream({1.0f, -0.5f, 0.0f}));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->element_type(), ElementType::int32_unit_scale());
  EXPECT_EQ(values_of(*back),
            (std::vector<std::uint32_t>{1u << 23, static_cast<std::uint32_t>(-(1 << 22)), 0}));
  // The width must be below 32, since the number of fraction bits, 31 minus the width, would
  // otherwise be negative.
  EXPECT_EQ(run(pass({node(VePassOp::FxpToFp{32}, {})}), i32_stream({1})).error().message(),
            "fixed-point integer width 32 is not below 32");

  // Split in buffering mode, or marked a no-op, changes nothing.
  const auto x = f32_stream({1, 2, 3});
  // The no-op case uses Bypass on purpose: that mode would regroup the tail, so the flag is what
  // keeps the stream as it is.
  for (bool noop : {false, true}) {
    VePass p = pass({node(
        VePassOp::Split{noop ? vector_ops::ConcatMode::Bypass : vector_ops::ConcatMode::Buffering},
        {})});
    p.is_split_concat_noop = noop;
    const auto out = run(p, x);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->shape(), x.shape());
    // Sharing storage is stronger than having equal values: the stream was handed through and not
    // copied.
    EXPECT_TRUE(out->buffer().shares_storage_with(x.buffer()));
  }
  // Bypass regroups the tail to the half access width.
  const auto regrouped = run(pass({node(VePassOp::Split{vector_ops::ConcatMode::Bypass}, {})}),
                             f32_stream({1, 2, 3}, 8));
  ASSERT_TRUE(regrouped) << regrouped.error().message();
  // The tail was aligned to 8 words and is now aligned to 4. The logical values do not change,
  // just the padding behind them.
  EXPECT_EQ((*regrouped->shape().as_buffer())->tail_shape_alignment(), 4u);
  EXPECT_EQ(floats_of(*regrouped), (std::vector<float>{1, 2, 3}));

  // GlobalReduceAddF over pairs of 2: [1, 2, 3, 4] -> [4, 6, 4, 6] per chunk.
  const BufferShape pairs({{AxisTag::none(), 64}}, {}, {axis("w", 2)}, 8);
  std::vector<float> words(64 * 8, 0.0f);
  for (std::size_t s = 0; s < 64; ++s) {
    // Even slices hold 1, 2 and odd slices hold 3, 4, so each pair of neighbouring slices is one
    // group to be reduced.
    words[s * 8] = static_cast<float>(2 * (s % 2) + 1);
    words[s * 8 + 1] = static_cast<float>(2 * (s % 2) + 2);
  }
  const auto gr =
      run(pass({node(VePassOp::GlobalReduce{vector_ops::GlobalReduceOp::GlobalReduceAddF, 2, true},
                     {on({0})})}),
          *Tensor::create(pairs, ElementType::float32(), npu_ir_common::Buffer::from_vec(words)));
  ASSERT_TRUE(gr) << gr.error().message();
  const auto g = floats_of(*gr);
  ASSERT_EQ(g.size(), 128u);
  // The sums run across the two slices, position by position: 1 + 3 = 4 and 2 + 4 = 6. Both slices
  // of a pair receive the result, so the number of elements stays 128.
  EXPECT_EQ(std::vector<float>(g.begin(), g.begin() + 4), (std::vector<float>{4, 6, 4, 6}));
  // The flag alone differs from the reduction that succeeds above, and the false form is refused.
  EXPECT_EQ(
      run(pass({node(VePassOp::GlobalReduce{vector_ops::GlobalReduceOp::GlobalReduceAddF, 2, false},
                     {on({0})})}),
          x)
          .error()
          .message(),
      "not yet implemented");
}

TEST_F(Calc, CacheReadBeforeItIsWritten) {
  // Node 0 adds the cache (zeros on the first visit), node 1 doubles the
  // stream, node 2 caches it: execution returns to node 0, which now adds
  // the doubled values to the state it saw first.
  const auto x = f32_stream({1, 2, 3});
  // The order of the nodes matters: the read comes before the write, so the first visit to node 0
  // has no cache yet and the calculator has to return to it.
  const VePass late = pass({binary(BinaryOp::AddF, {on({0}, cached())}),
                            binary(BinaryOp::MulF, {on({0}, constant(PassValue::from_f32(2.0f)))}),
                            node(VePassOp::WriteCache{}, {})});
  const auto out = run(late, x);
  ASSERT_TRUE(out) << out.error().message();
  // First pass: x -> x (cache 0) -> 2x, cached. Back at node 0: x + 2x = 3x,
  // then 6x, cached again without a checkpoint.
  EXPECT_EQ(floats_of(*out), (std::vector<float>{6, 12, 18}));

  // A cache read that nothing writes back is an error, not zeros.
  EXPECT_EQ(run(pass({binary(BinaryOp::AddF, {on({0}, cached())})}), x).error().message(),
            "calculation failed to complete with calculated cache");
  // Forms the pass leaves open are refused by name.
  EXPECT_NE(run(pass({binary(BinaryOp::AddF, {on({0}, VeRhs::Cached{vector_ops::GroupId{1}})})}), x)
                .error()
                .message()
                .find("filtered by group 1"),
            std::string::npos);
  // A bitmap selects by position and works for the filter above; an arithmetic node does not take
  // it.
  EXPECT_NE(run(pass({binary(BinaryOp::AddF, {on_set(ValidBranchIds::ValidBitmap{1},
                                                     constant(PassValue::from_f32(1)))})}),
                x)
                .error()
                .message()
                .find("ValidBitmap"),
            std::string::npos);
}

TEST_F(Calc, LoadedOperandsAndLocalReduction) {
  const auto x = f32_stream({1, 2, 3, 4, 5});
  const auto y = f32_stream({10, 20, 30, 40, 50});
  // The table maps a load id to a pointer, so the tensor behind it has to stay alive for the run.
  // This is why the operands are named locals and not temporaries.
  OperandTensors inputs{{VeLoadId::Vrf{VrfId{0}}, &y}};
  const auto sum = run(pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}), x, {}, inputs);
  ASSERT_TRUE(sum) << sum.error().message();
  EXPECT_EQ(floats_of(*sum), (std::vector<float>{11, 22, 33, 44, 55}));
  // The operand is looked up by its exact id; Vrf 0 is present but does not stand in for Vrf 1.
  EXPECT_EQ(run(pass({binary(BinaryOp::AddF, {on({0}, vrf(1))})}), x, {}, inputs).error().message(),
            "no element exists for Vrf { id: VrfId(1) }");
  // Two operand values cannot serve five selected elements, and the shorter operand is not
  // repeated.
  const auto short_y = f32_stream({1, 2});
  EXPECT_FALSE(run(pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}), x, {},
                   OperandTensors{{VeLoadId::Vrf{VrfId{0}}, &short_y}}));

  // An operand whose slice axes come in another order is read in the
  // stream's: stream (h 2, w 3) takes operand (w 3, h 2) transposed.
  const BufferShape hw({}, {axis("h", 2)}, {axis("w", 3)}, 4);
  const BufferShape wh({}, {axis("w", 3)}, {axis("h", 2)}, 2);
  std::vector<float> zeros(8, 0.0f);
  const auto stream_hw =
      *Tensor::create(hw, ElementType::float32(), npu_ir_common::Buffer::from_vec(zeros));
  const std::vector<float> o = {0, 1, 10, 11, 20, 21};  // o[w][h] = 10 w + h
  const auto operand_wh =
      *Tensor::create(wh, ElementType::float32(), npu_ir_common::Buffer::from_vec(o));
  const auto transposed = run(pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}), stream_hw, {},
                              OperandTensors{{VeLoadId::Vrf{VrfId{0}}, &operand_wh}});
  ASSERT_TRUE(transposed) << transposed.error().message();
  // The stream is zero, so the sums are the operand itself. Row h = 0 reads 0, 10, 20 and row h =
  // 1 reads 1, 11, 21.
  EXPECT_EQ(floats_of(*transposed), (std::vector<float>{0, 10, 20, 1, 11, 21}));
  // Axis c is not an axis of the stream, so the tags cannot be matched, although the sizes agree.
  const BufferShape other({}, {axis("h", 2)}, {axis("c", 3)}, 4);
  const auto operand_other =
      *Tensor::create(other, ElementType::float32(), npu_ir_common::Buffer::from_vec(zeros));
  EXPECT_EQ(run(pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}), stream_hw, {},
                OperandTensors{{VeLoadId::Vrf{VrfId{0}}, &operand_other}})
                .error()
                .message(),
            "invalid permutation");
  // Here the tags do match, but h has size 3 and not 2. Sizes are compared as well as tags, with
  // an error text of their own.
  const BufferShape wh_wider({}, {axis("w", 3)}, {axis("h", 3)}, 4);
  std::vector<float> nine(12, 0.0f);
  const auto operand_wider =
      *Tensor::create(wh_wider, ElementType::float32(), npu_ir_common::Buffer::from_vec(nine));
  EXPECT_NE(run(pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}), stream_hw, {},
                OperandTensors{{VeLoadId::Vrf{VrfId{0}}, &operand_wider}})
                .error()
                .message()
                .find("does not permute onto the stream's"),
            std::string::npos);

  // The adaptations of a loaded operand the pass leaves open are refused by
  // name, before any element changes.
  auto load_with = [](auto change) {
    VeRhs::Load l{VeLoadId::Vrf{VrfId{0}}, {}, {}, {}, {}};
    change(l);
    return VeRhs(l);
  };
  const std::vector<std::pair<VeRhs, std::string>> open_forms = {
      {load_with([&](VeRhs::Load& l) { l.reshape_as = hw; }),
       "a Load operand reshaped as another shape is not supported"},
      {load_with([](VeRhs::Load& l) { l.tiles.push_back({std::nullopt, AxisTag::label("w"), 2}); }),
       "a tiled Load operand is not supported"},
      {load_with([](VeRhs::Load& l) { l.slices.push_back({AxisTag::label("w"), 1, 2}); }),
       "a sliced Load operand is not supported"},
      {load_with([](VeRhs::Load& l) { l.stride = 2; }), "a strided Load operand is not supported"}};
  // The operand Vrf 0 exists in the inputs, so a missing tensor cannot be the cause of these
  // errors.
  for (const auto& [rhs, text] : open_forms)
    EXPECT_EQ(run(pass({binary(BinaryOp::AddF, {on({0}, rhs)})}), x, {}, inputs).error().message(),
              text);

  // LocalReduceMaxI over the tail of rows of 8 in 64 slices: the access
  // fold of 4, then the two folded words of each row.
  const BufferShape rows({{AxisTag::none(), 64}}, {axis("h", 2)}, {axis("w", 8)}, 8);
  std::vector<std::int32_t> words(64 * 16);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::int32_t>((i * 37) % 101) - 50;
  const auto stream = *Tensor::create(rows, ElementType::int32_unit_scale(),
                                      npu_ir_common::Buffer::from_vec(words));
  const auto reduced =
      run(pass({node(VePassOp::LocalReduce{{vector_ops::LocalReduceOp::LocalReduceMaxI},
                                           {AxisTag::label("w")},
                                           false,
                                           vector_ops::StoreMode::Blocking},
                     {})}),
          stream);
  ASSERT_TRUE(reduced) << reduced.error().message();
  const auto r = values_of(*reduced);
  // There are 64 slices of 2 rows, and the reduction leaves one word for each row.
  ASSERT_EQ(r.size(), 128u);
  for (std::size_t row = 0; row < 128; ++row) {
    // A row's tail of 8 is already aligned, so row r starts at word r * 8 with no padding to skip.
    // The expected maximum is found directly, without the two steps of the fold.
    const auto m = *std::max_element(words.begin() + row * 8, words.begin() + row * 8 + 8);
    EXPECT_EQ(static_cast<std::int32_t>(r[row]), m) << row;
  }
}

// Reductions a decoded pass can get wrong end in an error naming the
// condition, before the stream changes.
TEST_F(Calc, MalformedReductionsAreErrorsNamingTheCondition) {
  // The values are all 1 because these cases end in an error; the shape alone decides which one.
  auto stream_of = [](const BufferShape& shape) {
    std::vector<float> words(shape.aligned_volume(), 1.0f);
    return *Tensor::create(shape, ElementType::float32(), npu_ir_common::Buffer::from_vec(words));
  };
  auto local = [](std::vector<vector_ops::LocalReduceOp> ops, bool store) {
    return node(
        VePassOp::LocalReduce{
            std::move(ops), {AxisTag::label("w")}, store, vector_ops::StoreMode::Blocking},
        {});
  };
  const auto max_f = vector_ops::LocalReduceOp::LocalReduceMaxF;
  const auto add_f = vector_ops::LocalReduceOp::LocalReduceAddF;
  const BufferShape rows({}, {axis("h", 2)}, {axis("w", 4)}, 4);
  struct Case {
    const char* what;
    VePass pass;
    BufferShape shape;
    std::string text;
  };
  // The shape cases follow the fold of 4 words. A last axis of 3 fails as 4 % 3 = 1. A last axis
  // of 2 uses up half, 4 / 2 = 2, and the next axis of 3 then fails as 3 % 2 = 1.
  const std::vector<Case> cases = {
      {"two branches of a global reduction",
       pass({node(VePassOp::GlobalReduce{vector_ops::GlobalReduceOp::GlobalReduceAddF, 1, true},
                  {on({0}), on({1})})}),
       rows, "global reduce layer should have single branch"},
      {"a filter without its branch", pass({node(VePassOp::Filter{false, std::nullopt}, {})}), rows,
       "filter layer should have single branch"},
      {"a storing local reduction of two operations", pass({local({max_f, add_f}, true)}), rows,
       "not yet implemented"},
      // The access fold of 4 words: a last axis of 3 does not divide it; a
      // last axis of 2 leaves 2, which a next axis of 3 is no multiple of.
      {"a last axis that does not divide the access", pass({local({max_f}, false)}),
       BufferShape({}, {axis("h", 2)}, {axis("w", 3)}, 4),
       "assertion failed: remain % axis.size == 0"},
      {"a next axis that is no multiple of what is left", pass({local({max_f}, false)}),
       BufferShape({}, {axis("h", 3)}, {axis("w", 2)}, 4),
       "assertion failed: axis.size % remain == 0"},
  };
  for (const Case& c : cases) {
    const auto out = run(c.pass, stream_of(c.shape));
    // The test must stop if a case succeeds, because the next line asks for its error.
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().message(), c.text) << c.what;
  }
  // Storing one operation is served.
  EXPECT_TRUE(run(pass({local({max_f}, true)}), stream_of(rows)));
}

// ---- the stage ----

TEST_F(Calc, StageLooksUpItsInputsAndMarksTheResult) {
  npu_ir_common::TensorMap tensors;
  tensors.insert(npu_ir_common::TensorIndex{3}, f32_stream({10, 20, 30}));
  // Codes 1, 0, 1 select the first and third elements for branch 1. The same bytes are inserted
  // under two element types, so the type is the sole difference between logs 4 and 5.
  std::vector<std::uint8_t> log_bytes = {1, 0, 1};
  BufferShape log_shape({}, {}, {axis("w", 3)}, 1);
  tensors.insert(npu_ir_common::TensorIndex{4},
                 *Tensor::create(log_shape, *ElementType::uint8_from_scale(0, 1.0),
                                 npu_ir_common::Buffer::from_vec(log_bytes)));
  tensors.insert(npu_ir_common::TensorIndex{5},
                 *Tensor::create(log_shape, *ElementType::int8_from_scale(0, 1.0),
                                 npu_ir_common::Buffer::from_vec(log_bytes)));
  const auto x = f32_stream({1, 2, 3});
  // Two inputs naming one tensor: Vrf 1 is the same tensor as Vrf 0.
  const std::vector<npu_ir_common::TensorIndex> ids = {npu_ir_common::TensorIndex{3},
                                                       npu_ir_common::TensorIndex{3}};
  VePass p = pass({binary(BinaryOp::AddF, {on({1}, vrf(1))})}, GenBranch::WithLog{});
  const auto out = p.execute(tensors, ids, std::nullopt, npu_ir_common::TensorIndex{4}, x);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].buffer_type(), npu_ir_common::BufferType::Sram);
  // The operand's words go one per selected element, in order.
  EXPECT_EQ(floats_of((*out)[0]), (std::vector<float>{11, 2, 23}));
  // The stage works on a stream it is given by the caller, who may still use it, so the sums must
  // not be written into its buffer.
  EXPECT_EQ(floats_of(x), (std::vector<float>{1, 2, 3}));  // the input is untouched

  // Tensor 5 holds the same bytes as the valid log but is Int8, and it is refused and not
  // reinterpreted.
  EXPECT_FALSE(p.execute(tensors, ids, std::nullopt, npu_ir_common::TensorIndex{5}, x));
  EXPECT_EQ(p.execute(tensors, ids, std::nullopt, std::nullopt, x).error().message(),
            "branch log should exist in `GenBranch::WithLog` mode");
  // Tensor 9 was never inserted, so looking up the operand list fails.
  EXPECT_FALSE(p.execute(tensors, std::vector{npu_ir_common::TensorIndex{9}}, std::nullopt,
                         npu_ir_common::TensorIndex{4}, x));
  // The accumulator input is the Vacc operand of row 0.
  const VeRhs vacc = VeRhs::Load{VeLoadId::Vacc{VaccId{0}, RowId{0}}, {}, {}, {}, {}};
  const VePass from_vacc = pass({binary(BinaryOp::AddF, {on({0}, vacc)})});
  // The accumulator is passed as an argument of its own, apart from the Vrf list, which is empty
  // here.
  const auto summed =
      from_vacc.execute(tensors, {}, npu_ir_common::TensorIndex{3}, std::nullopt, x);
  ASSERT_TRUE(summed) << summed.error().message();
  EXPECT_EQ(floats_of((*summed)[0]), (std::vector<float>{11, 22, 33}));
  // The same tensor is offered in the Vrf list, but without the accumulator argument there is
  // nothing under the Vacc id, so the load fails.
  EXPECT_FALSE(from_vacc.execute(tensors, ids, std::nullopt, std::nullopt, x));
  VePass no_inputs = pass({});
  const auto empty = no_inputs.execute(tensors, {}, std::nullopt, std::nullopt, x);
  ASSERT_TRUE(empty) << empty.error().message();
  // The stage passes the pass's own cache fields to the calculator's set-up, so a half-given cache
  // fails here too, even with no node that reads it.
  no_inputs.cache_shape = BufferShape({}, {}, {axis("w", 3)}, 4);
  EXPECT_EQ(no_inputs.execute(tensors, {}, std::nullopt, std::nullopt, x).error().message(),
            "both cache shape and cache element type should be set");
}

// Every failure of the stage is the error of its step, with its text; an
// input whose buffer type is another comes back marked Sram.
TEST_F(Calc, StageFailuresAndTheResultsBufferType) {
  using npu_ir_common::TensorIndex;
  npu_ir_common::TensorMap tensors;
  tensors.insert(TensorIndex{3}, f32_stream({10, 20, 30}));
  const BufferShape log_shape({}, {}, {axis("w", 3)}, 1);
  tensors.insert(
      TensorIndex{5},
      *Tensor::create(log_shape, *ElementType::int8_from_scale(0, 1.0),
                      npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>{1, 0, 1})));
  const auto x = f32_stream({1, 2, 3});
  // This pass reads Vrf 0 alone. In the cases below, a missing second Vrf or accumulator still
  // fails, so the stage looks up each listed input, used or not.
  const VePass adds = pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})});
  const VePass logged = pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}, GenBranch::WithLog{});
  struct Case {
    const char* what;
    // The pointer refers to one of the two local passes above, which live until the end of the
    // test.
    const VePass* pass;
    std::vector<TensorIndex> vrfs;
    std::optional<TensorIndex> vacc, log;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a missing second vrf",
       &adds,
       {TensorIndex{3}, TensorIndex{9}},
       {},
       {},
       "no tensor exists for 9"},
      {"a missing vacc", &adds, {TensorIndex{3}}, TensorIndex{8}, {}, "no tensor exists for 8"},
      {"a missing branch log",
       &logged,
       {TensorIndex{3}},
       {},
       TensorIndex{7},
       "no tensor exists for 7"},
      {"a branch log of Int8 data",
       &logged,
       {TensorIndex{3}},
       {},
       TensorIndex{5},
       "Invalid type reference of `u8` to tensor of type `" +
           npu_utils::debug(tensors.get(TensorIndex{5}).value()->element_type()) + "`"},
      {"no branch log in WithLog mode",
       &logged,
       {TensorIndex{3}},
       {},
       {},
       "branch log should exist in `GenBranch::WithLog` mode"},
  };
  for (const Case& c : cases) {
    const auto out = c.pass->execute(tensors, c.vrfs, c.vacc, c.log, x);
    // A run that wrongly succeeds gives the text "ran", which fails the comparison without asking
    // a successful result for an error.
    EXPECT_EQ(out ? std::string("ran") : out.error().message(), c.text) << c.what;
  }
  // A copy of the tensor is marked Vrf, so x keeps its own buffer type. The result must be marked
  // Sram and must not inherit the mark of its input.
  const auto out = adds.execute(tensors, std::vector{TensorIndex{3}}, std::nullopt, std::nullopt,
                                Tensor(x).with_buffer_type(npu_ir_common::BufferType::Vrf));
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].buffer_type(), npu_ir_common::BufferType::Sram);
  EXPECT_EQ(floats_of((*out)[0]), (std::vector<float>{11, 22, 33}));
}

// The group is found by looking through the pass without running it, so neither a stream nor the
// chip fixture is needed.
TEST(WriteCacheFilter, TheFirstCachedOperandNamingAGroupGivesIt) {
  const auto filtered = [](std::uint64_t group) { return VeRhs{VeRhs::Cached{GroupId{group}}}; };
  struct Case {
    const char* what;
    VePass pass;
    std::optional<std::uint64_t> group;
  };
  // The search goes through the nodes in order and through each node's branches in order, and the
  // first group found wins, so 3 is returned before 5. Nodes without branches, branches without an
  // operand and Cached operands without a group are passed over and do not end the search.
  const Case cases[] = {
      {"no Cached operand", pass({binary(BinaryOp::AddF, {on({0}, vrf(0))})}), std::nullopt},
      {"a Cached operand without a group", pass({binary(BinaryOp::AddF, {on({0}, cached())})}),
       std::nullopt},
      {"groups 3 then 5 in one node, after an unfiltered one",
       pass({binary(BinaryOp::AddF,
                    {on({0}, cached()), on({1}, filtered(3)), on({2}, filtered(5))})}),
       3},
      {"group 5 in a later node than group 3",
       pass({binary(BinaryOp::AddF, {on({0}), on({1}, filtered(3))}),
             binary(BinaryOp::AddF, {on({0}, filtered(5))})}),
       3},
      {"a node without branches before group 7",
       pass({node(VePassOp::Filter{false, std::nullopt}, {}),
             binary(BinaryOp::AddF, {on({0}, filtered(7))})}),
       7},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pass.write_cache_filter_group(), c.group) << c.what;
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta::ve_pass
