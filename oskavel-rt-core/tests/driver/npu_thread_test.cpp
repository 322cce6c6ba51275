// NPU-thread records: one per DRAM range, each with its own aligned copies
// of the graph's buffers (but the constants they share) and its own CPU
// tensor maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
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

// Constants nobody writes (a sub-model's bytes, most of a model's size) are
// held once: every thread reads the model's storage, and every thread's
// sub-models come from the model's one cache.
TEST(NpuThreads, ShareTheConstantsNobodyWritesAndTheModelsSubModels) {
  auto entry = std::make_shared<dag::ModelEntry>();
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  entry->buffers.emplace(
      3, npu::HostBuffer::shared(npu_ir_common::Buffer::from_slice(std::span(bytes))));
  entry->shared_buffers.insert(3);
  entry->buffers.emplace(4, npu::HostBuffer::copy_of(bytes));
  entry->sub_models = std::make_shared<npu_executor::SubModelCache>();
  std::shared_ptr<const dag::ModelEntry> graph = entry;
  const npu::DramAddressRange ranges[] = {{0, 4096}, {4096, 8192}, {8192, 12288}};

  const npu_ir_common::Buffer storage = graph->buffers.at(3).as_buffer();
  const std::uint64_t holders = storage.holder_count();

  auto threads = driver::make_npu_threads(graph, ranges, nullptr);
  ASSERT_EQ(threads.size(), 3u);
  // One storage for the three threads: each holds it once more, nothing
  // is allocated for it, and what a CPU task is handed is that storage,
  // constant.
  EXPECT_EQ(storage.holder_count(), holders + 3);
  for (const driver::NpuThread& t : threads) {
    const npu::HostBuffer& constant = t.host_buffers.at(3);
    EXPECT_EQ(constant.data(), graph->buffers.at(3).data());
    EXPECT_EQ(std::vector<std::uint8_t>(constant.bytes().begin(), constant.bytes().end()), bytes);
    EXPECT_TRUE(constant.as_buffer().shares_storage_with(storage));
    EXPECT_TRUE(constant.as_buffer().is_constant());
    EXPECT_NE(t.host_buffers.at(4).data(), graph->buffers.at(4).data());
    EXPECT_FALSE(t.host_buffers.at(4).as_buffer().is_constant());
    EXPECT_EQ(t.sub_models, graph->sub_models);
  }
  // The threads' holds outlive the model's own.
  entry->buffers.erase(3);
  EXPECT_EQ(std::vector<std::uint8_t>(threads[2].host_buffers.at(3).bytes().begin(),
                                      threads[2].host_buffers.at(3).bytes().end()),
            bytes);
}

// A run's sinks are made in blocks used again: a block comes back from
// whichever thread lets its sink go last (the NPU API's threads do), a later
// sink takes it, and every sink still reports the end of its work once.
TEST(RunSinks, BlocksComeBackFromAnyThreadAndEveryEndIsReported) {
  auto blocks = std::make_shared<driver::SinkBlocks>();
  auto [tx, rx] = channel::unbounded<driver::RunEvent>();
  auto make = [&](std::uint32_t work) {
    return std::allocate_shared<driver::RunSink>(driver::SinkAllocator<driver::RunSink>(blocks), tx,
                                                 work);
  };
  const void* first = nullptr;
  {
    auto sink = make(0);
    first = sink.get();
  }
  auto again = make(1);
  EXPECT_EQ(again.get(), first);
  std::thread([sink = std::move(again)]() mutable { sink.reset(); }).join();
  EXPECT_EQ(make(2).get(), first);  // back from the other thread

  // More sinks at once than blocks are kept, let go on two threads.
  std::vector<std::shared_ptr<driver::RunSink>> held;
  for (std::uint32_t w = 3; w < 43; ++w) held.push_back(make(w));
  std::vector<std::shared_ptr<driver::RunSink>> other(held.begin() + 20, held.end());
  held.resize(20);
  std::thread a([&] { held.clear(); });
  std::thread b([&] { other.clear(); });
  a.join();
  b.join();
  auto last = make(43);
  last->post_last(driver::RunEvent{driver::WorkDone{99}});
  last.reset();

  std::vector<std::uint32_t> ended;
  while (auto e = rx.try_recv()) {
    if (e->ends_work) ended.push_back(*e->ends_work);
    if (auto* done = std::get_if<driver::WorkDone>(&e->body)) ended.push_back(done->work);
  }
  std::sort(ended.begin(), ended.end());
  std::vector<std::uint32_t> expected;
  for (std::uint32_t w = 0; w < 44; ++w) expected.push_back(w);
  expected.push_back(99);  // the last word's own body
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ended, expected);
}

// A device transfer's sink counts the tensors it is answered for: the answer
// naming the last one carries the work's end (no end report follows, which
// the run would take as a second end), answers past it are dropped (they
// could reach the thread's next run), and a sink whose count never runs out
// (a lost answer) or that counts nothing still reports its end when it goes.
// An NPU task's sink knows its outputs: answers of other tasks' outputs (a
// batch of reads is answered through one task's sink) neither count nor are
// dropped past its end, and a task that never started reports its end alone
// (its failure must not end the work: the run would give back an operand
// slot the task never held).
TEST(RunSinks, ATransferEndsWithTheAnswerNamingItsLastTensor) {
  using npu::IoBatchArray;
  using npu::NpuEvent;
  auto tensors = [](std::initializer_list<std::uint32_t> list) {
    IoBatchArray a;
    for (std::uint32_t t : list) a.push(t);
    return a;
  };
  const auto ready = [&](std::initializer_list<std::uint32_t> list) {
    return NpuEvent::ready(npu::TensorPlacement::NpuDram, tensors(list));
  };
  const auto failed = [&](std::initializer_list<std::uint32_t> list) {
    return NpuEvent::failed(tensors(list), "lost");
  };
  const NpuEvent never_started = NpuEvent::task_failed(3, "no slot");
  // What the run hears, in order: "r" an answer, "r+end" an answer that ends
  // the work, "done" the end reported alone. `own`: an NPU task's outputs
  // (none: a transfer counting `answers`).
  struct Case {
    const char* name;
    std::uint32_t answers;
    std::vector<std::uint32_t> own;
    std::vector<NpuEvent> events;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"one tensor", 1, {}, {ready({5})}, {"r+end"}},
      {"two tensors one by one", 2, {}, {ready({5}), ready({6})}, {"r", "r+end"}},
      {"two tensors at once", 2, {}, {ready({5, 6})}, {"r+end"}},
      {"a failure naming the rest", 3, {}, {ready({5}), failed({6, 7})}, {"r", "r+end"}},
      {"an answer past the last", 1, {}, {ready({5}), ready({5})}, {"r+end"}},
      {"a lost answer", 2, {}, {ready({5})}, {"r", "done"}},
      {"nothing counted", 0, {}, {ready({5}), ready({6})}, {"r", "r", "done"}},
      {"a task's outputs one by one", 0, {5, 6}, {ready({6}), ready({5})}, {"r", "r+end"}},
      {"a task's outputs at once", 0, {5, 6}, {ready({5, 6})}, {"r+end"}},
      {"a task's output failed last", 0, {5, 6}, {ready({5}), failed({6})}, {"r", "r+end"}},
      {"another task's outputs never count",
       0,
       {5, 6},
       {ready({9, 5}), ready({8}), ready({6})},
       {"r", "r", "r+end"}},
      {"another task's outputs pass past its end",
       0,
       {5, 6},
       {ready({5, 6}), ready({9}), failed({8, 5})},
       {"r+end", "r", "r"}},
      {"its own answer past its end", 0, {5}, {ready({5}), ready({5})}, {"r+end"}},
      {"a task's lost answer", 0, {5, 6}, {ready({5})}, {"r", "done"}},
      {"a task that never started", 0, {5}, {never_started}, {"r", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = channel::unbounded<driver::RunEvent>();
    {
      IoBatchArray own;
      for (std::uint32_t t : c.own) own.push(t);
      auto sink = c.own.empty() ? std::make_shared<driver::RunSink>(tx, 7, c.answers)
                                : std::make_shared<driver::RunSink>(tx, 7, own);
      for (const NpuEvent& e : c.events) EXPECT_TRUE(sink->deliver(e));
    }
    std::vector<std::string> heard;
    while (auto e = rx.try_recv()) {
      if (std::holds_alternative<driver::WorkDone>(e->body)) {
        EXPECT_EQ(std::get<driver::WorkDone>(e->body).work, 7u);
        heard.push_back("done");
        continue;
      }
      if (e->ends_work) {
        EXPECT_EQ(*e->ends_work, 7u);
      }
      heard.push_back(e->ends_work ? "r+end" : "r");
    }
    EXPECT_EQ(heard, c.heard);
  }
}

// One task's outputs can be answered on two threads at once: the commit
// thread and a thread starting a task each match the commits they find and
// make those reads outside the device's lock, each answering through the
// task's sink. The work still ends once, with the answer the run hears
// last: an end heard before the other answer would have the run miss that
// output (or hand it to the thread's next run), a second end would end the
// work twice.
TEST(RunSinks, AnswersFromTwoThreadsAtOnceEndTheTaskOnceAfterBoth) {
  using npu::IoBatchArray;
  using npu::NpuEvent;
  IoBatchArray own;
  own.push(5);
  own.push(6);
  for (int round = 0; round < 500; ++round) {
    auto [tx, rx] = channel::unbounded<driver::RunEvent>();
    auto sink = std::make_shared<driver::RunSink>(tx, 7, own);
    std::atomic<int> started{0};
    // Each thread holds the sink, as a request's holders do.
    auto answer = [&started](std::shared_ptr<driver::RunSink> held, std::uint32_t t) {
      IoBatchArray one;
      one.push(t);
      started.fetch_add(1);
      while (started.load() < 2) std::this_thread::yield();
      EXPECT_TRUE(held->deliver(NpuEvent::ready(npu::TensorPlacement::HostDram, one)));
    };
    std::thread a(answer, sink, 5), b(answer, std::move(sink), 6);
    a.join();
    b.join();
    std::vector<std::string> heard;
    std::vector<std::uint32_t> tensors;
    while (auto e = rx.try_recv()) {
      if (auto* npu = std::get_if<NpuEvent>(&e->body))
        for (std::uint32_t t : npu->indices.values()) tensors.push_back(t);
      heard.push_back(std::holds_alternative<driver::WorkDone>(e->body) ? "done"
                      : e->ends_work                                    ? "r+end"
                                                                        : "r");
    }
    std::sort(tensors.begin(), tensors.end());
    ASSERT_EQ(tensors, (std::vector<std::uint32_t>{5, 6})) << "round " << round;
    ASSERT_EQ(heard, (std::vector<std::string>{"r", "r+end"})) << "round " << round;
  }
}

// Reports a run's sinks send from inside the run's own steps skip its
// channel (they go to the run's inbox, which the run reads first) only
// while nothing waits in the channel and the inbox has room: every report is
// read in the order it was sent, whichever way it went. Reports from outside the run's steps,
// from another run's step (also one nested in this run's), and those sent
// on the channel itself go through the channel.
TEST(RunSinks, ReportsFromTheRunsOwnStepsKeepTheirOrder) {
  enum class Step {
    Own,          // a sink's report inside this run's step
    Outside,      // a sink's report outside any step
    OtherRun,     // a sink's report inside another run's step
    Nested,       // inside another run's step nested in this run's
    AfterNested,  // inside this run's step, after a nested step has ended
    Channel,      // sent on the channel itself (as an alias task does)
    Read,         // the run takes one
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t in_inbox;  // after the steps, before the rest is read
  };
  using S = Step;
  const Case cases[] = {
      {"own reports", {S::Own, S::Own}, 2},
      {"behind a report in the channel", {S::Channel, S::Own, S::Own}, 0},
      {"one before, one behind", {S::Own, S::Channel, S::Own}, 1},
      {"the channel read empty again", {S::Channel, S::Read, S::Own}, 1},
      {"outside the steps", {S::Outside, S::Own}, 0},
      {"another run's step", {S::OtherRun, S::Own}, 0},
      {"a nested step of another run", {S::Nested}, 0},
      {"after a nested step", {S::AfterNested, S::Own}, 2},
      {"reads in between", {S::Own, S::Read, S::Own, S::Channel, S::Read, S::Own}, 0},
      {"more than the inbox holds", std::vector<Step>(driver::RunInbox::kSlots + 2, S::Own),
       driver::RunInbox::kSlots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver::RunBooks books, other;
    std::tie(books.event_tx, books.event_rx) = channel::unbounded<driver::RunEvent>();
    std::tie(other.event_tx, other.event_rx) = channel::unbounded<driver::RunEvent>();
    auto sink = std::make_shared<driver::RunSink>(books.event_tx, 0);
    std::vector<std::uint32_t> read;
    // As the run reads: its inbox first, then its channel.
    auto take = [&] {
      std::optional<driver::RunEvent> e;
      if (!books.inbox.empty()) {
        e = std::move(books.inbox.front());
        books.inbox.pop();
      } else if (auto r = books.event_rx.try_recv())
        e = std::move(*r);
      if (!e) return false;
      read.push_back(std::get<driver::WorkDone>(e->body).work);
      return true;
    };
    std::uint32_t sent = 0;
    for (Step step : c.steps) {
      auto report = [&] { return driver::RunEvent{driver::WorkDone{sent}}; };
      switch (step) {
        case S::Own: {
          driver::OwnSteps own(books);
          EXPECT_TRUE(sink->post(report()));
          break;
        }
        case S::Outside:
          EXPECT_TRUE(sink->post(report()));
          break;
        case S::OtherRun: {
          driver::OwnSteps theirs(other);
          EXPECT_TRUE(sink->post(report()));
          break;
        }
        case S::Nested: {
          driver::OwnSteps own(books);
          driver::OwnSteps theirs(other);
          EXPECT_TRUE(sink->post(report()));
          break;
        }
        case S::AfterNested: {
          driver::OwnSteps own(books);
          {
            driver::OwnSteps theirs(other);
          }
          EXPECT_TRUE(sink->post(report()));
          break;
        }
        case S::Channel:
          EXPECT_TRUE(books.event_tx.send(report()));
          break;
        case S::Read:
          EXPECT_TRUE(take());
          continue;
      }
      ++sent;
    }
    EXPECT_EQ(books.inbox.size(), c.in_inbox);
    while (take()) {
    }
    std::vector<std::uint32_t> in_order(sent);
    std::iota(in_order.begin(), in_order.end(), 0u);
    EXPECT_EQ(read, in_order);
  }
}

}  // namespace
}  // namespace oskavel_rt_core
