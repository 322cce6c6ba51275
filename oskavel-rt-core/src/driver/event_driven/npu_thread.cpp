// Making a device's NPU-thread records from the session's task graph.
#include "oskavel-rt-core/src/driver/event_driven/npu_thread.h"

#include <cstring>

#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-ir-common/src/buffer/block_pool.h"

namespace oskavel_rt_core::driver {

// Builds each record in full before moving it into the result, so that runs on different threads
// write to separate buffers and maps while reading one graph; no ranges gives an empty list.
std::vector<NpuThread> make_npu_threads(const std::shared_ptr<const dag::ModelEntry>& graph,
                                        std::span<const npu::DramAddressRange> ranges,
                                        const std::shared_ptr<npu::NpuApi>& npu_api) {
  std::vector<NpuThread> threads;
  threads.reserve(ranges.size());
  // Chosen once, ahead of the loop: a fallback cache made per thread would have each thread build
  // the same sub-models again.
  const auto sub_models =
      graph->sub_models ? graph->sub_models : std::make_shared<npu_executor::SubModelCache>();
  for (const npu::DramAddressRange& range : ranges) {
    NpuThread thread;
    for (const auto& [tensor, buffer] : graph->buffers) {
      if (graph->shared_buffers.contains(tensor)) {
        thread.host_buffers.emplace(tensor, buffer.share());
        continue;
      }
      npu::HostBuffer copy = npu::HostBuffer::alloc_aligned(buffer.len());
      // An empty buffer may have a null data pointer, which memcpy must not get even for zero
      // bytes.
      if (buffer.len() != 0) std::memcpy(copy.data(), buffer.data(), buffer.len());
      thread.host_buffers.emplace(tensor, std::move(copy));
    }
    thread.dram_range = range;
    thread.graph = graph;
    thread.cpu_tensors = graph->cpu_tensors;
    // submit_cpu_task pops a map from here and copies cpu_tensors only when the pool is empty, so
    // two ranges start with eight scratch maps.
    thread.cpu_tensor_pool.assign(kCpuTensorPoolSize, graph->cpu_tensors);
    thread.npu_api = npu_api;
    thread.sub_models = sub_models;
    threads.push_back(std::move(thread));
  }
  return threads;
}

}  // namespace oskavel_rt_core::driver

void std::default_delete<oskavel_rt_core::driver::NpuThread>::operator()(
    oskavel_rt_core::driver::NpuThread* thread) const noexcept {
  // Must come before the return of memory below, since only destroying the record releases its
  // buffers to the pool.
  delete thread;
  // Its copies of the model's buffers went to the block pool, which would
  // keep them: a session's threads go when it ends.
  npu_ir_common::return_memory_to_host();
}
