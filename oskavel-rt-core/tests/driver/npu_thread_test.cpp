// NPU-thread records: one per DRAM range, each with its own aligned copies
// of the graph's buffers and its own CPU tensor maps.
#include <gtest/gtest.h>

#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/driver/event_driven/npu_thread.h"

namespace oskavel_rt_core {
namespace {

TEST(NpuThreads, OnePerRangeWithOwnAlignedCopies) {
  auto entry = std::make_shared<dag::ModelEntry>();
  entry->buffers.emplace(2, npu::HostBuffer::copy_of(std::vector<std::uint8_t>{7, 8, 9}));
  entry->buffers.emplace(5, npu::HostBuffer{});
  entry->cpu_tensors.insert(npu_ir_common::TensorIndex{2}, npu_ir_common::Tensor{});
  std::shared_ptr<const dag::ModelEntry> graph = entry;
  const npu::DramAddressRange ranges[] = {{0, 4096}, {4096, 8192}};

  auto threads = driver::make_npu_threads(graph, ranges, nullptr);
  ASSERT_EQ(threads.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const driver::NpuThread& t = threads[i];
    EXPECT_EQ(t.dram_range, ranges[i]);
    EXPECT_EQ(t.graph, graph);
    const npu::HostBuffer& copy = t.host_buffers.at(2);
    EXPECT_NE(copy.data(), graph->buffers.at(2).data());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % 4096, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(copy.bytes().begin(), copy.bytes().end()),
              (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(t.host_buffers.at(5).len(), 0u);
    EXPECT_EQ(t.cpu_tensors.size(), 1u);
    ASSERT_EQ(t.cpu_tensor_pool.size(), driver::kCpuTensorPoolSize);
    EXPECT_EQ(t.cpu_tensor_pool[3].size(), 1u);
  }
  EXPECT_NE(threads[0].host_buffers.at(2).data(), threads[1].host_buffers.at(2).data());
}

}  // namespace
}  // namespace oskavel_rt_core
