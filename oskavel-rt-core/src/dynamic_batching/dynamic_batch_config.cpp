// Input templates from the task graph.
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batch_config.h"

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/dag/tensor_sizes.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_rt_core::dynamic_batching {

std::optional<DynamicBatchConfig> DynamicBatchConfig::from_session(const BatchConfig& config,
                                                                   const dag::ModelEntry& graph) {
  if (!config.is_dynamic()) return std::nullopt;
  return for_graph(graph, config.batch_size, config.timeout);
}

DynamicBatchConfig DynamicBatchConfig::for_graph(const dag::ModelEntry& graph,
                                                 std::size_t batch_size,
                                                 std::optional<std::chrono::nanoseconds> timeout) {
  DynamicBatchConfig config{{}, timeout, batch_size};
  // The graph keeps every model's inputs in one list, cut by prefix offsets.
  if (graph.input_offsets.size() < graph.model_count + 1 && graph.model_count != 0)
    npu_utils::invariant_failed(fmt::format("input offsets of {} models: {} entries",
                                            graph.model_count, graph.input_offsets.size()));
  config.input_templates.resize(graph.model_count);
  for (std::uint64_t m = 0; m < graph.model_count; ++m) {
    const std::uint64_t begin = graph.input_offsets[m];
    const std::uint64_t end = graph.input_offsets[m + 1];
    if (begin > end || end > graph.inputs.size())
      npu_utils::invariant_failed(fmt::format(
          "range end index {} out of range for slice of length {}", end, graph.inputs.size()));
    auto& templates = config.input_templates[m];
    templates.reserve(end - begin);
    const std::span<const std::uint32_t> listed(graph.inputs.data() + begin, end - begin);
    for (const auto& [size, t] : dag::tensor_byte_sizes(listed, graph.tensor_infos))
      templates.push_back({size, t});
  }
  return config;
}

}  // namespace oskavel_rt_core::dynamic_batching
