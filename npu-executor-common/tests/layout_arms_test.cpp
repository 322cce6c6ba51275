// The layout family through the execution entry (from the record and
// decoded): the lowering's worked example and its padding, lowering into and
// out of projections, the inverse pairs, the refusals of shapes a decoded
// program may give, and the order in which each arm looks its tensors up.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::LoweredActivationShape;
namespace op = npu_ir::op;

// The lowering's worked example: N 1, H 5, W 7, C 3 into Batch 1,
// HeightOuter 2, ChannelOuter 2, Height 3, Channel 2, Width 7 aligned to 8
// (a record as a program carries it, not checked against the chip).
TensorShape worked_target() {
  return LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                      {Axis::HeightOuter, 2},
                                                                      {Axis::ChannelOuter, 2},
                                                                      {Axis::Height, 3},
                                                                      {Axis::Channel, 2},
                                                                      {Axis::Width, 7}}),
                                             3, 8);
}

std::int8_t value_at(std::uint64_t h, std::uint64_t w, std::uint64_t c) {
  return static_cast<std::int8_t>(h * 21 + w * 3 + c);
}

TEST(LayoutArms, LoweringFollowsTheWorkedExample) {
  std::vector<std::int8_t> dense;
  for (std::uint64_t h = 0; h < 5; ++h)
    for (std::uint64_t w = 0; w < 7; ++w)
      for (std::uint64_t c = 0; c < 3; ++c) dense.push_back(value_at(h, w, c));
  const ElementType type = qi8(-7, 0.5);
  const TensorMap tensors =
      map_of({tensor_of(nhwc(1, 5, 7, 3), type, dense), declared(worked_target(), type)});
  for (const OperatorOption& option : {OperatorOption(op::Lower{ix(0), ix(1), {}}),
                                       OperatorOption(op::LowLevelLower{ix(0), ix(1)})}) {
    auto out = run_operator(option, tensors);
    ASSERT_TRUE(out) << out.error().to_string();
    const auto v = values_of<std::int8_t>(*out);
    ASSERT_EQ(v.size(), 192u);
    EXPECT_EQ(v[166], value_at(4, 6, 2));
    EXPECT_EQ(v[0], value_at(0, 0, 0));
    EXPECT_EQ(v[8], value_at(0, 0, 1));
    EXPECT_EQ(v[16], value_at(1, 0, 0));
    EXPECT_EQ(v[80], value_at(2, 0, 2));
    EXPECT_EQ(v[96], value_at(3, 0, 0));
    // Exactly the 105 elements land; every other slot (row tails, the
    // missing third row and second channel) holds the pad value.
    std::multiset<std::int8_t> landed(v.begin(), v.end());
    for (std::int8_t x : dense) {
      auto it = landed.find(x);
      ASSERT_NE(it, landed.end());
      landed.erase(it);
    }
    EXPECT_EQ(landed.size(), 192u - 105u);
    // A row tail holds the zero point.
    EXPECT_EQ(v[7], -7);
  }
}

TEST(LayoutArms, AlreadyLoweredInputComesBackUnchanged) {
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  std::vector<std::int8_t> storage(64 * 32);
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::int8_t>(i * 3);
  const TensorMap tensors =
      map_of({tensor_of(lowered, qi8(0, 1.0), storage), declared(lowered, qi8(0, 1.0))});
  auto out = run_operator(op::Lower{ix(0), ix(1), {}}, tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*out), storage);
}

TEST(LayoutArms, ProjectionOutputsAndInputsCopyDensely) {
  // An 8 x 2 x 8 activation lowered over the 64 slices, as a projection of
  // its labeled layout: Lower into it, Unlower out of it.
  const TensorShape plain = nhwc(1, 8, 2, 8);
  const TensorShape projection = projection_of(lowered_nhocohcw(1, 8, 8, 1, 1, 2), plain);
  const Tensor dense = tensor_of(plain, ElementType::float32(), iota_values<float>(128, 1.0f));
  const Tensor declared_projection = declared(projection, ElementType::float32());
  for (const OperatorOption& lower : {OperatorOption(op::Lower{ix(0), ix(1), {}}),
                                      OperatorOption(op::LowLevelLower{ix(0), ix(1)})}) {
    auto out = run_operator(lower, map_of({dense, declared_projection}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->len(), declared_projection.byte_size());
    // Every element at its projected place: the lowered activation's layout.
    EXPECT_EQ(bytes_of(*out),
              lowered_storage(dense.buffer().as_slice(), 4, {1, 8, 2, 8}, {1, 8, 8, 1, 1, 2}, 32));
    Tensor stored = declared_projection;
    ASSERT_TRUE(stored.set_buffer(*out));
    for (const OperatorOption& unlower : {OperatorOption(op::Unlower{ix(0), ix(1), {}}),
                                          OperatorOption(op::LowLevelUnlower{ix(0), ix(1)})}) {
      auto back = run_operator(unlower, map_of({stored, declared(plain, ElementType::float32())}));
      ASSERT_TRUE(back) << back.error().to_string();
      EXPECT_EQ(bytes_of(*back), bytes_of(dense.buffer()));
    }
  }
}

TEST(LayoutArms, InversePairsGiveTheInputBack) {
  const ElementType type = qi8(4, 0.25);
  std::vector<std::int8_t> values(1 * 8 * 3 * 16);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int8_t>(i * 5 + 1);
  const Tensor dense = tensor_of(nhwc(1, 8, 3, 16), type, values);
  const TensorShape a = lowered_nhocohcw(1, 8, 8, 1, 2, 3);
  const TensorShape b = lowered_nhocohcw(1, 4, 16, 2, 1, 3);
  struct Pair {
    OperatorOption there, back;
  };
  const Pair pairs[] = {
      {op::Lower{ix(0), ix(1), {}}, op::Unlower{ix(0), ix(1), {}}},
      {op::LowLevelLower{ix(0), ix(1)}, op::LowLevelUnlower{ix(0), ix(1)}},
  };
  for (const Pair& p : pairs) {
    auto lowered = run_operator(p.there, map_of({dense, declared(a, type)}));
    ASSERT_TRUE(lowered) << lowered.error().to_string();
    Tensor t = declared(a, type);
    ASSERT_TRUE(t.set_buffer(*lowered));
    auto back = run_operator(p.back, map_of({t, declared(nhwc(1, 8, 3, 16), type)}));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(values_of<std::int8_t>(*back), values) << p.there.name();
  }
  // Between two layouts and back, for each re-layout kind.
  const Tensor in_a = lowered_from(dense, a);
  for (const auto& [there, back] : std::vector<std::pair<OperatorOption, OperatorOption>>{
           {op::Repartition{ix(0), ix(1), ix(0), ix(0)},
            op::Repartition{ix(0), ix(1), ix(0), ix(0)}},
           {op::TensorDmaRepartition{ix(0), ix(1)}, op::TensorDmaRepartition{ix(0), ix(1)}},
           {op::Reheight{ix(0), ix(1)}, op::Reheight{ix(0), ix(1)}},
           {op::AlignedRepartition{ix(0), ix(1)}, op::AlignedRepartition{ix(0), ix(1)}}}) {
    auto in_b = run_operator(there, map_of({in_a, declared(b, type)}));
    ASSERT_TRUE(in_b) << there.name() << ": " << in_b.error().to_string();
    EXPECT_EQ(bytes_of(*in_b), bytes_of(lowered_from(dense, b).buffer())) << there.name();
    Tensor t = declared(b, type);
    ASSERT_TRUE(t.set_buffer(*in_b));
    auto again = run_operator(back, map_of({t, declared(a, type)}));
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(bytes_of(*again), bytes_of(in_a.buffer())) << there.name();
  }
  // A permutation and its inverse.
  const std::vector<std::uint64_t> perm = {2, 0, 3, 1}, inverse = {1, 3, 0, 2};
  auto permuted = calculate(op::Permute{ix(0), perm, ix(9)}, map_of({dense}));
  ASSERT_TRUE(permuted) << permuted.error().to_string();
  Tensor p = dense;
  ASSERT_TRUE(p.permute(perm));
  ASSERT_TRUE(p.set_buffer(*permuted));
  auto restored = calculate(op::Permute{ix(0), inverse, ix(9)}, map_of({p}));
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*restored), values);
  // Long enough to be moved in parts on the pool: the tensor layer's bytes,
  // for an attention's heads (its keys, its queries), a result cut behind
  // an axis of size 1 into short rows, and a plain transpose.
  struct Long {
    TensorShape shape;
    std::vector<std::uint64_t> perm;
  };
  const Long longs[] = {
      {unlabeled({1, 128, 12, 96}), {0, 2, 3, 1}},
      {unlabeled({1, 128, 12, 96}), {0, 2, 1, 3}},
      {unlabeled({3, 1, 2, 30001}), {1, 3, 0, 2}},
      {unlabeled({257, 1031}), {1, 0}},
  };
  npu_utils::with_parallel_threads(4, [&] {
    for (const Long& l : longs) {
      std::vector<float> x(l.shape.volume());
      for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
      const Tensor in = tensor_of(l.shape, ElementType::float32(), x);
      auto ours = calculate(op::Permute{ix(0), l.perm, ix(9)}, map_of({in}));
      ASSERT_TRUE(ours) << ours.error().to_string();
      Tensor theirs = in;
      ASSERT_TRUE(theirs.permute(l.perm));
      EXPECT_EQ(bytes_of(*ours), bytes_of(theirs.buffer())) << l.shape.sizes().size() << " axes";
    }
  });
}

TEST(LayoutArms, ShapesTheArmsCannotTakeAreRefused) {
  const ElementType f32 = ElementType::float32();
  const Tensor five_axes = tensor_of(labeled("NHWCG", {1, 2, 2, 2, 1}), f32, iota_values<float>(8));
  const Tensor plain = tensor_of(nhwc(1, 2, 2, 2), f32, iota_values<float>(8));
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  const Tensor lowered_input = lowered_from(plain, lowered);
  const TensorShape projection = projection_of(lowered, nhwc(1, 8, 2, 8));
  npu_ir_common::LoweredFilterShape filter;
  struct Case {
    OperatorOption option;
    std::vector<Tensor> tensors;
    std::string text;
  };
  const std::vector<Case> cases = {
      {op::LowLevelLower{ix(0), ix(1)},
       {five_axes, declared(lowered, f32)},
       "Given tensor shape guarantees a regular shape."},
      {op::LowLevelUnlower{ix(0), ix(1)},
       {lowered_input, declared(five_axes.shape(), f32)},
       "Given tensor shape guarantees a regular shape."},
      // The lowered side of another kind, before the other side is looked up.
      {op::Lower{ix(0), ix(5), {}}, {plain}, "no tensor exists for 5"},
      {op::Lower{ix(0), ix(1), {}}, {plain, declared(nhwc(1, 2, 2, 2), f32)}, "not implemented"},
      {op::Unlower{ix(0), ix(5), {}}, {plain}, "not implemented"},
      {op::LowLevelUnlower{ix(0), ix(5)}, {plain}, "not implemented"},
      // A projection's other side without a plain layout.
      {op::Lower{ix(0), ix(1), {}},
       {lowered_input, declared(projection, f32)},
       "cannot convert into OriginalShape from " + to_string(lowered)},
      {op::LowerBias{ix(0), ix(1)},
       {plain, declared(filter, f32)},
       "tensor shape(" + to_string(TensorShape(filter)) + ") should be a lowered bias."},
      {op::LowerFilter{ix(0), ix(1)},
       {plain, declared(lowered, f32)},
       "tensor shape(" + to_string(lowered) + ") should be a lowered filter."},
      {op::LowerTable{ix(0), ix(1)},
       {plain, declared(lowered, f32)},
       "tensor shape(" + to_string(lowered) + ") should be a lowered table."},
      {op::Repartition{ix(0), ix(1), ix(0), ix(0)},
       {plain, declared(lowered, f32)},
       "tensor(" + to_string(plain.shape()) + ") should be a lowered activation"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text(run_operator(c.option, map_of(c.tensors))), c.text) << c.option.name();
}

// Each arm's lookups in order: with every tensor missing the first lookup's
// index is reported; with one missing, that one (for the tensors the arm
// reads). Called on the dispatcher, whose arms alone decide the order.
TEST(LayoutArms, LookupOrder) {
  const ElementType f32 = ElementType::float32();
  const Tensor plain = tensor_of(nhwc(1, 2, 2, 2), f32, iota_values<float>(8));
  const TensorShape lowered_shape = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  const Tensor lowered = lowered_from(plain, lowered_shape);
  // Tensors 3 (input) and 4 (output) as each arm needs them to reach every
  // lookup.
  struct Case {
    OperatorOption option;
    Tensor input, output;
    std::uint64_t first;
  };
  const std::vector<Case> cases = {
      {op::Lower{ix(3), ix(4), {}}, plain, declared(lowered_shape, f32), 4},
      {op::LowLevelLower{ix(3), ix(4)}, plain, declared(lowered_shape, f32), 4},
      {op::Unlower{ix(3), ix(4), {}}, lowered, declared(plain.shape(), f32), 3},
      {op::LowLevelUnlower{ix(3), ix(4)}, lowered, declared(plain.shape(), f32), 3},
      {op::LowerFilter{ix(3), ix(4)}, plain, plain, 3},
      {op::LowerBias{ix(3), ix(4)}, plain, plain, 3},
      {op::LowerTable{ix(3), ix(4)}, plain, plain, 3},
      {op::Repartition{ix(3), ix(4), ix(5), ix(6)}, lowered, lowered, 3},
      {op::TensorDmaRepartition{ix(3), ix(4)}, lowered, lowered, 3},
      {op::Reheight{ix(3), ix(4)}, lowered, lowered, 3},
      {op::AlignedRepartition{ix(3), ix(4)}, lowered, lowered, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(calculate(c.option, TensorMap())),
              "no tensor exists for " + std::to_string(c.first))
        << c.option.name();
    TensorMap without_input, without_output;
    without_input.insert(ix(4), c.output);
    without_output.insert(ix(3), c.input);
    EXPECT_EQ(error_text(calculate(c.option, without_input)), "no tensor exists for 3")
        << c.option.name();
    EXPECT_EQ(error_text(calculate(c.option, without_output)), "no tensor exists for 4")
        << c.option.name();
  }
  // Permute reads its input only (Repartition never its scratchpads: the
  // cases above leave 5 and 6 out).
  TensorMap only_input;
  only_input.insert(ix(3), plain);
  EXPECT_TRUE(calculate(op::Permute{ix(3), {0, 1, 2, 3}, ix(4)}, only_input));
}

}  // namespace
}  // namespace npu_executor::testing
