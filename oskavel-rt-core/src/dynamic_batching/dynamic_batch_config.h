// The scheduler's copy of a session's dynamic batching setting: the batch
// size, the optional wait for a batch to fill, and each model's inputs with
// their whole-batch byte sizes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "oskavel-rt-core/src/dag/model_entry.h"

namespace oskavel_rt_core {
struct BatchConfig;
}

namespace oskavel_rt_core::dynamic_batching {

struct InputTemplate {
  std::uint64_t size_in_bytes = 0;  // the tensor's size for the whole batch
  std::uint32_t tensor_index = 0;
  friend bool operator==(const InputTemplate&, const InputTemplate&) = default;
};

// Model index → its inputs in the model's input order. Model indices are
// dense from 0, so the index is the position.
using InputTemplates = std::vector<std::vector<InputTemplate>>;

struct DynamicBatchConfig {
  InputTemplates input_templates;
  // How long the first pending request of a model waits for its batch to
  // fill; absent: until the batch is full.
  std::optional<std::chrono::nanoseconds> timeout;
  std::size_t batch_size = 1;

  // The scheduler's copy of a session's batch configuration: present only
  // for the dynamic kind (a static batch runs each request as it comes).
  static std::optional<DynamicBatchConfig> from_session(const BatchConfig& config,
                                                        const dag::ModelEntry& graph);

  // The templates of every model of the graph, with the given batch size and
  // timeout.
  static DynamicBatchConfig for_graph(const dag::ModelEntry& graph, std::size_t batch_size,
                                      std::optional<std::chrono::nanoseconds> timeout);
};

}  // namespace oskavel_rt_core::dynamic_batching
