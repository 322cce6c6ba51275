// Cutting a run's outputs per request: whole for an unbatched run, part i of
// each output for request i of a batch (selections filter, parts past the
// last request are dropped), and an output that does not cut leaving the
// record whole for the error answers.
#include <gtest/gtest.h>

#include "oskavel-rt-core/src/dynamic_batching/split.h"

namespace oskavel_rt_core::dynamic_batching {
namespace {

using Selections = std::vector<std::optional<std::vector<std::uint32_t>>>;

// Byte i holds first + i, wrapping past 255, so a part's bytes show the offset it was cut from.
npu::HostBuffer counting(std::size_t len, std::uint8_t first) {
  npu::HostBuffer b = npu::HostBuffer::alloc_aligned(len);
  for (std::size_t i = 0; i < len; ++i) b.data()[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

std::vector<std::uint8_t> bytes(const npu::HostBuffer& b) {
  return {b.bytes().begin(), b.bytes().end()};
}

// Request i's context is the single byte i, which ties each event to its request. The outputs hold
// 0 to 15 (tensor 3) and 100 to 115 (tensor 5); the ranges don't overlap, so a byte also tells
// which output it came from.
BatchedOutputs record(std::size_t requests, bool more = false) {
  BatchedOutputs r;
  for (std::size_t i = 0; i < requests; ++i)
    r.contexts.push_back(npu::HostBuffer::copy_of(std::vector<std::uint8_t>{std::uint8_t(i)}));
  r.outputs.emplace_back(3, counting(16, 0));
  r.outputs.emplace_back(5, counting(16, 100));
  r.more = more;
  return r;
}

TEST(SplitBatchOutputs, UnbatchedRunAnswersItsRequestWhole) {
  BatchedOutputs r = record(1, true);
  Selections sel{std::vector<std::uint32_t>{5}};  // applied when the outputs were collected
  auto events = split_batch_outputs(std::nullopt, r, sel);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1u);
  EXPECT_TRUE((*events)[0].more);
  // Both outputs are expected although the selection names only 5: with no batch size, the split
  // must not filter again.
  ASSERT_EQ((*events)[0].outputs.size(), 2u);
  EXPECT_EQ(bytes((*events)[0].outputs[1].second), bytes(counting(16, 100)));
}

TEST(SplitBatchOutputs, RequestIGetsPartIOfWhatItSelected) {
  BatchedOutputs r = record(2);
  // nullopt selects every output, so request 1 gets tensors 3 and 5.
  Selections sel{std::vector<std::uint32_t>{5}, std::nullopt};
  // The part size follows the batch size, not the request count: 16 / 4 = 4 bytes, so request 1
  // gets bytes 4 to 7 and bytes 8 to 15 go to nobody.
  auto events = split_batch_outputs(4, r, sel);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  const auto& first = (*events)[0];
  EXPECT_EQ(bytes(first.context), (std::vector<std::uint8_t>{0}));
  ASSERT_EQ(first.outputs.size(), 1u);
  EXPECT_EQ(first.outputs[0].first, 5u);
  EXPECT_EQ(bytes(first.outputs[0].second), (std::vector<std::uint8_t>{100, 101, 102, 103}));
  const auto& second = (*events)[1];
  EXPECT_EQ(bytes(second.context), (std::vector<std::uint8_t>{1}));
  ASSERT_EQ(second.outputs.size(), 2u);
  EXPECT_EQ(second.outputs[0].first, 3u);
  EXPECT_EQ(bytes(second.outputs[0].second), (std::vector<std::uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(bytes(second.outputs[1].second), (std::vector<std::uint8_t>{104, 105, 106, 107}));
  // Parts 0 and 1 of an output start 4 bytes apart in it, so they can't both sit on a 4096
  // boundary as plain views of the same storage.
  for (const auto& e : *events)
    for (const auto& [t, part] : e.outputs)
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(part.data()) % 4096, 0u);
}

TEST(SplitBatchOutputs, AnOutputThatDoesNotCutLeavesTheRecordWhole) {
  BatchedOutputs r = record(2);
  // The two 16-byte outputs before this one do cut by 2, so a split that moved bytes out as it
  // went would already have emptied them when it failed here.
  r.outputs.emplace_back(7, counting(9, 0));
  Selections sel(2);
  auto events = split_batch_outputs(2, r, sel);
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error(), "length of buffer: 9 must be divisible by cnt: 2");
  EXPECT_EQ(r.contexts.size(), 2u);
  EXPECT_EQ(r.outputs.size(), 3u);
  EXPECT_EQ(bytes(r.outputs[0].second), bytes(counting(16, 0)));
}

TEST(SplitBatchOutputs, EmptyOutputsAndAFullBatch) {
  BatchedOutputs r;
  for (int i = 0; i < 2; ++i) r.contexts.emplace_back();
  // Zero bytes cut into two empty parts; each request still gets the entry, which keeps tensor 2
  // at index 1.
  r.outputs.emplace_back(1, npu::HostBuffer());
  r.outputs.emplace_back(2, counting(2, 9));
  Selections sel(2);
  auto events = split_batch_outputs(2, r, sel);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].outputs[0].second.len(), 0u);
  EXPECT_EQ(bytes((*events)[1].outputs[1].second), (std::vector<std::uint8_t>{10}));
}

}  // namespace
}  // namespace oskavel_rt_core::dynamic_batching
