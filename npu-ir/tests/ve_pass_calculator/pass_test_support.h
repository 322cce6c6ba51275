// Helpers of the vector-engine pass tests: the chip fixture, streams of
// f32 and i32 words and their logical values, branches, operands, nodes and
// passes, and a run of one pass through the calculator.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass_calculator.h"

namespace npu_ir::tu_ops::corvanta::ve_pass::pass_testing {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using vector_ops::BinaryOp;
using vector_ops::BranchId;

// Comparing bit patterns is stricter than comparing floats: it tells -0.0 from 0.0 and lets a NaN
// equal itself.
inline std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

class Calc : public ::testing::Test {
 protected:
  // The chip configuration is global and in force for the lifetime of this member, so each test of
  // the fixture runs under the preset. A test may nest a second scope to change a setting.
  npu_config::ScopedGlobalConfig chip_{*npu_config::Config::from_name("corvanta")};
};

inline AxisTagSize axis(const char* label, std::uint64_t size) {
  return {AxisTag::label(label), size};
}

// A stream of `values` in a tail of their count (alignment 4, padded).
inline Tensor f32_stream(const std::vector<float>& values, std::uint64_t alignment = 4) {
  BufferShape shape({}, {}, {axis("w", values.size())}, alignment);
  std::vector<float> words(shape.aligned_volume(), 0.0f);
  std::copy(values.begin(), values.end(), words.begin());
  return *Tensor::create(shape, ElementType::float32(), npu_ir_common::Buffer::from_vec(words));
}
inline Tensor i32_stream(const std::vector<std::int32_t>& values) {
  BufferShape shape({}, {}, {axis("w", values.size())}, 4);
  std::vector<std::int32_t> words(shape.aligned_volume(), 0);
  std::copy(values.begin(), values.end(), words.begin());
  return *Tensor::create(shape, ElementType::int32_unit_scale(),
                         npu_ir_common::Buffer::from_vec(words));
}
// The logical elements of a stream.
inline std::vector<std::uint32_t> values_of(const Tensor& t) {
  const auto* shape = *t.shape().as_buffer();
  const std::uint64_t tail = shape->tail_volume(), aligned = shape->aligned_tail_volume();
  std::vector<std::uint32_t> out(shape->volume());
  const auto* w = reinterpret_cast<const std::uint32_t*>(t.buffer().data());
  // k / tail picks the row and k % tail the place in it. With a tail of 2 aligned to 8, element 3
  // is word 1 * 8 + 1 = 9. An empty tensor never enters the loop, so a tail of zero is not divided
  // by.
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = w[(k / tail) * aligned + k % tail];
  return out;
}
inline std::vector<float> floats_of(const Tensor& t) {
  std::vector<float> out;
  for (const auto w : values_of(t)) out.push_back(std::bit_cast<float>(w));
  return out;
}

// The branch accepts elements whose code decodes to one of the ids. Without an operand the node
// works on the stream's own value; operand2 is the third argument of a ternary operation.
inline VePassBranch on(std::vector<std::uint64_t> ids, std::optional<VeRhs> operand = {},
                       std::optional<PassValue> operand2 = {}) {
  VePassBranch b;
  ValidBranchIds::ValidBranch v;
  for (const auto id : ids) v.ids.push_back(BranchId{id});
  b.valid_branch_ids = v;
  b.operand = std::move(operand);
  b.operand2 = operand2;
  return b;
}
inline VePassBranch on_set(ValidBranchIds set, std::optional<VeRhs> operand = {}) {
  VePassBranch b;
  b.valid_branch_ids = std::move(set);
  b.operand = std::move(operand);
  return b;
}
inline VeRhs constant(PassValue v) {
  return VeRhs::Const{v};
}
inline VeRhs cached() {
  return VeRhs::Cached{};
}
// Shape, tiles, slices and stride stay empty, because the calculator refuses a Load that sets one
// of them.
inline VeRhs vrf(std::uint64_t id) {
  return VeRhs::Load{VeLoadId::Vrf{VrfId{id}}, {}, {}, {}, {}};
}

inline VePassNode node(VePassOp op, std::vector<VePassBranch> branches = {}) {
  VePassNode n;
  n.pass_op = std::move(op);
  n.branches = std::move(branches);
  return n;
}
// Position 0 means the stream and position 1 the branch's operand, so the default computes stream
// op operand.
inline VePassNode binary(BinaryOp op, std::vector<VePassBranch> branches,
                         std::vector<std::uint64_t> position = {0, 1}) {
  return node(VePassOp::Binary{op, std::move(position), false}, std::move(branches));
}

// What is not passed in keeps its default: no group marking, no cache and no split marked as a
// no-op.
inline VePass pass(std::vector<VePassNode> nodes, GenBranch gen = GenBranch::WithNone{}) {
  VePass p;
  p.nodes = std::move(nodes);
  p.gen_branch = std::move(gen);
  return p;
}

// One call sets up a calculator from the pass's own cache and split fields, runs it and takes the
// stream out. An error of either step is returned through TRY, so a test reads set-up and run
// failures the same way.
struct Run {
  npu_utils::Result<Tensor> operator()(const VePass& p, Tensor stream,
                                       std::optional<std::vector<std::uint8_t>> log = {},
                                       OperandTensors inputs = {}) const {
    auto calc = TRY(VePassCalculator::create(
        VePassCalculatorBuilder{}.set_branch_log(std::move(log)).set_stream(std::move(stream)),
        std::move(inputs), p.is_split_concat_noop, p.cache_shape, p.cache_element_type, {}));
    // The pass must run before the stream is taken, since the next line gives up the calculator's
    // contents.
    TRY(calc.calculate(p));
    return std::move(calc).take_stream();
  }
};
// A constant object lets tests write run(pass, stream) like a function call; it holds no state
// between runs.
inline const Run run;

// The order of the list is kept and matters: the first declaration that holds for a value decides
// its branch, so a True entry belongs last.
inline BranchDecls decls(
    std::initializer_list<std::pair<std::uint64_t, vector_ops::InputCmp>> list) {
  BranchDecls d;
  for (const auto& [id, cmp] : list) d.decls.push_back(vector_ops::BranchDecl{BranchId{id}, cmp});
  return d;
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass::pass_testing
