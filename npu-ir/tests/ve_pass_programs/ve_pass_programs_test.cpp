// Hand-written vector-engine passes against direct loops over the same unit
// models and against the same program run as a pass-ops program, and random
// passes that end in a stream or an error.
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>

#include <gtest/gtest.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_calculator.h"
#include "npu-ir/src/vector_ops/lane_ops.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/ve_pass_calculator/pass_test_support.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {
namespace {

using namespace pass_testing;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using vector_ops::BinaryOp;
using vector_ops::BranchId;

// ---- programs ----

// A fixed-point rescale: to Q8.24, times 3 with wrapping, back to floats.
TEST_F(Calc, FixedPointRescaleMatchesADirectLoop) {
  // The amplitude of 40 leaves room for the tripling: at most 120 in magnitude, which still fits a
  // signed 32-bit word with 24 fraction bits, whose range is -128 up to just under 128.
  std::vector<float> x(40);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i)) * 40.0f;
  // The two conversions carry no branches and are still expected to act on each element. Only the
  // multiply names a branch, id 0, and the loop below expects that to reach the whole stream as
  // well.
  const VePass p = pass({node(VePassOp::FpToFxp{8, ElementType::int32_unit_scale()}, {}),
                         binary(BinaryOp::MulFxp, {on({0}, constant(PassValue::from_i32(3)))}),
                         node(VePassOp::FxpToFp{8}, {})});
  const auto out = run(p, f32_stream(x));
  ASSERT_TRUE(out) << out.error().message();
  const auto got = floats_of(*out);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The expected value goes through the same three steps by hand, calling the scalar models one
    // element at a time. What is tested is thus how the pass strings the steps together, not the
    // arithmetic of the models.
    const std::int32_t q = npu_alu::f32_to_fixed_point(x[i], 8);
    const std::int32_t m = *vector_ops::evaluate_binary_i32(BinaryOp::MulFxp, q, 3);
    // Comparing bit patterns makes the match exact: it tells 0.0 from -0.0 and lets a NaN equal
    // itself, which a float comparison would not.
    EXPECT_EQ(bits(got[i]), bits(npu_alu::fixed_point_to_f32(m, 8))) << i;
  }
}

// The same element-wise program as a pass-ops program and as a pass.
TEST_F(Calc, AnElementWiseProgramGivesThePassOpsValues) {
  std::vector<float> x(32);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(static_cast<float>(i) * 0.7f) * 3.0f;
  // Position 0 is the running stream value, 1 the branch operand and 2 operand2. The first input
  // is 3.0: the multiply gives -4.5, Exp about 0.0111, and the last node 0.0111 * 0.25 + 1.0,
  // about 1.0028.
  const VePass ve =
      pass({binary(BinaryOp::MulF, {on({0}, constant(PassValue::from_f32(-1.5f)))}),
            node(VePassOp::Unary{vector_ops::UnaryOp::Exp}, {on({0})}),
            node(VePassOp::Ternary{vector_ops::TernaryOp::FmaF, {0, 1, 2}},
                 {on({0}, constant(PassValue::from_f32(0.25f)), PassValue::from_f32(1.0f))})});
  const auto got = run(ve, f32_stream(x));
  ASSERT_TRUE(got) << got.error().message();

  vector_ops::PassOps ops;
  // The True comparison puts every element in branch 0, so the single id that each node below
  // lists selects the whole stream, as on({0}) does in the pass above.
  ops.branches.decls.push_back(vector_ops::BranchDecl{BranchId{0}, vector_ops::InputCmp::True{}});
  ops.input_alloc_types.assign(1, vector_ops::RhsAllocType::Auto{});
  vector_ops::Pass one;
  // Builds a branch for id 0. Passing {} as the operand leaves it empty, which is how the Exp node
  // below is written.
  auto branch = [](std::optional<vector_ops::RhsValue> operand,
                   std::optional<PassValue> operand2 = {}) {
    vector_ops::Branch b;
    b.valid_ids.push_back(BranchId{0});
    b.operand = std::move(operand);
    b.operand2 = operand2;
    return b;
  };
  auto pnode = [](vector_ops::PassOp op, std::vector<vector_ops::Branch> b) {
    vector_ops::PassNode n;
    n.pass_op = std::move(op);
    n.branches = std::move(b);
    return n;
  };
  // Nodes, constants and operand positions must mirror the pass above one for one; a change to
  // either program has to be made in both.
  one.nodes = {pnode(vector_ops::PassOp::Binary{BinaryOp::MulF, {0, 1}, false},
                     {branch(vector_ops::RhsValue::Const{PassValue::from_f32(-1.5f)})}),
               pnode(vector_ops::PassOp::Unary{vector_ops::UnaryOp::Exp}, {branch({})}),
               pnode(vector_ops::PassOp::Ternary{vector_ops::TernaryOp::FmaF, {0, 1, 2}},
                     {branch(vector_ops::RhsValue::Const{PassValue::from_f32(0.25f)},
                             PassValue::from_f32(1.0f))})};
  ops.passes.push_back(one);
  std::vector<PassValue> in;
  for (const float v : x) in.push_back(PassValue::from_f32(v));
  const BufferShape shape({}, {}, {axis("w", x.size())}, 4);
  const auto want = vector_ops::evaluate(ops, {in}, std::vector<BufferShape>{shape});
  ASSERT_TRUE(want) << want.error().message();
  // The sizes are checked with a fatal assertion because the loop below indexes the result by the
  // input's length.
  ASSERT_EQ(want->size(), x.size());
  const auto g = floats_of(*got);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(bits(g[i]), bits(*(*want)[i].to_f32())) << i;
}

// The same random program run as a pass and as a one-pass pass-ops program:
// branch declarations over the stream, several branches per node, float and
// fixed-point arithmetic with every operand position the two accept,
// conversions between the kinds, and cache reads before and after their
// write. Both give the same words, or both fail.
TEST_F(Calc, RandomProgramsGiveThePassOpsValues) {
  // The fixed seed repeats the same programs on each run with one standard library. The
  // distribution's mapping is left to the implementation, so another library may draw different
  // programs from the same seed.
  std::mt19937 rng(3811);
  // Draws from 0 to n - 1. n must be at least 1: with 0 the upper bound wraps to the largest
  // 64-bit value and the draw covers the whole range instead of failing.
  auto pick = [&](std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
  };
  // Values where float paths tend to part: both zeros, a subnormal (1e-40), a value near the top
  // of the range that overflows when multiplied by 2.5, an infinity and a NaN.
  const std::vector<float> specials = {0.0f,
                                       -0.0f,
                                       1.0f,
                                       -2.5f,
                                       0.75f,
                                       1e-40f,
                                       3.0e38f,
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN()};
  // One draw in six is a special. The rest are multiples of 1/8 from -10 to 10, all exact in a
  // float: a draw of 100 gives (100 - 80) / 8 = 2.5. The coarse grid makes elements equal to a
  // branch boundary likely.
  auto random_f32 = [&]() {
    if (pick(6) == 0) return specials[pick(specials.size())];
    return (static_cast<float>(pick(161)) - 80.0f) / 8.0f;
  };
  // One draw in five is an edge value, where wrapping or saturation shows; the others lie between
  // -1000 and 1000.
  auto random_i32 = [&]() {
    static constexpr std::array<std::int32_t, 6> kEdges = {0,
                                                           1,
                                                           -1,
                                                           std::numeric_limits<std::int32_t>::max(),
                                                           std::numeric_limits<std::int32_t>::min(),
                                                           1 << 24};
    if (pick(5) == 0) return kEdges[pick(kEdges.size())];
    return static_cast<std::int32_t>(pick(2001)) - 1000;
  };
  // Operand positions for FmaF. Each triple reads operand2 exactly once and never as the first
  // factor. {0, 0, 2} squares the stream value and adds operand2; {1, 1, 2} ignores the stream;
  // {0, 0, 2} and {0, 2, 0} do not read the operand.
  static constexpr std::array<std::array<std::uint64_t, 3>, 7> kTriples = {
      {{0, 0, 2}, {0, 1, 2}, {0, 2, 0}, {0, 2, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 0}}};
  // Takes each of the ids 0 to 4 with probability one half, the same range the declarations draw
  // from. The list may be empty (one time in 32) or name ids that no declaration uses.
  auto random_ids = [&]() {
    ValidBranchIds::ValidBranch b;
    for (std::uint64_t id = 0; id < 5; ++id)
      if (pick(2) == 0) b.ids.push_back(BranchId{id});
    return b;
  };
  // The pass-ops form of a pass node: the same operation and branches.
  auto as_pass_node = [](const VePassNode& n) {
    vector_ops::PassNode out;
    // The compile-time test keeps the plain return out of the LocalReduce case. Every other
    // alternative has to convert to a PassOp or this does not compile. The throw is not reached,
    // since the generator below creates no LocalReduce node.
    out.pass_op = std::visit(
        [](const auto& op) -> vector_ops::PassOp {
          if constexpr (std::is_same_v<std::decay_t<decltype(op)>, VePassOp::LocalReduce>) {
            throw std::logic_error("no local reductions here");
          } else {
            return op;
          }
        },
        static_cast<const VePassOp::variant&>(n.pass_op));
    for (const VePassBranch& b : n.branches) {
      vector_ops::Branch pb;
      pb.valid_branch_ids = b.valid_branch_ids;
      pb.operand2 = b.operand2;
      // Any operand that is not a constant becomes a cache read. This holds because the generator
      // below makes only those two kinds; adding another, such as a VRF operand, needs a case here
      // first.
      if (b.operand) {
        if (const auto* c = std::get_if<VeRhs::Const>(&*b.operand)) {
          pb.operand = vector_ops::RhsValue::Const{c->v};
        } else {
          pb.operand = vector_ops::RhsValue::Cached{};
        }
      }
      out.branches.push_back(std::move(pb));
    }
    return out;
  };

  const BufferShape shape({}, {axis("h", 2)}, {axis("w", 8)}, 8);
  // Each round that passes its assertions adds to exactly one of these. The final check on agreed
  // keeps the test from passing on programs that merely fail on both sides.
  int agreed = 0, both_failed = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<float> x(shape.volume());
    for (auto& v : x) v = random_f32();
    // The tensor gets its own copy of the values because x is read again later to build the
    // pass-ops input.
    const auto stream = *Tensor::create(shape, ElementType::float32(),
                                        npu_ir_common::Buffer::from_vec(std::vector<float>(x)));
    // Up to two random comparisons, whose ids may repeat, come before the closing True. The same d
    // goes to both programs.
    BranchDecls d;
    for (std::uint64_t i = 0, n = pick(3); i < n; ++i) {
      const PassValue boundary = PassValue::from_f32(random_f32());
      vector_ops::InputCmp cmp = vector_ops::InputCmp::True{};
      switch (pick(5)) {
        case 0:
          cmp = vector_ops::InputCmp::NotEqual{boundary};
          break;
        case 1:
          cmp = vector_ops::InputCmp::LessOrEqual{boundary};
          break;
        case 2:
          cmp = vector_ops::InputCmp::GreaterOrEqual{boundary};
          break;
        case 3:
          cmp = vector_ops::InputCmp::LessOrEqualUnsigned{boundary};
          break;
        default:
          cmp = vector_ops::InputCmp::GreaterOrEqualUnsigned{boundary};
          break;
      }
      d.decls.push_back(vector_ops::BranchDecl{BranchId{pick(5)}, cmp});
    }
    // True holds for every element, so none is left without a matching declaration. Its id is
    // random too, so it can coincide with an earlier one.
    d.decls.push_back(vector_ops::BranchDecl{BranchId{pick(5)}, vector_ops::InputCmp::True{}});

    VePass p = pass({}, GenBranch::WithBranchDecls{d});
    // The kind of the running value, which starts as float like the stream. It restricts each node
    // to operations of that kind, and only the two conversions flip it. A program may end in
    // either kind.
    bool is_float = true;
    bool written = false;
    for (std::uint64_t i = 0, n = 1 + pick(6); i < n; ++i) {
      VePassNode nd;
      // For a fixed-point value, 0 and 1 convert back to float and the rest are integer
      // operations. For a float, 0 to 3 give a binary node, 4 and 5 a unary, 6 a ternary, 7 a
      // cache write, 8 and 9 a conversion to fixed point.
      const std::uint64_t what = pick(10);
      if (!is_float) {
        if (what < 2) {
          nd.pass_op = VePassOp::FxpToFp{static_cast<std::uint32_t>(pick(32))};
          is_float = true;
        } else {
          // Draws from the binary codes 0 to 13 and 22 to 25, jumping over 14 to 21, which the
          // float case below uses: a draw of 13 stays 13, and 14 becomes 22. Reordering the
          // BinaryOp values would break both ranges.
          std::uint64_t code = pick(18);
          if (code >= 14) code += 8;  // MinI .. AbsMaxI
          nd.pass_op = VePassOp::Binary{static_cast<BinaryOp>(code), {pick(2), pick(2)}, false};
          for (std::uint64_t j = 0, m = 1 + pick(2); j < m; ++j) {
            std::int32_t v = random_i32();
            // For these codes the operand is redrawn from a small range, -4 to 35, in place of the
            // wide mix above.
            if (code <= 5 || code == 10 || code == 13) v = static_cast<std::int32_t>(pick(40)) - 4;
            nd.branches.push_back(on_set(random_ids(), constant(PassValue::from_i32(v))));
          }
        }
        p.nodes.push_back(std::move(nd));
        // Skips the float choices below, which would otherwise read the same draw and add a second
        // node.
        continue;
      }
      // A branch with a float operand. The two families differ where a cache
      // is read: before its write (a pass reads zeros the first time, a
      // pass-ops pass marks what depends on the read and fails if the cache
      // does), by rank among the selected elements or by position, and
      // whether an unused read counts. Cache reads here come after a write,
      // select every element and feed the result.
      auto with_operand = [&](bool operand_used) {
        // A cache read needs an earlier WriteCache node and an operation that consumes the
        // operand. The fourth test comes last, so the generator only advances for it when the
        // first two hold.
        if (written && operand_used && pick(4) == 0) {
          // The ids 0 to 4 are all that a declaration can carry, so this list selects every
          // element.
          ValidBranchIds::ValidBranch every;
          for (std::uint64_t id = 0; id < 5; ++id) every.ids.push_back(BranchId{id});
          return on_set(every, cached());
        }
        return on_set(random_ids(), constant(PassValue::from_f32(random_f32())));
      };
      // True when position 1, the branch operand, is among the inputs. Positions {0, 0} combine
      // the stream value with itself and leave the operand unread.
      auto uses_operand = [](const std::vector<std::uint64_t>& position) {
        return std::ranges::find(position, 1u) != position.end();
      };
      if (what < 4) {
        const auto op = static_cast<BinaryOp>(14 + pick(8));
        const std::vector<std::uint64_t> position = {pick(2), pick(2)};
        nd.pass_op = VePassOp::Binary{op, position, false};
        for (std::uint64_t j = 0, m = 1 + pick(2); j < m; ++j)
          nd.branches.push_back(with_operand(uses_operand(position)));
      } else if (what < 6) {
        nd.pass_op = VePassOp::Unary{static_cast<vector_ops::UnaryOp>(pick(10))};
        // Two branches in three have no operand. The third carries one that counts as used, so it
        // may be a cache read.
        for (std::uint64_t j = 0, m = 1 + pick(2); j < m; ++j)
          nd.branches.push_back(pick(3) == 0 ? with_operand(true) : on_set(random_ids()));
      } else if (what < 7) {
        const auto& t = kTriples[pick(kTriples.size())];
        const std::vector<std::uint64_t> position = {t[0], t[1], t[2]};
        nd.pass_op = VePassOp::Ternary{vector_ops::TernaryOp::FmaF, position};
        VePassBranch b = with_operand(uses_operand(position));
        // Always set, because each triple reads position 2.
        b.operand2 = PassValue::from_f32(random_f32());
        nd.branches.push_back(std::move(b));
      } else if (what < 8) {
        nd.pass_op = VePassOp::WriteCache{};
        written = true;
      } else {
        // The width is drawn independently of the one used to convert back, so a round trip can
        // also rescale the value.
        nd.pass_op = VePassOp::FpToFxp{static_cast<std::uint32_t>(pick(32)),
                                       ElementType::int32_unit_scale()};
        is_float = false;
      }
      p.nodes.push_back(std::move(nd));
    }

    const auto got = run(p, stream);
    vector_ops::PassOps ops;
    ops.branches = d;
    ops.input_alloc_types.assign(1, vector_ops::RhsAllocType::Auto{});
    vector_ops::Pass one;
    for (const VePassNode& nd : p.nodes) one.nodes.push_back(as_pass_node(nd));
    ops.passes.push_back(std::move(one));
    std::vector<PassValue> in;
    for (const float v : x) in.push_back(PassValue::from_f32(v));
    const auto want = vector_ops::evaluate(ops, {in}, std::vector<BufferShape>{shape});
    // Only success or failure has to agree, not the error text. The message is built only when the
    // assertion fails; exactly one side then holds an error, and that is the one printed.
    ASSERT_EQ(got.has_value(), want.has_value())
        << "round " << round << ": " << (got ? want.error().message() : got.error().message())
        << "\n"
        << codec::debug_string(p);
    if (!got) {
      ++both_failed;
      continue;
    }
    // Raw words are compared, so the check works for programs ending in float or fixed point, and
    // NaN results must match bit for bit.
    const auto g = values_of(*got);
    ASSERT_EQ(g.size(), want->size()) << round;
    for (std::size_t k = 0; k < g.size(); ++k)
      ASSERT_EQ(g[k], vector_ops::LaneValue::of((*want)[k]).bits) << "round " << round << " " << k;
    ++agreed;
  }
  // Most programs get through to values.
  EXPECT_GT(agreed, 1000) << agreed << " " << both_failed;
}

// Random passes over random streams: each run ends in a stream or an
// error; nothing throws, stops or reads outside its buffers.
TEST_F(Calc, RandomPassesEndInAValueOrAnError) {
  std::mt19937 rng(2024);
  auto pick = [&](std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
  };
  const std::vector<BufferShape> shapes = {
      BufferShape({}, {}, {axis("w", 5)}, 4),
      BufferShape({{AxisTag::none(), 64}}, {axis("h", 2)}, {axis("w", 4)}, 4),
      BufferShape({{AxisTag::none(), 64}}, {}, {axis("w", 8)}, 8),
      BufferShape({{AxisTag::none(), 64}}, {axis("h", 3)}, {axis("w", 3)}, 8)};
  // Two of the shapes have no h axis, so a filter or reduction can name a tag the stream lacks.
  const std::vector<AxisTag> tags = {AxisTag::label("h"), AxisTag::label("w"), AxisTag::none()};
  // The kind is drawn without regard to the stream or the operation, so operands of the wrong kind
  // are part of the input.
  auto random_value = [&]() {
    return pick(2) == 0 ? PassValue::from_f32(static_cast<float>(pick(9)) - 4.0f)
                        : PassValue::from_i32(static_cast<std::int32_t>(pick(9)) - 4);
  };
  // Covers all three selector forms. The id list may be empty or hold the same id twice.
  auto random_selector = [&]() -> ValidBranchIds {
    switch (pick(3)) {
      case 0: {
        ValidBranchIds::ValidBranch b;
        for (std::uint64_t i = 0, n = pick(3); i < n; ++i) b.ids.push_back(BranchId{pick(6)});
        return b;
      }
      case 1:
        return ValidBranchIds::ValidGroup{vector_ops::GroupId{pick(3)}};
      default:
        return ValidBranchIds::ValidBitmap{static_cast<std::uint8_t>(pick(256))};
    }
  };
  // Operands are chosen without looking at the operation: a node may get one it has no use for,
  // lack one it needs, or read the cache before any write.
  auto random_branch = [&]() {
    VePassBranch b;
    b.valid_branch_ids = random_selector();
    switch (pick(4)) {
      case 0:
        b.operand = constant(random_value());
        break;
      case 1:
        b.operand = cached();
        break;
      case 2:
        b.operand = vrf(pick(2));
        break;
      default:
        break;
    }
    if (pick(2) == 0) b.operand2 = random_value();
    return b;
  };
  // One to four positions, whatever the operation takes, so many lists are too short or too long
  // for it.
  auto random_positions = [&]() {
    std::vector<std::uint64_t> p(1 + pick(4));
    for (auto& v : p) v = pick(3);
    return p;
  };
  auto random_op = [&]() -> VePassOp {
    switch (pick(12)) {
      case 0:
        return VePassOp::Ternary{vector_ops::TernaryOp::FmaF, random_positions()};
      case 1:
        return VePassOp::Binary{static_cast<BinaryOp>(pick(8)), random_positions(), false};
      case 2:
        return VePassOp::Unary{vector_ops::UnaryOp::Exp};
      case 3:
        return VePassOp::WriteCache{};
      case 4:
        // Widths run up to 39, past the 32 bits of a word.
        return VePassOp::FxpToFp{static_cast<std::uint32_t>(pick(40))};
      case 5:
        return VePassOp::FpToFxp{static_cast<std::uint32_t>(pick(40)),
                                 ElementType::int32_unit_scale()};
      case 6:
        return VePassOp::Filter{pick(2) == 0, tags[pick(3)]};
      case 7:
        return VePassOp::WriteVrf{};
      case 8:
        return VePassOp::Split{static_cast<vector_ops::ConcatMode>(pick(2))};
      case 9:
        return VePassOp::Concat{static_cast<vector_ops::ConcatMode>(pick(2))};
      case 10: {
        // The number of operations and of axes are drawn separately, each from 0 to 2, so they
        // need not match and either list may be empty.
        VePassOp::LocalReduce lr;
        for (std::uint64_t i = 0, n = pick(3); i < n; ++i)
          lr.ops.push_back(static_cast<vector_ops::LocalReduceOp>(pick(6)));
        for (std::uint64_t i = 0, n = pick(3); i < n; ++i) lr.reduce_axes.push_back(tags[pick(3)]);
        lr.store = pick(2) == 0;
        return lr;
      }
      default:
        return VePassOp::GlobalReduce{static_cast<vector_ops::GlobalReduceOp>(pick(8)), pick(5),
                                      pick(4) != 0};
    }
  };
  int answered = 0;
  for (int round = 0; round < 3000; ++round) {
    const BufferShape& shape = shapes[pick(shapes.size())];
    const bool f32 = pick(2) == 0;
    // Sized by the aligned volume rather than the element count, so any padding holds random words
    // too.
    std::vector<std::uint32_t> words(shape.aligned_volume());
    // Integer words rely on unsigned wraparound for negatives: a draw of 0 gives 4294967196, the
    // bit pattern of -100.
    for (auto& w : words)
      w = f32 ? bits(static_cast<float>(pick(200)) - 100.0f)
              : static_cast<std::uint32_t>(pick(200)) - 100u;
    const auto stream =
        *Tensor::create(shape, f32 ? ElementType::float32() : ElementType::int32_unit_scale(),
                        npu_ir_common::Buffer::from_vec(words));
    VePass p;
    for (std::uint64_t i = 0, n = 1 + pick(4); i < n; ++i) {
      VePassNode node;
      node.pass_op = random_op();
      for (std::uint64_t j = 0, m = pick(3); j < m; ++j) node.branches.push_back(random_branch());
      p.nodes.push_back(std::move(node));
    }
    std::optional<std::vector<std::uint8_t>> log;
    switch (pick(3)) {
      case 0:
        p.gen_branch = GenBranch::WithNone{};
        break;
      case 1: {
        p.gen_branch = GenBranch::WithLog{};
        // One log entry per element, except that one time in four there is an extra one, which
        // gives a log of the wrong length.
        log.emplace(shape.volume() + (pick(4) == 0 ? 1 : 0));
        for (auto& c : *log)
          c = static_cast<std::uint8_t>(
              pick(4) == 0 ? pick(256) : (std::array{0, 1, 3, 7, 8, 9, 11, 15})[pick(8)]);
        break;
      }
      default:
        p.gen_branch = GenBranch::WithBranchDecls{
            decls({{pick(6), vector_ops::InputCmp::GreaterOrEqual{random_value()}},
                   {0, vector_ops::InputCmp::True{}}})};
    }
    if (pick(3) == 0) p.aug_branch = AugBranch::WithCount{pick(5)};
    p.is_split_concat_noop = pick(2) == 0;
    // The input stream doubles as the tensor for VRF 0, passed by pointer, so it has to outlive
    // the run. Branches may also ask for VRF 1, which has no entry here.
    OperandTensors inputs{{VeLoadId::Vrf{VrfId{0}}, &stream}};
    // An error result is an accepted outcome and is not counted. An exception is recorded as a
    // failure without stopping the loop, so one run lists every throwing round. Replaying a round
    // needs the earlier ones, as all share one generator.
    try {
      const auto out = run(p, stream, log, inputs);
      if (out) {
        EXPECT_TRUE(out->validate()) << round;
        ++answered;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << " threw " << e.what();
    }
  }
  // Enough runs get through to an answer to exercise the nodes.
  EXPECT_GT(answered, 300) << answered;
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta::ve_pass
