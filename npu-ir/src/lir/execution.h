// The executions of the low-level IR: each a list of steps (operators, loads,
// stores, barriers) with the producer's value maps; a PE execution groups
// the executions of one processing element.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

// Brings a tensor in; `tensor` is the tensor the execution reads.
struct Load {
  npu_ir_common::TensorIndex tensor;
  std::uint64_t argument = 0;
};

// Writes a tensor out; `tensor` is the tensor the execution writes.
struct Store {
  std::uint64_t argument = 0;
  npu_ir_common::TensorIndex tensor;
};

// Variants in wire order: an operator, a load, a store, a barrier.
struct ExecutionStep : std::variant<Operator, Load, Store, std::monostate> {
  using variant::variant;
  static ExecutionStep barrier() { return ExecutionStep(std::in_place_index<3>); }

  const Operator* as_operator() const { return std::get_if<0>(this); }
  const Load* as_load() const { return std::get_if<1>(this); }
  const Store* as_store() const { return std::get_if<2>(this); }
  bool is_barrier() const { return index() == 3; }
  // The step's kind as the profile and the description entries name it:
  // "Load", "Store", "Barrier", or the operator's kind name.
  std::string_view kind_text() const;
};

// The producer names these flags; the runtime only carries them through.
enum class ExecutionStepFlag : std::uint8_t { Flag0, Flag1, Flag2 };

struct Execution {
  std::vector<ExecutionStep> steps;
  std::map<std::uint64_t, std::uint32_t> value_map_0;
  std::map<std::uint64_t, ExecutionStepFlag> flag_map;
  std::map<std::uint64_t, std::uint32_t> value_map_1;
  std::map<std::uint64_t, std::uint32_t> value_map_2;
  std::map<std::uint64_t, std::uint32_t> value_map_3;
};

struct PeExecution {
  std::vector<Execution> executions;
  std::map<std::uint64_t, std::uint32_t> pe_value_map;
};

bool operator==(const Load& a, const Load& b);
bool operator==(const Store& a, const Store& b);
bool operator==(const ExecutionStep& a, const ExecutionStep& b);
bool operator==(const Execution& a, const Execution& b);
bool operator==(const PeExecution& a, const PeExecution& b);

void debug_fmt(npu_utils::Formatter& f, const ExecutionStep& v);
void debug_fmt(npu_utils::Formatter& f, const Execution& v);
void debug_fmt(npu_utils::Formatter& f, const PeExecution& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::Load);
NPU_CODEC_DECLARE(npu_ir::Store);
NPU_CODEC_DECLARE(npu_ir::ExecutionStep);
NPU_CODEC_DECLARE(npu_ir::ExecutionStepFlag);
NPU_CODEC_DECLARE(npu_ir::Execution);
NPU_CODEC_DECLARE(npu_ir::PeExecution);
