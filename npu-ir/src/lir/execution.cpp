// Codecs, equality and debug forms of executions and their steps.
#include "npu-ir/src/lir/execution.h"

#include <array>

#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;

template <>
struct npu_ir::codec::Layout<npu_ir::Load> {
  static constexpr std::string_view name = "Load";
  static constexpr auto fields = std::tuple{field("tensor", &npu_ir::Load::tensor),
                                            field("argument", &npu_ir::Load::argument)};
};
NPU_CODEC_DEFINE(npu_ir::Load)

template <>
struct npu_ir::codec::Layout<npu_ir::Store> {
  static constexpr std::string_view name = "Store";
  static constexpr auto fields = std::tuple{field("argument", &npu_ir::Store::argument),
                                            field("tensor", &npu_ir::Store::tensor)};
};
NPU_CODEC_DEFINE(npu_ir::Store)

template <>
struct npu_ir::codec::Layout<npu_ir::ExecutionStep> {
  static constexpr std::array variants = {tuple_variant("Operator"), struct_variant("Load"),
                                          struct_variant("Store"), unit_variant("Barrier")};
};
NPU_CODEC_DEFINE(npu_ir::ExecutionStep)

template <>
struct npu_ir::codec::Layout<npu_ir::ExecutionStepFlag> {
  static constexpr std::array variants = {"Flag0"sv, "Flag1"sv, "Flag2"sv};
};
NPU_CODEC_DEFINE(npu_ir::ExecutionStepFlag)

template <>
struct npu_ir::codec::Layout<npu_ir::Execution> {
  using T = npu_ir::Execution;
  static constexpr std::string_view name = "Execution";
  static constexpr auto fields = std::tuple{field("steps", &T::steps),
                                            field("value_map_0", &T::value_map_0),
                                            field("flag_map", &T::flag_map),
                                            field("value_map_1", &T::value_map_1),
                                            field("value_map_2", &T::value_map_2),
                                            field("value_map_3", &T::value_map_3)};
};
NPU_CODEC_DEFINE(npu_ir::Execution)

template <>
struct npu_ir::codec::Layout<npu_ir::PeExecution> {
  using T = npu_ir::PeExecution;
  static constexpr std::string_view name = "PeExecution";
  static constexpr auto fields =
      std::tuple{field("executions", &T::executions), field("pe_value_map", &T::pe_value_map)};
};
NPU_CODEC_DEFINE(npu_ir::PeExecution)

namespace npu_ir {

bool operator==(const Load& a, const Load& b) {
  return codec::equal(a, b);
}
bool operator==(const Store& a, const Store& b) {
  return codec::equal(a, b);
}
bool operator==(const ExecutionStep& a, const ExecutionStep& b) {
  return codec::equal(a, b);
}
bool operator==(const Execution& a, const Execution& b) {
  return codec::equal(a, b);
}
bool operator==(const PeExecution& a, const PeExecution& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const ExecutionStep& v) {
  codec::Codec<ExecutionStep>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const Execution& v) {
  codec::Codec<Execution>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const PeExecution& v) {
  codec::Codec<PeExecution>::debug(f, v);
}

}  // namespace npu_ir
