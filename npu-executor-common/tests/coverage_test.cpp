// The coverage table through the execution entry: every one of the 139
// kinds either runs its rows (from the record and decoded, each output equal
// to its expected bytes), refuses with its text, is run by the entry's own
// routes (tested with them), or is still listed as not yet served, in which
// case its arm is the dispatcher's "not implemented: {}".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "npu-ir/src/common/operator/operator_kinds.h"

namespace npu_executor::testing {
namespace {

// Kinds refused whatever their tensors, with the entry's or the arm's text.
// Records keep their zero indexes; tensor 0 holds data so that the entry's
// readiness check passes.
const std::map<std::uint32_t, std::string>& refusal_texts() {
  static const std::map<std::uint32_t, std::string> texts = {
      {53, "IsaInstruction should be handled as an executable."},
      {73, "mlir feature is disabled"},
      {83, "not yet implemented: Not"},
      {84, "not yet implemented: Equal"},
      {85, "not yet implemented: Less"},
      {87, "not yet implemented: And"},
      {88, "not yet implemented: GreaterOrEqual"},
      {92, "not yet implemented: InstanceNormalization"},
      {93, "not yet implemented: ScatterElements"},
      {95, "not yet implemented: Where"},
      {98, "not yet implemented: ConvTranspose"},
      {128, "not yet implemented"},
      {130, "not implemented: `use_aten_ops` feature is not set"},
      {133, "BcqConv is not supported without use_aten_ops feature"},
      {137, "BcqLinear is not supported without use_aten_ops feature"},
      {138, "not yet implemented: implement it"},
  };
  return texts;
}

// Kinds the entry runs through routes of its own, covered by their tests
// (onnx_runtime_route_test, tflite_route_test, sub_graph_route_test).
const std::set<std::uint32_t> kRoutedAndTested = {
    npu_ir::op::Tflite::kKind, npu_ir::op::OnnxRuntime::kKind, npu_ir::op::SubGraph::kKind};

// A record of the kind with zero-valued fields: its kind index followed by
// zero bytes, decoded (lists empty, options absent, nested records kind 0).
npu_ir::OperatorOption zero_record(std::uint32_t kind) {
  std::vector<std::uint8_t> bytes(4096, 0);
  std::memcpy(bytes.data(), &kind, sizeof kind);
  auto decoded = npu_ir::codec::decode<npu_ir::OperatorOption>(bytes);
  if (!decoded) throw std::runtime_error(decoded.error().message());
  return std::move(*decoded);
}

// The record a refused kind is run with: zero-valued, except the ones
// that name a tensor to read and one to write.
npu_ir::OperatorOption refused_record(std::uint32_t kind) {
  if (kind == npu_ir::op::Mlir::kKind) {
    npu_ir::op::Mlir mlir;
    mlir.inputs = {ix(0)};
    mlir.outputs = {ix(0)};
    return mlir;
  }
  if (kind == npu_ir::op::Aten::kKind) {
    npu_ir::op::Aten aten;
    aten.inputs = {ix(0)};
    aten.outputs = {ix(0)};
    return aten;
  }
  return zero_record(kind);
}

TEST(CoverageTable, EveryKindRunsRefusesOrIsListed) {
  std::map<std::uint32_t, std::size_t> rows_per_kind;
  for (const CoverageRow& row : coverage_rows()) {
    const npu_ir::OperatorOption option = row.option();
    ++rows_per_kind[option.kind()];
    std::optional<npu_config::ScopedGlobalConfig> chip;
    if (!row.chip.empty()) {
      const npu_config::Config* config = npu_config::Config::from_name(row.chip);
      ASSERT_NE(config, nullptr) << row.label << ": no chip " << row.chip;
      chip.emplace(*config);
    }
    const auto out = run_operator(option, row.tensors());
    if (!out) {
      ADD_FAILURE() << row.label << ": " << out.error().to_string();
      continue;
    }
    EXPECT_EQ(bytes_of(*out), row.expected) << row.label;
  }
  const auto& unserved = not_yet_served_kinds();
  TensorMap zeros =
      map_of({tensor_of(unlabeled({4}), ElementType::float32(), std::vector<float>{1, 2, 3, 4})});
  for (std::uint32_t kind = 0; kind < npu_ir::kOperatorKindCount; ++kind) {
    const std::string_view name = npu_ir::operator_kind_name(kind);
    const bool listed = std::ranges::find(unserved, kind) != unserved.end();
    const auto refusal = refusal_texts().find(kind);
    const int ways = (rows_per_kind.contains(kind) ? 1 : 0) + (listed ? 1 : 0) +
                     (refusal != refusal_texts().end() ? 1 : 0) +
                     (kRoutedAndTested.contains(kind) ? 1 : 0);
    EXPECT_EQ(ways, 1) << kind << " " << name << " has rows, a refusal, a route or a listing";
    // The list names exactly the kinds the dispatcher does not serve yet.
    EXPECT_EQ(listed, kCalculateArms[kind] == &not_implemented) << kind << " " << name;
    if (refusal != refusal_texts().end()) {
      EXPECT_EQ(error_text(run_operator(refused_record(kind), zeros)), refusal->second) << name;
    }
  }
}

}  // namespace
}  // namespace npu_executor::testing
