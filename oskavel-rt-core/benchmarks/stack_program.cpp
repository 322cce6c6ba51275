// The whole-stack benchmarks' programs and CPU work.
#include "oskavel-rt-core/benchmarks/stack_program.h"

#include <atomic>

#include <fmt/format.h>

#include "npu-config/src/presets.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "oskavel-compiler/src/api/assembly.h"
#include "platform-sim/compiler/src/program_builder.h"

namespace oskavel_rt_core::bench {
namespace {

// Atomic, so a thread may set it while another compiles. Each compile reads it once, so a change
// leaves programs already built as they were.
std::atomic<bool> g_npu_step{false};

// Turns each loaded model into one external CPU task. With a batch of 8 and two models, the
// program holds m0 and m1, each taking x [8, 4] to y [8, 4], with counts {1, 1}. The stop token is
// ignored: a build once begun runs to its end.
oskavel_compiler::BridgeResult<oskavel_compiler::CompiledModel> build_program(
    const oskavel_compiler::CompileParams& params,
    std::span<const oskavel_compiler::LoadedModel> models, std::stop_token) {
  const auto* chip =
      npu_config::Config::from_name(params.settings.target_npu.value_or(std::string("tamrel")));
  if (chip == nullptr)
    return std::unexpected(
        oskavel_compiler::BridgeError::bridged(oskavel_compiler::CompileErrorCode::InvalidNpuId));
  std::uint64_t batch = params.settings.batch_size.value_or(1);
  platform_sim::ProgramBuilder builder(*chip);
  if (g_npu_step) builder.with_npu_step();
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < models.size(); ++i) {
    platform_sim::ExternalModel m;
    // Named by position, so the same model given twice still gets two distinct names.
    m.name = fmt::format("m{}", i);
    m.inputs.push_back({"x", {batch, kStackElements}, npu_ir_common::ElementType::float32()});
    m.outputs.push_back({"y", {batch, kStackElements}, npu_ir_common::ElementType::float32()});
    auto bytes = models[i].bytes();
    m.model.assign(bytes.begin(), bytes.end());
    builder.add_external_model(m);
    counts.push_back(1);
  }
  return oskavel_compiler::assemble_compiled_model(builder.executable(), models, counts, counts);
}

}  // namespace

void set_npu_step(bool on) {
  g_npu_step = on;
}

npu_utils::Result<std::vector<npu_executor::OperatorOutput>> sub_model_as_plus_one(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const npu_executor::OperatorContext&) {
  const auto* op = option.get_if<npu_ir::op::OnnxRuntime>();
  // The null test comes first: an option of another kind yields no `op` to read sizes from. Equal
  // sizes let the loop below pair input i with output i.
  if (op == nullptr || op->inputs.size() != op->outputs.size())
    return npu_utils::fail("the benchmark's calculator knows one-to-one sub-models only");
  std::vector<npu_executor::OperatorOutput> outputs;
  for (std::size_t i = 0; i < op->inputs.size(); ++i) {
    auto in = tensors.get(op->inputs[i]);
    // One failed lookup fails the whole call, and outputs already made are dropped.
    if (!in) return std::unexpected(in.error());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>((*in)->buffer().data());
    // A copy, so the input tensor keeps its bytes.
    std::vector<std::uint8_t> out(bytes, bytes + (*in)->buffer().len());
    // Adds to bytes, not floats, with no carry: 255 becomes 0, and 1.0f (00 00 80 3f in
    // little-endian order) becomes 01 01 81 40, about 4.03.
    for (auto& b : out) b = static_cast<std::uint8_t>(b + 1);
    outputs.push_back(
        {npu_ir_common::Buffer::from_vec(std::move(out)), op->outputs[i], std::nullopt});
  }
  return outputs;
}

driver::Toolchain stack_toolchain() {
  driver::Toolchain t;
  t.compiler_version =
      [](std::stop_token) -> oskavel_compiler::BridgeResult<oskavel_compiler::GetVersionResponse> {
    return oskavel_compiler::GetVersionResponse{"0.10.0", "f8f05c8ea", "2026-12-01T00:00:00Z"};
  };
  // The step flag is read when this runs, so `set_npu_step` also affects toolchains made earlier.
  t.compile = build_program;
  t.check_compatibility =
      [](const CompilerVersionAnswer&) -> std::expected<void, CompatibilityError> { return {}; };
  t.diagnose_device = [](const device_api::Device&) -> std::expected<void, CompatibilityError> {
    return {};
  };
  return t;
}

}  // namespace oskavel_rt_core::bench
