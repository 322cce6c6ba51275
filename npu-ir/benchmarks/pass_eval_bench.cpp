// The pass program evaluator against a direct loop over the same unit
// models: a softmax over rows of 16 f32 values (max, subtract, exp, sum,
// divide; two local reductions each for the max and the sum), 1 M values,
// on the second-generation chip.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/vector_ops/softmax_rows_reference.h"

namespace npu_ir::vector_ops {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;

constexpr std::uint64_t kRows = 1 << 16;  // 16 values each: 1 M values

std::vector<float> inputs() {
  std::vector<float> x(kRows * 16);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i) * 1.7f) * 6.0f;
  return x;
}

// Reductions are built without branches, while the binary and unary nodes get the one made by
// all().
PassNode node(PassOp op, std::vector<Branch> branches = {}) {
  PassNode n;
  n.pass_op = std::move(op);
  n.branches = std::move(branches);
  return n;
}

// Refers to BranchId 0, which softmax_rows() declares with an always-true condition, so the
// operation applies to every value. The operand stays empty for a unary operation such as exp.
Branch all(std::optional<RhsValue> operand = {}) {
  Branch b;
  b.valid_ids.push_back(BranchId{0});
  b.operand = std::move(operand);
  return b;
}

// PassId counts from 0 in the order of ops.passes: pass 1 yields the row maximum, pass 2 the
// exponentials, pass 4 their sum and pass 5 the quotients. Adding or moving a pass means
// renumbering the ids used in the loads and in exps.
PassOps softmax_rows() {
  // Used by both loads from an accumulator: a row has a single maximum and a single sum, and all
  // 16 of its values need it.
  const Tile first_of_row{1, 16, 4};
  // A row is reduced in two steps, 16 values to 4 and then 4 to 1, which is why each reduction
  // takes two passes.
  auto reduce = [](LocalReduceOp op, std::uint64_t outer, std::uint64_t inner) {
    return node(PassOp::LocalReduce{{op}, outer, inner, true, StoreMode::Blocking});
  };
  auto binary = [](BinaryOp op, RhsValue operand) {
    return node(PassOp::Binary{op, {0, 1}, false}, {all(std::move(operand))});
  };
  // With vacc set, a pass has no custom input and goes on from the accumulator filled by the pass
  // before it; that is how the second reduction step gets its 4 values.
  auto pass_of = [](std::vector<PassNode> nodes, std::optional<RhsId> input, bool vacc) {
    Pass p;
    p.nodes = std::move(nodes);
    p.custom_input = std::move(input);
    if (vacc) p.vacc_input_info = VAccInputInfo{0, 0, 1, false};
    return p;
  };
  const RhsId x = RhsId::Input{InputId{0}, RhsAllocType::Auto{}};
  const RhsId exps = RhsId::Pass{PassId{2}};
  // A fixed-point add of integer zero keeps the bits of an f32 value, so the AddFxp nodes merely
  // carry the accumulator's values to the reduction behind them.
  const RhsValue zero = RhsValue::Const{PassValue::from_i32(0)};
  PassOps ops;
  ops.branches.decls.push_back(BranchDecl{BranchId{0}, InputCmp::True{}});
  ops.input_alloc_types.push_back(RhsAllocType::Auto{});
  // For a row of 16 equal values the maximum is that value, the differences are 0, the
  // exponentials 1, the sum 16 and each result 1/16 = 0.0625. Taking off the maximum first keeps
  // every exponential at 1 or below, so the sum cannot overflow.
  ops.passes = {
      pass_of({reduce(LocalReduceOp::LocalReduceMaxF, 16, 4)}, x, false),
      pass_of({binary(BinaryOp::AddFxp, zero), reduce(LocalReduceOp::LocalReduceMaxF, 4, 1)}, {},
              true),
      pass_of({binary(BinaryOp::SubF,
                      RhsValue::Load{RhsId::VAcc{PassId{1}, RowId{0}}, first_of_row, {}}),
               node(PassOp::Unary{UnaryOp::Exp}, {all()})},
              x, false),
      pass_of({reduce(LocalReduceOp::LocalReduceAddF, 16, 4)}, exps, false),
      pass_of({binary(BinaryOp::AddFxp, zero), reduce(LocalReduceOp::LocalReduceAddF, 4, 1)}, {},
              true),
      pass_of({binary(BinaryOp::DivF,
                      RhsValue::Load{RhsId::VAcc{PassId{4}, RowId{0}}, first_of_row, {}})},
              exps, false),
  };
  return ops;
}

// Each row is 4 groups of 4, the same split as the reductions' 16 to 4 to 1, and the sizes
// multiply to the 1048576 values of inputs().
BufferShape rows_shape() {
  auto axis = [](const char* label, std::uint64_t n) {
    return AxisTagSize{AxisTag::label(label), n};
  };
  return BufferShape({axis("r", kRows)}, {axis("o", 4)}, {axis("i", 4)}, 4);
}

void BM_Baseline_SoftmaxRowsDirect(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
  const auto x = inputs();
  std::vector<float> out(x.size());
  const auto kind = npu_alu::current_architecture_kind();
  for (auto _ : state) {
    reference::softmax_rows_direct(x, out, kind);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
}

void BM_PassOpsEvaluateSoftmaxRows(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
  const auto x = inputs();
  std::vector<PassValue> values;
  values.reserve(x.size());
  for (const float v : x) values.push_back(PassValue::from_f32(v));
  const PassOps ops = softmax_rows();
  const std::vector<BufferShape> shapes = {rows_shape()};
  for (auto _ : state) {
    // The caller's values are handed over; copying them is not the evaluator's work.
    state.PauseTiming();
    // evaluate is given the vector by move, so each iteration needs a fresh copy; reusing one
    // would pass a moved-from vector from the second iteration on.
    std::vector<std::vector<PassValue>> in = {values};
    state.ResumeTiming();
    auto out = evaluate(ops, std::move(in), shapes);
    if (!out) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
}

BENCHMARK(BM_Baseline_SoftmaxRowsDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassOpsEvaluateSoftmaxRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace npu_ir::vector_ops
