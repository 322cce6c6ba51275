// The two steps on an NPU thread's host buffers that feeding, a CPU task's
// answer and the answers of a run share: storing a tensor's buffer, and
// taking the outputs out for the requesters.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "oskavel-rt-core/src/dag/index_hash.h"
#include "oskavel-rt-core/src/driver/event_driven/batch.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::driver {

// Stores `buffer` as tensor `tensor`'s entry; an entry already there is
// replaced and its buffer released. The stored buffer's bytes (its address
// and length), which stay put while the entry does. Never fails.
std::span<const std::uint8_t> set_host_buffer(dag::IndexMap<npu::HostBuffer>& host_buffers,
                                              std::uint32_t tensor, npu::HostBuffer buffer);

// The outputs' buffers, in the order of `output_indices`: each taken out of
// `host_buffers` with a new aligned buffer of the same length in its place,
// so the thread's next run finds room for it. A buffer `still_read` names
// (work in flight reads or writes it) stays, and its copy goes out.
// "Buffer {index} is missing" (the braces are the text's own) when one has
// no entry; the outputs before it have been taken then.
std::expected<std::vector<IndexedBuffer>, std::string> collect_output_buffers(
    std::span<const std::uint32_t> output_indices, dag::IndexMap<npu::HostBuffer>& host_buffers,
    const std::function<bool(std::uint32_t)>& still_read);

}  // namespace oskavel_rt_core::driver
