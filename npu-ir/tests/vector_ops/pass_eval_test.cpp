// The pass program evaluator on the second-generation chip (full access 8,
// half 4): branch numbering, operands (constants, caches written late,
// tiled loads), the element-wise, regrouping and reduction nodes with their
// edge tables, stored accumulator rows read by later passes, the node shape
// rule, hand-written programs (a softmax row, a fixed-point rescale)
// against direct loops over the same unit models, and chip configurations
// whose access width leaves no lane (in a child process).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/vector_ops/softmax_rows_reference.h"
#include "npu-utils/tests/in_child.h"

namespace npu_ir::vector_ops::eval_tests {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using Values = std::vector<PassValue>;

// Local reductions pad the cells they leave empty with these two extremes: a maximum pads with
// kMin and a minimum with kMax, so a padding cell cannot win a later fold of the same kind.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Installs the chip preset before the test body and takes it down after. Tests written with plain
// TEST bypass this and must set up a chip themselves if they depend on its widths.
class PassEval : public ::testing::Test {
 protected:
  PassEval() : chip_(*npu_config::Config::from_name("corvanta")) {}

 private:
  // Held as a member so that the configuration stays in force for the whole test body, not just
  // for the constructor.
  npu_config::ScopedGlobalConfig chip_;
};

// Numbers the axes from zero behind the prefix, so sizes {4, 8} with prefix "s" become s0 of 4 and
// s1 of 8. Distinct labels matter because axis tags are compared by value.
std::vector<AxisTagSize> axes(std::initializer_list<std::uint64_t> sizes, const char* prefix) {
  std::vector<AxisTagSize> out;
  int k = 0;
  for (const auto s : sizes)
    out.push_back(AxisTagSize{AxisTag::label_owned(fmt::format("{}{}", prefix, k++)), s});
  return out;
}

// The three prefixes keep partition, in-slice and tail axes from sharing a tag. The product of the
// sizes has to equal the number of values passed to the evaluator. The alignment sets the slice
// length: a tail of 16 aligned to 8 is two slices of 8.
BufferShape shape(std::initializer_list<std::uint64_t> partitioning,
                  std::initializer_list<std::uint64_t> in_slice,
                  std::initializer_list<std::uint64_t> tail, std::uint64_t alignment) {
  return BufferShape(axes(partitioning, "p"), axes(in_slice, "s"), axes(tail, "t"), alignment);
}

Values ints(std::initializer_list<std::int32_t> v) {
  Values out;
  for (const auto x : v) out.push_back(PassValue::from_i32(x));
  return out;
}
Values floats(const std::vector<float>& v) {
  Values out;
  for (const auto x : v) out.push_back(PassValue::from_f32(x));
  return out;
}

// Selects values by listed branch ids and leaves valid_branch_ids at its default; on_set below
// does the reverse. A value whose id is not listed passes through an element-wise node unchanged.
Branch on(std::vector<std::uint64_t> ids, std::optional<RhsValue> operand = {},
          std::optional<PassValue> operand2 = {}) {
  Branch b;
  for (const auto id : ids) b.valid_ids.push_back(BranchId{id});
  b.operand = std::move(operand);
  b.operand2 = operand2;
  return b;
}
Branch on_set(ValidBranchIds set, std::optional<RhsValue> operand = {}) {
  Branch b;
  b.valid_branch_ids = std::move(set);
  b.operand = std::move(operand);
  return b;
}

RhsValue constant(PassValue v) {
  return RhsValue::Const{v};
}
RhsValue load(RhsId id, Tile tile) {
  return RhsValue::Load{std::move(id), tile, {}};
}

// Leaving out the ALU id matters: an element-wise node without one keeps the full slice, while the
// same node on a floating-point ALU id keeps half of it.
PassNode node(PassOp op, std::vector<Branch> branches = {}, std::optional<std::uint64_t> alu = {}) {
  PassNode n;
  if (alu) n.alu_id = AluId{*alu};
  n.pass_op = std::move(op);
  n.branches = std::move(branches);
  return n;
}
// Position {0, 1} puts the stream value on the left and the branch operand on the right. With an
// empty branch list the node changes nothing, which the accumulator passes below use for their
// first node.
PassNode binary(BinaryOp op, std::vector<Branch> branches) {
  return node(PassOp::Binary{op, {0, 1}, false}, std::move(branches));
}

Pass pass(std::vector<PassNode> nodes) {
  Pass p;
  p.nodes = std::move(nodes);
  return p;
}

// Order is part of the meaning, since the first matching declaration gives a value its branch.
// With {1: >= 0} ahead of {0: True}, the value 3 satisfies both and becomes branch 1, while -2
// falls through to branch 0.
BranchDecls decls(std::initializer_list<std::pair<std::uint64_t, InputCmp>> list) {
  BranchDecls d;
  for (const auto& [id, cmp] : list) d.decls.push_back(BranchDecl{BranchId{id}, cmp});
  return d;
}
const BranchDecls kAllZero = decls({{0, InputCmp::True{}}});

// The inputs count creates one allocation type per input and has to match the number of value
// lists given to run, or evaluation stops with a length error.
PassOps program(std::vector<Pass> passes, std::size_t inputs = 1, BranchDecls d = kAllZero) {
  PassOps p;
  p.branches = std::move(d);
  p.input_alloc_types.assign(inputs, RhsAllocType::Auto{});
  p.passes = std::move(passes);
  return p;
}

npu_utils::Result<Values> run(const PassOps& ops, std::vector<Values> inputs,
                              std::vector<BufferShape> shapes) {
  return evaluate(ops, std::move(inputs), shapes);
}

// A success turns into a fixed text, so a test that expects an error fails with a readable
// difference rather than by reading an error that is not there.
std::string error_of(const npu_utils::Result<Values>& r) {
  return r ? std::string("(no error)") : r.error().to_string();
}

// 3 and 5 are branch 1 and gain 10; -2 is branch 0, which the node does not list, and stays as it
// is.
TEST_F(PassEval, DeclarationsNumberTheFirstInputAndDropUnmatchedValues) {
  const auto d =
      decls({{1, InputCmp::GreaterOrEqual{PassValue::from_i32(0)}}, {0, InputCmp::True{}}});
  const auto add10 = program(
      {pass({binary(BinaryOp::AddFxp, {on({1}, constant(PassValue::from_i32(10)))})})}, 1, d);
  EXPECT_EQ(run(add10, {ints({3, -2, 5})}, {shape({}, {}, {3}, 1)}).value(), ints({13, -2, 15}));
  // Without the catch-all declaration -2 matches nothing and is dropped, leaving two values for a
  // shape of three.
  const auto only_ge =
      program({pass({binary(BinaryOp::AddFxp, {on({1}, constant(PassValue::from_i32(10)))})})}, 1,
              decls({{1, InputCmp::GreaterOrEqual{PassValue::from_i32(0)}}}));
  EXPECT_EQ(error_of(run(only_ge, {ints({3, -2, 5})}, {shape({}, {}, {3}, 1)})),
            "invalid input length(2 != 3)");
}

TEST_F(PassEval, CountedBranchesAlternateByGroup) {
  // The input declarations put the whole stream in branch 0, so the additions of 100 can come only
  // from the numbering by position. Groups of 2 alternate: positions 0-1 are branch 0, 2-3 branch
  // 1, 4-5 branch 0 again.
  Pass p = pass({binary(BinaryOp::AddFxp, {on({1}, constant(PassValue::from_i32(100)))})});
  p.branch_by_position = BranchByPosition::WithCount{2};
  EXPECT_EQ(run(program({p}), {ints({0, 1, 2, 3, 4, 5, 6, 7})}, {shape({}, {}, {8}, 8)}).value(),
            ints({0, 1, 102, 103, 4, 5, 106, 107}));
  // A group size of zero has to be reported before it is used as a divisor.
  p.branch_by_position = BranchByPosition::WithCount{0};
  EXPECT_EQ(error_of(run(program({p}), {ints({0, 1})}, {shape({}, {}, {2}, 2)})),
            "zero group size");
}

TEST_F(PassEval, ACacheReadBeforeItsWriteRunsThePassAgain) {
  // Branch 1 adds the cached value of its branch-0 neighbour; the cache is
  // written by the pass's last node.
  const auto d =
      decls({{1, InputCmp::GreaterOrEqual{PassValue::from_i32(0)}}, {0, InputCmp::True{}}});
  // Read by branch 1 but filled from branch 0. The input 1, -1, 2, -3 has ids 1, 0, 1, 0, and each
  // positive value takes the negative one after it: 1 + -1 = 0 and 2 + -3 = -1.
  Branch late = on({1}, RhsValue::Cached{ValidBranchIds::ValidBranch{{BranchId{0}}}});
  const auto with_write = program(
      {pass({binary(BinaryOp::AddFxp, {late}), node(PassOp::WriteCache{RhsAllocType::Auto{}})})}, 1,
      d);
  EXPECT_EQ(run(with_write, {ints({1, -1, 2, -3})}, {shape({}, {}, {4}, 4)}).value(),
            ints({0, -1, -1, -3}));
  // With no node that writes the cache, running the pass again cannot supply the operand, so the
  // evaluator must give up with an error instead of repeating.
  const auto without = program({pass({binary(BinaryOp::AddFxp, {late})})}, 1, d);
  EXPECT_EQ(error_of(run(without, {ints({1, -1, 2, -3})}, {shape({}, {}, {4}, 4)})),
            "calculation failed to complete with calculated cache");
}

TEST_F(PassEval, TiledLoadsRereadChunks) {
  Values stored;
  for (int i = 0; i < 16; ++i) stored.push_back(PassValue::from_i32(i));
  const RhsId second = RhsId::Input{InputId{1}, RhsAllocType::Auto{}};
  // The tile is chunk length 4, multiplier 2, stride 2: a chunk of four is read twice, then the
  // read moves on by two chunks. Chunk 0-3 comes out twice, 4-7 is skipped, and 8-11 comes out
  // twice. The first input is zero, so the sums show the loaded values themselves.
  const auto ops =
      program({pass({binary(BinaryOp::AddFxp, {on({0}, load(second, Tile{4, 2, 2}))})})}, 2);
  EXPECT_EQ(run(ops, {Values(16, PassValue::from_i32(0)), stored},
                {shape({}, {}, {16}, 8), shape({}, {}, {16}, 8)})
                .value(),
            ints({0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11}));
  // A load has to supply exactly one operand per stream value. Here 16 * 2 / 2 = 16 operands meet
  // a stream of 12.
  EXPECT_EQ(error_of(run(ops, {Values(12, PassValue::from_i32(0)), stored},
                         {shape({}, {}, {12}, 4), shape({}, {}, {16}, 8)})),
            "self.env.len(12) == pass_v.po_evals().len(16) * multiplier(2) / stride(2)");
  // The program has a single pass, so a load from pass 7 has no source. The error is expected to
  // name the operand that was asked for.
  const auto missing = program(
      {pass({binary(BinaryOp::AddFxp, {on({0}, load(RhsId::Pass{PassId{7}}, Tile{4, 1, 1}))})})});
  EXPECT_EQ(error_of(run(missing, {Values(4, PassValue::from_i32(0))}, {shape({}, {}, {4}, 4)})),
            "rhs(" + to_string(RhsId::Pass{PassId{7}}) + ") not found");
}

TEST_F(PassEval, ElementNodesCheckTheirPositionsAndKinds) {
  const auto in = floats({1.0f, 2.0f, -3.0f, 0.5f});
  const auto s = shape({}, {}, {4}, 4);
  // A position entry picks the argument: 0 is the stream value, 1 the first operand (0.0), 2 the
  // second operand (3.0). With {0, 2, 0} the value 2 gives 2 * 3 + 2 = 8, so repeating index 0 is
  // allowed.
  auto fma_with = [&](std::vector<std::uint64_t> position) {
    return program(
        {pass({node(PassOp::Ternary{TernaryOp::FmaF, std::move(position)},
                    {on({0}, constant(PassValue::from_f32(0.0f)), PassValue::from_f32(3.0f))})})});
  };
  EXPECT_EQ(error_of(run(fma_with({1, 1, 0}), {in}, {s})), "invalid position [1, 1, 0]");
  // fma(x, c, x) = 4x.
  EXPECT_EQ(run(fma_with({0, 2, 0}), {in}, {s}).value(), floats({4.0f, 8.0f, -12.0f, 2.0f}));
  EXPECT_EQ(error_of(run(fma_with({0, 2}), {in}, {s})), "position.len(2) == 3");
  // The position list must be as long as the operation's argument count, so a valid ternary list
  // is refused on a binary node.
  const auto three = program({pass({node(PassOp::Binary{BinaryOp::AddF, {0, 1, 0}, false},
                                         {on({0}, constant(PassValue::from_f32(1)))})})});
  EXPECT_EQ(error_of(run(three, {in}, {s})), "position.len(3) == 2");
  // Reversed positions compute operand minus stream, 1 - x: the inputs 1, 2, -3, 0.5 give 0, -1,
  // 4, 0.5.
  const auto swapped = program({pass({node(PassOp::Binary{BinaryOp::SubF, {1, 0}, false},
                                           {on({0}, constant(PassValue::from_f32(1.0f)))})})});
  EXPECT_EQ(run(swapped, {in}, {s}).value(), floats({0.0f, -1.0f, 4.0f, 0.5f}));
  // A bitmap selects nothing on an element-wise node. Even with its low eight bits set no value
  // gains 1, and no error is raised.
  const auto bitmap =
      program({pass({binary(BinaryOp::AddF, {on_set(ValidBranchIds::ValidBitmap{0xFF},
                                                    constant(PassValue::from_f32(1)))})})});
  EXPECT_EQ(run(bitmap, {in}, {s}).value(), in);
  // Operand kinds are not converted implicitly: an integer constant on a float operation is an
  // error, even though the number 1 exists in both kinds.
  const auto mixed =
      program({pass({binary(BinaryOp::AddF, {on({0}, constant(PassValue::from_i32(1)))})})});
  EXPECT_EQ(error_of(run(mixed, {in}, {s})), "cannot convert PoI32 to f32");
  const auto fxp = program({pass({node(PassOp::FxpToFp{3})})});
  EXPECT_EQ(error_of(run(fxp, {in}, {s})), "not a fxp");
  const auto wide = program({pass({node(PassOp::FpToFxp{32})})});
  EXPECT_EQ(error_of(run(wide, {in}, {s})), "fixed-point integer width 32 is not below 32");
  // A write to the VRF has to be the last node of its pass; one more node behind it makes the
  // program invalid.
  const auto vrf_first =
      program({pass({node(PassOp::WriteVrf{}), node(PassOp::Unary{UnaryOp::NegF}, {on({0})})})});
  EXPECT_EQ(error_of(run(vrf_first, {in}, {s})),
            "pass_end(Vrf) == PassEnd::Sram || is_last_node(false)");
  const auto bad_alu = program({pass({node(PassOp::Unary{UnaryOp::NegF}, {on({0})}, 31)})});
  EXPECT_EQ(error_of(run(bad_alu, {in}, {s})), "31 is not alu id");
}

TEST_F(PassEval, FloatUnitsTakeHalfOfEachFullAccess) {
  // Alignment 8 on a floating-point ALU (FpFpu): cells 4-7 of each 8 drop.
  std::vector<float> x;
  for (int i = 0; i < 16; ++i) x.push_back(static_cast<float>(i));
  // Of 16 inputs in slices of 8, cells 0-3 and 8-11 survive, so the output has 8 values and not 16
  // with zeros in the gaps.
  const auto ops = program({pass({node(PassOp::Unary{UnaryOp::NegF}, {on({0})}, 11)})});
  EXPECT_EQ(run(ops, {floats(x)}, {shape({}, {}, {16}, 8)}).value(),
            floats({-0.0f, -1.0f, -2.0f, -3.0f, -8.0f, -9.0f, -10.0f, -11.0f}));
}

TEST_F(PassEval, FilterSplitAndConcatEdgeTable) {
  const auto s4 = shape({}, {}, {4}, 4);
  // Values of 10 or more are branch 1, so in 1, 11, 2, 12 the filter on branch 1 selects 11 and
  // 12.
  const auto d =
      decls({{1, InputCmp::GreaterOrEqual{PassValue::from_i32(10)}}, {0, InputCmp::True{}}});
  // The reduce flag decides the output length. Without it the selected values move to the front
  // and zeros fill the slice, 11 12 0 0; with it the stream shrinks to 11 12.
  auto filter = [&](bool reduce, std::vector<Branch> branches) {
    return program({pass({node(PassOp::Filter{reduce, {}}, std::move(branches))})}, 1, d);
  };
  EXPECT_EQ(run(filter(false, {on({1})}), {ints({1, 11, 2, 12})}, {s4}).value(),
            ints({11, 12, 0, 0}));
  EXPECT_EQ(run(filter(true, {on({1})}), {ints({1, 11, 2, 12})}, {s4}).value(), ints({11, 12}));
  // An empty branch list means no filtering; it does not mean that nothing is selected.
  EXPECT_EQ(run(filter(true, {}), {ints({1, 11, 2, 12})}, {s4}).value(), ints({1, 11, 2, 12}));
  // Bit k mod A of the bitmap picks position k of a slice.
  EXPECT_EQ(
      run(filter(true, {on_set(ValidBranchIds::ValidBitmap{5})}),
          {ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})}, {shape({}, {}, {16}, 8)})
          .value(),
      ints({0, 2, 8, 10}));

  Values c;
  for (int i = 0; i < 16; ++i) c.push_back(PassValue::from_i32(100 + i));
  // Each half slice of 4 becomes a full slice of its own with zeros behind it, so 8 values grow to
  // 16.
  const auto split = program({pass({node(PassOp::Split{ConcatMode::Buffering})})});
  EXPECT_EQ(run(split, {Values(c.begin(), c.begin() + 8)}, {shape({}, {}, {8}, 8)}).value(),
            ints({100, 101, 102, 103, 0, 0, 0, 0, 104, 105, 106, 107, 0, 0, 0, 0}));
  // Keeps the first half of a slice and puts zeros in the second. 104-107 and 112-115 are
  // therefore lost, and the length stays at 16.
  const auto concat = program({pass({node(PassOp::Concat{ConcatMode::Buffering})})});
  EXPECT_EQ(run(concat, {c}, {shape({}, {}, {16}, 8)}).value(),
            ints({100, 101, 102, 103, 0, 0, 0, 0, 108, 109, 110, 111, 0, 0, 0, 0}));
  // Bypass widens to the full access and depends on the input alignment: slices of 4 are padded
  // with zeros to 8, while slices already 8 long go through unchanged.
  const auto bypass = program({pass({node(PassOp::Concat{ConcatMode::Bypass})})}, 1, d);
  const auto ids = run(bypass, {ints({1, 2, 3, 4, 15, 16, 17, 18})}, {shape({}, {}, {8}, 4)});
  EXPECT_EQ(ids.value(), ints({1, 2, 3, 4, 0, 0, 0, 0, 15, 16, 17, 18, 0, 0, 0, 0}));
  EXPECT_EQ(run(bypass, {ints({1, 2, 3, 4, 5, 6, 7, 8})}, {shape({}, {}, {8}, 8)}).value(),
            ints({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PassEval, GlobalReductionsFoldSlicesAndParkGroups) {
  // Partitions [2], in-slice [2], tail [4]: slices of 8 cells.
  const auto s = shape({2}, {2}, {4}, 4);
  std::vector<float> x;
  // Multiplying by 7 modulo 16 visits 16 distinct values, so no pair ties and the larger value
  // comes from either half: cell 1 compares -1 with 7, cell 4 compares 4 with -4.
  for (int i = 0; i < 16; ++i) x.push_back(static_cast<float>((i * 7) % 16) - 8.0f);
  // A reduction by 2 folds cell i with cell i + 8. Without broadcast one slice of 8 remains; with
  // it the result is written back to both slices, keeping the input length.
  auto reduce = [&](bool broadcast) {
    return program(
        {pass({node(PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceMaxF, 2, broadcast})})});
  };
  std::vector<float> max8;
  for (int i = 0; i < 8; ++i) max8.push_back(std::max(x[i], x[i + 8]));
  EXPECT_EQ(run(reduce(false), {floats(x)}, {s}).value(), floats(max8));
  std::vector<float> twice = max8;
  twice.insert(twice.end(), max8.begin(), max8.end());
  EXPECT_EQ(run(reduce(true), {floats(x)}, {s}).value(), floats(twice));

  // The first reduction parks its results for group 1; the second keeps
  // them where the parked id is 1 and takes its own elsewhere.
  const auto d =
      decls({{1, InputCmp::GreaterOrEqual{PassValue::from_i32(10)}}, {0, InputCmp::True{}}});
  // Odd and even values have the same branch pattern in both slices, as folded cells require. Cell
  // 0 is branch 0 and takes the minimum of 1 and 2. Cell 1 is branch 1 and keeps the parked
  // maximum 12, not the minimum 11.
  const Values in = ints({1, 12, 3, 14, 5, 16, 7, 18, 2, 11, 4, 13, 6, 15, 8, 17});
  const auto parked =
      program({pass({node(PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceMaxI, 2, true},
                          {on_set(ValidBranchIds::ValidGroup{GroupId{1}})}),
                     node(PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceMinI, 2, true})})},
              1, d);
  // Max parked: [2,12,4,14,6,16,8,18] x2; min over the unchanged stream.
  EXPECT_EQ(run(parked, {in}, {s}).value(),
            ints({1, 12, 3, 14, 5, 16, 7, 18, 1, 12, 3, 14, 5, 16, 7, 18}));
  // Exchanging 11 and 2 makes cell 0 pair the value 1 (branch 0) with 11 (branch 1). Cells of
  // different branches may not be folded together, even though their maximum would be well
  // defined.
  const Values swapped = ints({1, 12, 3, 14, 5, 16, 7, 18, 11, 2, 4, 13, 6, 15, 8, 17});
  const auto ids_differ = program(
      {pass({node(PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceMaxI, 2, false})})}, 1, d);
  EXPECT_EQ(error_of(run(ids_differ, {swapped}, {s})), "id0 (0) != id1 (1)");
}

// The outer size is the length of a run and the inner size is the sub-chunk folded lane by lane
// within it. A list of several operations yields one accumulator row per operation.
PassNode local_reduce(std::vector<LocalReduceOp> ops, std::uint64_t outer, std::uint64_t inner,
                      bool store = false, StoreMode mode = StoreMode::Blocking) {
  return node(PassOp::LocalReduce{std::move(ops), outer, inner, store, mode});
}

TEST_F(PassEval, LocalReductionsRunAndFoldLanes) {
  const auto s = shape({}, {}, {4}, 4);
  // Runs of 2 reduce (1, 5) to 5 and (3, 2) to 3. The two cells left over in the slice hold the
  // identity of the maximum.
  const auto runs = program({pass({local_reduce({LocalReduceOp::LocalReduceMaxI}, 2, 1)})});
  EXPECT_EQ(run(runs, {ints({1, 5, 3, 2})}, {s}).value(), ints({5, 3, kMin, kMin}));
  // Sub-chunks of 2 fold lane by lane; the fill zeros take part.
  const auto lanes = program({pass({local_reduce({LocalReduceOp::LocalReduceMaxI}, 4, 2)})});
  EXPECT_EQ(run(lanes, {ints({1, 5, 3, 2})}, {s}).value(), ints({3, 5, 0, 0}));
  // Lane 0 adds kMax and 1 and has to stay at kMax instead of wrapping; lane 1 gives 5 + 2 = 7.
  const auto sat = program({pass({local_reduce({LocalReduceOp::LocalReduceAddFxpSat}, 4, 2)})});
  EXPECT_EQ(run(sat, {ints({kMax, 5, 1, 2})}, {s}).value(), ints({kMax, 7, 0, 0}));
  // The inner stride divides the run into sub-chunks, so zero must be reported as an error.
  const auto zero = program({pass({local_reduce({LocalReduceOp::LocalReduceMaxI}, 4, 0)})});
  EXPECT_EQ(error_of(run(zero, {ints({1, 5, 3, 2})}, {s})), "zero reduction inner stride");
}

TEST_F(PassEval, StoredAccumulatorRowsFeedALaterPass) {
  const auto s = shape({}, {}, {4}, 4);
  // The branchless first node leaves the accumulator values alone, and the second adds 1, which
  // shows that the rows really travelled through this pass.
  Pass reader = pass({binary(BinaryOp::AddFxp, {}),
                      binary(BinaryOp::AddFxpSat, {on({0}, constant(PassValue::from_i32(1)))})});
  reader.vacc_input_info = VAccInputInfo{0, 0, 2, false};
  // The two operations store the rows 5, kMin, kMin, kMin and 1, kMax, kMax, kMax. The reader gets
  // both, so 4 inputs become 8 outputs. The saturating add keeps kMax + 1 at kMax, while kMin + 1
  // is an ordinary sum.
  const auto blocking =
      program({pass({local_reduce({LocalReduceOp::LocalReduceMaxI, LocalReduceOp::LocalReduceMinI},
                                  4, 1, true)}),
               reader});
  EXPECT_EQ(run(blocking, {ints({1, 5, 3, 2})}, {s}).value(),
            ints({6, kMin + 1, kMin + 1, kMin + 1, 2, kMax, kMax, kMax}));
  // Snoop stores the rows and lets the stream go on unchanged.
  const auto snoop = program(
      {pass({local_reduce({LocalReduceOp::LocalReduceMaxI}, 4, 1, true, StoreMode::Snoop)})});
  EXPECT_EQ(run(snoop, {ints({1, 5, 3, 2})}, {s}).value(), ints({1, 5, 3, 2}));
  // Broadcast reads give each group of inner_limit values its first value.
  reader.vacc_input_info->broadcast_read = true;
  // The stored row is 5, 3, kMin, kMin. Read in groups of 2 it becomes 5, 5, kMin, kMin, so the 3
  // does not appear in the result.
  const auto broadcast =
      program({pass({local_reduce({LocalReduceOp::LocalReduceMaxI}, 2, 1, true)}), reader});
  EXPECT_EQ(run(broadcast, {ints({1, 5, 3, 2})}, {s}).value(), ints({6, 6, kMin + 1, kMin + 1}));
}

TEST_F(PassEval, StartUpErrors) {
  // The program has no passes, so the errors that follow come from the checks made on inputs and
  // allocation types before any node runs.
  const auto ops = program({});
  EXPECT_EQ(error_of(evaluate(ops, {}, {})), "at least one input required");
  PassOps no_alloc = ops;
  no_alloc.input_alloc_types.clear();
  EXPECT_EQ(error_of(run(no_alloc, {ints({1})}, {shape({}, {}, {1}, 1)})),
            "at least one input_alloc_type required");
  EXPECT_EQ(
      error_of(run(ops, {ints({1}), ints({2})}, {shape({}, {}, {1}, 1), shape({}, {}, {1}, 1)})),
      "inputs and input allocation types of unequal length (2 != 1)");
  Pass custom = pass({});
  custom.custom_input = RhsId::Pass{PassId{3}};
  EXPECT_EQ(error_of(run(program({custom}), {ints({1})}, {shape({}, {}, {1}, 1)})),
            "custom input(" + to_string(RhsId{RhsId::Pass{PassId{3}}}) + ") not found");
  // Input 0 exists and input 1 does not; the message has to name the missing half of the pair.
  custom.custom_input = RhsId::Interleaved{InputId{0}, InputId{1}, 2};
  EXPECT_EQ(error_of(run(program({custom}), {ints({1})}, {shape({}, {}, {1}, 1)})),
            "rhs (" + to_string(InputId{1}) + ") not found");
}

// Covers widths that turn a lane count or a half width into zero, which must come back as errors
// and not as a division by zero. The altered chip is installed inside the child, so it does not
// reach the other tests in this process.
TEST(PassEvalChip, AccessWidthsWithoutALaneAreErrors) {
  Values counting;
  for (int i = 0; i < 16; ++i) counting.push_back(PassValue::from_i32(i));
  const auto filter =
      program({pass({node(PassOp::Filter{true, {}}, {on_set(ValidBranchIds::ValidBitmap{5})})})});
  const auto negate = program({pass({node(PassOp::Unary{UnaryOp::NegF}, {on({0})}, 11)})});
  const auto bypass = program({pass({node(PassOp::Concat{ConcatMode::Bypass})})});
  // Holds the program by reference, so the programs above have to outlive the table.
  struct Row {
    std::uint32_t width;
    const PassOps& ops;
    Values input;
    BufferShape shape;
    std::string expected;
  };
  // The first row is the control with the normal width: bitmap 5 has bits 0 and 2 set, which picks
  // 0, 2 from the first slice and 8, 10 from the second. Width 1 fails later than width 0, because
  // the full access is valid but its half, 1 / 2, is zero in integer arithmetic.
  const Row rows[] = {
      {8, filter, counting, shape({}, {}, {16}, 8), "0 2 8 10"},
      {0, filter, counting, shape({}, {}, {16}, 8), "zero lane count"},
      {0, negate, floats({1.0f, 2.0f}), shape({}, {}, {2}, 0), "zero access width"},
      {1, bypass, counting, shape({}, {}, {16}, 0), "zero half access width"},
  };
  for (const Row& row : rows) {
    const std::string got = npu_utils::testing::run_in_child([&] {
      npu_config::Config chip = *npu_config::Config::from_name("corvanta");
      // Has to be changed before the scope below installs the configuration.
      chip.ve_max_access_width = row.width;
      const npu_config::ScopedGlobalConfig scope(chip);
      const auto r = run(row.ops, {row.input}, {row.shape});
      // The child reports back through one string, either the error text or the joined values, so
      // both kinds of row share a single comparison.
      if (!r) return r.error().to_string();
      std::vector<std::string> values;
      for (const PassValue& v : *r)
        values.push_back(v.to_i32() ? std::to_string(*v.to_i32()) : std::string("f"));
      return fmt::format("{}", fmt::join(values, " "));
    });
    EXPECT_EQ(got, row.expected) << "width " << row.width;
  }
}

TEST_F(PassEval, InterleavedInputsAlternateChunks) {
  // The pass has no nodes, so its output is the interleaved stream itself: two values from input
  // 0, two from input 1, and so on. The output is as long as both inputs together.
  Pass p = pass({});
  p.custom_input = RhsId::Interleaved{InputId{0}, InputId{1}, 2};
  EXPECT_EQ(run(program({p}, 2), {ints({1, 2, 3, 4}), ints({5, 6, 7, 8})},
                {shape({}, {}, {4}, 4), shape({}, {}, {4}, 4)})
                .value(),
            ints({1, 2, 5, 6, 3, 4, 7, 8}));
}

// x - max, exp, sum, divide over rows of 16 (partitions of in-slice [4] x
// tail [4]), the max and the sum through two local reductions each.
PassOps softmax_rows() {
  // The total rows have 4 cells per partition with the result in the first. Chunk 1 repeated 16
  // times and moved by 4 spreads that cell over its row of 16. For 4 rows, 16 stored cells * 16 /
  // 4 = 64 operands, one per stream value.
  const Tile broadcast_first{1, 16, 4};
  // Folds a row of 16 in two stages. The partial pass folds four sub-chunks of 4 lane by lane into
  // 4 values, and the total pass folds those into one. The total reads the stored row of the pass
  // before it, so the two must stay next to each other and in this order.
  auto reduce_pair = [](LocalReduceOp op, RhsId source) {
    Pass partial = pass({local_reduce({op}, 16, 4, true)});
    partial.custom_input = std::move(source);
    Pass total = pass({binary(BinaryOp::AddFxp, {}), local_reduce({op}, 4, 1, true)});
    total.vacc_input_info = VAccInputInfo{0, 0, 1, false};
    return std::pair{partial, total};
  };
  auto [max_partial, max_total] =
      reduce_pair(LocalReduceOp::LocalReduceMaxF, RhsId::Input{InputId{0}, RhsAllocType::Auto{}});
  // Subtracting the row maximum first makes the exponents zero or negative, so the exponentials
  // stay at or below 1 and cannot overflow.
  Pass exps = pass(
      {binary(BinaryOp::SubF, {on({0}, load(RhsId::VAcc{PassId{1}, RowId{0}}, broadcast_first))}),
       node(PassOp::Unary{UnaryOp::Exp}, {on({0})})});
  // The pass before this one leaves a reduced stream, so the original values have to be fetched
  // from the input again.
  exps.custom_input = RhsId::Input{InputId{0}, RhsAllocType::Auto{}};
  auto [sum_partial, sum_total] =
      reduce_pair(LocalReduceOp::LocalReduceAddF, RhsId::Pass{PassId{2}});
  Pass divide = pass(
      {binary(BinaryOp::DivF, {on({0}, load(RhsId::VAcc{PassId{4}, RowId{0}}, broadcast_first))})});
  // Both the sum and this division start from the exponentials of pass 2; by now the running
  // stream holds the sums.
  divide.custom_input = RhsId::Pass{PassId{2}};
  // The pass ids used above are positions in this list: 0 and 1 are the maximum, 2 the
  // exponentials, 3 and 4 the sum, 5 the division. Inserting or moving a pass means renumbering
  // the loads and custom inputs.
  return program({max_partial, max_total, exps, sum_partial, sum_total, divide});
}

// Comparing bit patterns is stricter than comparing floats: it tells -0 from 0 and lets a NaN
// equal the same NaN.
std::uint32_t bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

TEST_F(PassEval, SoftmaxRowsMatchADirectLoopOverTheUnitModels) {
  constexpr int kRows = 4;  // partitions count at powers of two
  std::vector<float> x;
  // Gives values of both signs between -6 and 6 that vary within a row and between rows, so using
  // the maximum or sum of the wrong row would show.
  for (int i = 0; i < 16 * kRows; ++i) x.push_back(std::sin(static_cast<float>(i) * 1.7f) * 6.0f);
  const auto got = run(softmax_rows(), {floats(x)}, {shape({kRows}, {4}, {4}, 4)});
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  ASSERT_EQ(got->size(), x.size());
  std::vector<float> want(x.size());
  // The reference takes the architecture kind of the installed chip, so both sides use the same
  // unit models and the results can be required to agree bit for bit.
  reference::softmax_rows_direct(x, want, npu_alu::current_architecture_kind());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(bits((*got)[i].to_f32().value()), bits(want[i])) << i / 16 << " " << i % 16;
  }
}

// Calls large enough for the evaluator to keep their buffers for the next
// call on the thread: each result is that of its own inputs.
TEST_F(PassEval, LargeCallsInARowKeepNothingOfEachOther) {
  const std::size_t n = std::size_t{1} << 18;
  const auto ops =
      program({pass({binary(BinaryOp::MulF, {on({0}, constant(PassValue::from_f32(3.0f)))}),
                     binary(BinaryOp::AddF, {on({0}, constant(PassValue::from_f32(1.0f)))})})});
  for (int call = 0; call < 3; ++call) {
    std::vector<float> x(n);
    // The factor call + 3 changes the data from call to call: cell 1 is -497, then -496, then
    // -495, so a leftover buffer would be noticed. The values are small whole numbers, which keeps
    // x * 3 + 1 exact in float and allows an equality check.
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>((i * (call + 3)) % 1000) - 500.0f;
    const auto got = run(ops, {floats(x)}, {shape({}, {}, {n}, 8)});
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), n);
    // Samples the output to keep the loop short. 997 leaves remainder 5 when divided by 8, so the
    // samples move through all eight positions of a slice.
    for (std::size_t i = 0; i < n; i += 997) {
      EXPECT_EQ((*got)[i], PassValue::from_f32(x[i] * 3.0f + 1.0f)) << call << " " << i;
    }
  }
}

TEST_F(PassEval, FixedPointRescaleMatchesWideArithmetic) {
  // round(x * m / 2^31), then a rounding shift right by 3, then a zero point.
  const std::int32_t m = 1518500250;  // 0.7071 in Q31
  // One node per stage of the formula. The shifted values stay below about 1.9e8 in magnitude, so
  // the saturating add does not clip here and the plain subtraction in the check is a fair match.
  const auto ops = program(
      {pass({binary(BinaryOp::MulFxp, {on({0}, constant(PassValue::from_i32(m)))}),
             binary(BinaryOp::ArithRightShiftRound, {on({0}, constant(PassValue::from_i32(3)))}),
             binary(BinaryOp::AddFxpSat, {on({0}, constant(PassValue::from_i32(-7)))})})});
  Values in;
  // Covers zero, both signs of the same magnitude and the two ends of the range, where the
  // rounding rules for negative values and the width of the product matter.
  std::vector<std::int32_t> xs = {0, 1, -1, 12345, -12345, kMax, kMin, 1 << 20, -(1 << 20), 99};
  for (const auto x : xs) in.push_back(PassValue::from_i32(x));
  const auto got = run(ops, {in}, {shape({}, {}, {10}, 1)}).value();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // The product needs 64 bits: kMin * m is about -3.3e18, which still fits. Adding 2^30 before
    // the shift rounds to nearest. For x = 99 the exact product is 70.004, so q = 70.
    const std::int64_t q = (std::int64_t{xs[i]} * m + (std::int64_t{1} << 30)) >> 31;
    // Rounds ties away from zero by shifting the magnitude: q = 4 gives 1 and q = -4 gives -1,
    // where a plain shift of -4 + 4 would give 0. For q = 70, (70 + 4) >> 3 = 9, and the zero
    // point makes it 2.
    const std::int64_t shifted = q >= 0 ? (q + 4) >> 3 : -((-q + 4) >> 3);
    EXPECT_EQ(got[i], PassValue::from_i32(static_cast<std::int32_t>(shifted - 7))) << xs[i];
  }
}

TEST_F(PassEval, NodeShapesEdgeTable) {
  const std::uint64_t A = 8, H = 4;
  // Asks for the shape of a lone node without evaluating values; the branch list is left empty.
  auto out = [](const PassOp& op, const BufferShape& s, std::optional<std::uint64_t> alu = {}) {
    return output_shape(node(op, {}, alu), s);
  };
  const auto t32 = shape({}, {}, {4 * A}, A);
  // A tail of 32 is cut into full accesses: 4 moves in-slice and 8 stays in the tail.
  const auto bypass = out(PassOp::Split{ConcatMode::Bypass}, t32).value();
  EXPECT_EQ(bypass.in_slice_shape().size(), 1u);
  EXPECT_EQ(bypass.in_slice_shape()[0].size, 4u);
  EXPECT_EQ(bypass.tail_volume(), A);
  // Buffering cuts once more, to 4 x 2 in-slice and a tail of 4. The alignment stays at 8, which
  // is the room for the zeros that evaluation puts behind each half.
  const auto buffering = out(PassOp::Split{ConcatMode::Buffering}, t32).value();
  ASSERT_EQ(buffering.in_slice_shape().size(), 2u);
  EXPECT_EQ(buffering.in_slice_shape()[1].size, 2u);
  EXPECT_EQ(buffering.tail_volume(), H);
  EXPECT_EQ(buffering.tail_shape_alignment(), A);
  EXPECT_EQ(out(PassOp::Concat{ConcatMode::Bypass}, shape({}, {}, {H}, H)).value(),
            shape({}, {}, {H}, A));
  // A tail of 3 in an alignment of 4 counts as reduced, and a buffering concat refuses it.
  EXPECT_EQ(out(PassOp::Concat{ConcatMode::Buffering}, shape({}, {2}, {3}, 4)).error().to_string(),
            "buffering concat on an input with reduced tail shape is not allowed");
  EXPECT_EQ(out(PassOp::Concat{ConcatMode::Buffering}, shape({}, {}, {A}, A)).value().tail_volume(),
            H);
  // A floating-point unit narrows the tail; size-1 in-slice axes go.
  const auto fp = out(PassOp::Unary{UnaryOp::Exp}, shape({}, {1, 3}, {A}, A), 12).value();
  EXPECT_EQ(fp.in_slice_shape().size(), 1u);
  EXPECT_EQ(fp.tail_volume(), H);
  EXPECT_EQ(fp.tail_shape_alignment(), H);
  // Reducing by 4 takes the volume above the tail from 2 * 2 * 4 * 8 = 128 to 32, which is left as
  // one partition axis of 4 and one in-slice axis of 8.
  const auto gr = out(PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 4, false},
                      shape({2, 2}, {4, 8}, {A}, A))
                      .value();
  ASSERT_EQ(gr.partitioning_shape().size(), 1u);
  EXPECT_EQ(gr.partitioning_shape()[0].size, 4u);
  ASSERT_EQ(gr.in_slice_shape().size(), 1u);
  EXPECT_EQ(gr.in_slice_shape()[0].size, 8u);
  // A reduction by 1 has nothing to fold and must return the shape untouched, without merging its
  // axes.
  const auto same = out(PassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 1, false},
                        shape({2, 2}, {4, 8}, {A}, A));
  EXPECT_EQ(same.value(), shape({2, 2}, {4, 8}, {A}, A));

  // The first number is the count of accumulator rows, which becomes an in-slice axis of 3. The
  // alignment drops to the half access even though the input was aligned to the full one.
  const auto rows = local_reduce_shape(shape({}, {}, {H}, A), 3, 1, 1).value();
  ASSERT_EQ(rows.in_slice_shape().size(), 1u);
  EXPECT_EQ(rows.in_slice_shape()[0].tag.label_text(), "acc_row");
  EXPECT_EQ(rows.in_slice_shape()[0].size, 3u);
  EXPECT_EQ(rows.tail_shape_alignment(), H);
  // A one-row accumulator axis survives the final steps.
  const auto one =
      out(PassOp::LocalReduce{{LocalReduceOp::LocalReduceMaxI}, 4, 1, true, StoreMode::Blocking},
          shape({}, {}, {H}, H))
          .value();
  // Other in-slice axes of size 1 are removed, as the floating-point case above shows; this one
  // has to stay so that later code can still find the row axis by its tag.
  ASSERT_EQ(one.in_slice_shape().size(), 1u);
  EXPECT_EQ(one.in_slice_shape()[0].tag.label_text(), "acc_row");
  EXPECT_EQ(one.tail_volume(), 1u);
}

// The accumulator-row axis is found by tag equality with the label tag:
// a label with a stride of the same text, or another text, is not it.
TEST(PassShapes, AccumulatorRowAxisByTag) {
  const AxisTag row = AxisTag::label("acc_row");
  const AxisTag strided = AxisTag::label_stride(npu_ir_common::AxisTagLabel::fixed("acc_row"), 2);
  const AxisTag other = AxisTag::label("acc_rows");
  struct Case {
    const char* name;
    std::vector<AxisTagSize> entries;
    std::optional<std::size_t> at;
  };
  // The search returns the first match, so with row axes at 0 and 2 the answer is 0. In "after a
  // strided label" the strided axis at 0 has the same text but is passed over for the real one at
  // 1.
  const std::vector<Case> cases = {
      {"second axis", {{AxisTag::label("H"), 4}, {row, 2}}, 1},
      {"first of two", {{row, 1}, {AxisTag::label("W"), 3}, {row, 5}}, 0},
      {"without it", {{AxisTag::label("H"), 4}, {AxisTag::none(), 2}}, std::nullopt},
      {"a strided label", {{strided, 4}, {other, 2}}, std::nullopt},
      {"after a strided label", {{strided, 4}, {row, 2}}, 1},
      {"no axes", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_acc_row_axis(c.entries), c.at) << c.name;
  }
  EXPECT_TRUE(is_acc_row(row));
  EXPECT_FALSE(is_acc_row(strided));
  EXPECT_FALSE(is_acc_row(AxisTag::none()));
}

TEST(PassShapes, LocalReductionWalkOnAWideChip) {
  npu_config::Config wide = *npu_config::Config::from_name("corvanta");
  // Must be set before the scope is opened. The wider half access lets a tail of 16 be reduced as
  // a single slice.
  wide.ve_max_access_width = 32;  // half width 16
  const npu_config::ScopedGlobalConfig chip(wide);
  const auto s = shape({}, {}, {16}, 16);
  // Runs of 8 with an inner stride of 2 split the tail of 16 into 2 runs, a folded axis of 1 and 2
  // lanes, so 4 values remain. The node form below has to reach the same volume.
  const auto strided = local_reduce_shape(s, 1, 8, 2).value();
  std::vector<std::uint64_t> tail;
  for (const auto& a : strided.tail_shape()) tail.push_back(a.size);
  EXPECT_EQ(tail, (std::vector<std::uint64_t>{2, 1, 2}));
  EXPECT_EQ(strided.in_slice_shape().back().tag.label_text(), "acc_row");
  EXPECT_EQ(output_shape(node(PassOp::LocalReduce{
                             {LocalReduceOp::LocalReduceMaxI}, 8, 2, true, StoreMode::Blocking}),
                         s)
                .value()
                .tail_volume(),
            4u);
  tail.clear();
  // Runs of 4 with stride 1 leave 4 runs and the folded axis; a stride of 1 adds no lane axis.
  for (const auto& a : local_reduce_shape(s, 1, 4, 1).value().tail_shape()) tail.push_back(a.size);
  EXPECT_EQ(tail, (std::vector<std::uint64_t>{4, 1}));
}

TEST(PassShapes, FloatNodesAndOperandUsers) {
  // Concat counts as a floating-point node without an ALU id. For the element-wise nodes the id
  // decides and not the operation: AddF without an id is not one, and Exp is one on 10 and 24 but
  // not on 6.
  EXPECT_TRUE(is_float_alu_node(node(PassOp::Concat{ConcatMode::Bypass})).value());
  EXPECT_FALSE(is_float_alu_node(binary(BinaryOp::AddF, {})).value());
  EXPECT_TRUE(is_float_alu_node(node(PassOp::Unary{UnaryOp::Exp}, {}, 10)).value());
  EXPECT_TRUE(is_float_alu_node(node(PassOp::Unary{UnaryOp::Exp}, {}, 24)).value());
  EXPECT_FALSE(is_float_alu_node(node(PassOp::Unary{UnaryOp::Exp}, {}, 6)).value());
  EXPECT_EQ(is_float_alu_node(node(PassOp::Unary{UnaryOp::Exp}, {}, 40)).error().message(),
            "40 is not alu id");
  const auto ops = softmax_rows();
  // Pairs an operand source with the indices of the passes that load it. The maximum stored by
  // pass 1 is loaded by pass 2 and the sum stored by pass 4 by pass 5, which makes two entries.
  const auto loads = load_users(ops);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].first, RhsId(RhsId::VAcc{PassId{1}, RowId{0}}));
  EXPECT_EQ(loads[0].second, std::vector<std::uint64_t>{2});
  // A source shared by several passes has one entry: input 0 feeds passes 0 and 2, and the output
  // of pass 2 feeds passes 3 and 5.
  const auto customs = custom_input_users(ops);
  ASSERT_EQ(customs.size(), 2u);
  EXPECT_EQ(customs[1].first, RhsId(RhsId::Pass{PassId{2}}));
  EXPECT_EQ(customs[1].second, (std::vector<std::uint64_t>{3, 5}));
}

TEST(PassText, PassesTableFollowsTheHeaderInTheAlternateForm) {
  // Four declared branches make the selection column four characters wide, so ids 0 and 2 print as
  // X_X_ and a node without a restriction as XXXX.
  auto d = decls(
      {{0, InputCmp::True{}}, {1, InputCmp::True{}}, {2, InputCmp::True{}}, {3, InputCmp::True{}}});
  // Positions {1, 0} print the operand first and the stream value as $0, giving AddF(3i, $0). The
  // filter's id 40 is not an ALU id, and printing has to show it as unknown instead of failing, so
  // that an invalid program can still be read.
  Pass first = pass({node(PassOp::Binary{BinaryOp::AddF, {1, 0}, false},
                          {on({0, 2}, constant(PassValue::from_i32(3)))}, 10),
                     node(PassOp::Filter{true, {}}, {on_set(ValidBranchIds::ValidBitmap{5})}, 40),
                     local_reduce({LocalReduceOp::LocalReduceMaxF}, 16, 4, true)});
  Pass second = pass({node(PassOp::WriteVrf{})});
  second.custom_input = RhsId::Pass{PassId{0}};
  const auto ops = program({first, second}, 1, d);
  const std::string plain = to_string(ops, false);
  EXPECT_EQ(plain.find("Pass 0"), std::string::npos);
  const std::string text = to_string(ops, true);
  // Finding the plain text at position 0 proves that the alternate form starts with it and adds
  // the table behind it.
  EXPECT_EQ(text.rfind(plain, 0), 0u);
  // The cells are searched for one by one, which leaves column widths and order free to change.
  for (const char* cell :
       {"Pass 0", "Pass 1", "PassId 0 Out", "FpFma", "AddF(3i, $0)", "X_X_", "unknown alu(40)",
        "Filter(reduce=true)", "Bitmap 0b101",
        "[LocalReduceMaxF](reduction=16/4,store=true,store_mode=Blocking)", "XXXX", "WriteVrf()"})
    EXPECT_NE(text.find(cell), std::string::npos) << cell << "\n" << text;
}

}  // namespace
}  // namespace npu_ir::vector_ops::eval_tests
