// Storing and collecting an NPU thread's host buffers.
#include "oskavel-rt-core/src/driver/event_driven/host_buffers.h"

#include <utility>

namespace oskavel_rt_core::driver {

std::span<const std::uint8_t> set_host_buffer(dag::IndexMap<npu::HostBuffer>& host_buffers,
                                              std::uint32_t tensor, npu::HostBuffer buffer) {
  const npu::HostBuffer& stored =
      host_buffers.insert_or_assign(tensor, std::move(buffer)).first->second;
  return stored.bytes();
}

std::expected<std::vector<IndexedBuffer>, std::string> collect_output_buffers(
    std::span<const std::uint32_t> output_indices, dag::IndexMap<npu::HostBuffer>& host_buffers,
    const std::function<bool(std::uint32_t)>& still_read) {
  std::vector<IndexedBuffer> outputs;
  outputs.reserve(output_indices.size());
  for (std::uint32_t t : output_indices) {
    auto it = host_buffers.find(t);
    if (it == host_buffers.end()) return std::unexpected("Buffer {index} is missing");
    if (still_read && still_read(t)) {
      outputs.emplace_back(t, it->second.clone());
      continue;
    }
    // The thread's buffer goes out and a fresh one takes its place, each
    // moved once.
    npu::HostBuffer fresh = npu::HostBuffer::alloc_aligned(it->second.len());
    outputs.emplace_back(t, std::move(it->second));
    it->second = std::move(fresh);
  }
  return outputs;
}

}  // namespace oskavel_rt_core::driver
