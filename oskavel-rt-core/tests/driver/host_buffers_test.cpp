// An NPU thread's host buffers: storing one replaces and releases what was
// there; collecting the outputs hands each buffer out (or a copy of one
// still in use) and leaves a fresh one of the same length in its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "oskavel-rt-core/src/driver/event_driven/host_buffers.h"

namespace oskavel_rt_core {
namespace {

using driver::collect_output_buffers;
using driver::set_host_buffer;

std::vector<std::uint8_t> bytes_of(const npu::HostBuffer& b) {
  return {b.bytes().begin(), b.bytes().end()};
}

TEST(HostBuffers, StoringReplacesReleasesAndReturnsTheStoredBytes) {
  dag::IndexMap<npu::HostBuffer> buffers;
  // A holder of storage another holder shares: the watcher sees it let go.
  npu::HostBuffer old =
      npu::HostBuffer::adopt(npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3}));
  const npu::HostBuffer watcher = old.share_held();
  ASSERT_FALSE(watcher.holds_alone());
  const std::uint8_t* old_data = old.data();
  auto stored = set_host_buffer(buffers, 4, std::move(old));
  EXPECT_EQ(stored.data(), old_data);
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_FALSE(watcher.holds_alone());

  npu::HostBuffer fresh = npu::HostBuffer::copy_of(std::vector<std::uint8_t>{9, 9, 9, 9, 9});
  const std::uint8_t* fresh_data = fresh.data();
  stored = set_host_buffer(buffers, 4, std::move(fresh));
  EXPECT_EQ(stored.data(), fresh_data);
  EXPECT_EQ(stored.size(), 5u);
  EXPECT_TRUE(watcher.holds_alone());  // the replaced buffer was released
  EXPECT_EQ(buffers.size(), 1u);
  EXPECT_EQ(bytes_of(buffers.at(4)), (std::vector<std::uint8_t>(5, 9)));
}

TEST(HostBuffers, CollectingTakesEachOutputInOrderAndLeavesRoomForTheNextRun) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> outputs;
    std::set<std::uint32_t> still_read;  // by work in flight: copied
    const char* error;                   // nullptr: collected
  };
  const Case cases[] = {
      {"in the order asked", {6, 3}, {}, nullptr},
      {"one still read goes as a copy", {3, 6}, {6}, nullptr},
      {"a missing one", {3, 5, 6}, {}, "Buffer {index} is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dag::IndexMap<npu::HostBuffer> buffers;
    buffers.emplace(3, npu::HostBuffer::copy_of(std::vector<std::uint8_t>{3, 3, 3}));
    buffers.emplace(6, npu::HostBuffer::copy_of(std::vector<std::uint8_t>(5000, 6)));
    const std::uint8_t* before[] = {buffers.at(3).data(), buffers.at(6).data()};
    auto held_before = [&](std::uint32_t t) { return before[t == 3 ? 0 : 1]; };

    auto collected = collect_output_buffers(
        c.outputs, buffers, [&](std::uint32_t t) { return c.still_read.contains(t); });
    if (c.error) {
      ASSERT_FALSE(collected);
      EXPECT_EQ(collected.error(), c.error);
      // What came before the missing one was taken already.
      EXPECT_NE(buffers.at(3).data(), held_before(3));
      EXPECT_EQ(buffers.at(6).data(), held_before(6));
      continue;
    }
    ASSERT_TRUE(collected);
    ASSERT_EQ(collected->size(), c.outputs.size());
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
      const std::uint32_t t = c.outputs[i];
      const auto& [index, out] = (*collected)[i];
      EXPECT_EQ(index, t);
      EXPECT_EQ(bytes_of(out), std::vector<std::uint8_t>(t == 3 ? 3 : 5000, t));
      const npu::HostBuffer& left = buffers.at(t);
      EXPECT_EQ(left.len(), out.len());
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(left.data()) % npu::HostBuffer::kAlignment, 0u);
      if (c.still_read.contains(t)) {
        EXPECT_EQ(left.data(), held_before(t));  // the work keeps its buffer
        EXPECT_NE(out.data(), held_before(t));
      } else {
        EXPECT_EQ(out.data(), held_before(t));  // handed out, not copied
        EXPECT_NE(left.data(), held_before(t));
      }
    }
  }
}

}  // namespace
}  // namespace oskavel_rt_core
