// The load generator: on a thread of its own with a single-threaded Asio
// context, it numbers works, hands them out in batches on the work channel
// at the pace of its workload, takes their completions from the completion
// channel, stops by its experiment's rules, drains what is outstanding and
// returns its summary. It holds the only work sender and the only completion
// receiver, and closes both on every exit, so the executing side always
// learns that no more works will come.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/loadgen/status.h"
#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_bench {

struct Work {
  std::uint64_t id = 0;
  std::size_t input_index = 0;
  friend bool operator==(const Work&, const Work&) = default;
};
struct Completion {
  std::uint64_t id = 0;
  bool success = false;
};
// The works of one batch, in order. A batch of one (the usual size) is held
// in place: its message then allocates nothing on the generator's thread
// for the executing thread to free, a free of another thread's block being
// the allocator's slow path. A larger batch is held on the heap.
class WorkMessage {
 public:
  WorkMessage() = default;
  WorkMessage(std::initializer_list<Work> works) {
    reserve(works.size());
    for (const Work& w : works) push_back(w);
  }
  WorkMessage(const WorkMessage& other) : WorkMessage() {
    reserve(other.size());
    for (const Work& w : other) push_back(w);
  }
  // A moved vector is left without storage, so the source is empty.
  WorkMessage(WorkMessage&& other) noexcept
      : one_(other.one_),
        has_one_(std::exchange(other.has_one_, false)),
        more_(std::move(other.more_)) {}
  WorkMessage& operator=(WorkMessage other) noexcept {
    one_ = other.one_;
    has_one_ = other.has_one_;
    more_.swap(other.more_);
    return *this;
  }
  ~WorkMessage() = default;

  void reserve(std::size_t n) {
    if (n <= 1 || more_.capacity() >= n) return;
    more_.reserve(n);
    if (has_one_) more_.push_back(one_);
    has_one_ = false;
  }
  void push_back(const Work& w) {
    if (on_heap()) {
      more_.push_back(w);
    } else if (!has_one_) {
      one_ = w;
      has_one_ = true;
    } else {
      reserve(2);
      more_.push_back(w);
    }
  }

  std::size_t size() const { return on_heap() ? more_.size() : std::size_t{has_one_}; }
  bool empty() const { return size() == 0; }
  const Work* begin() const { return on_heap() ? more_.data() : &one_; }
  const Work* end() const { return begin() + size(); }
  const Work& operator[](std::size_t i) const { return begin()[i]; }
  const Work& front() const { return *begin(); }
  friend bool operator==(const WorkMessage& a, const WorkMessage& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Once it has heap storage every work is there.
  bool on_heap() const { return more_.capacity() != 0; }

  Work one_;
  bool has_one_ = false;
  std::vector<Work> more_;
};
using CompletionMessage = std::vector<Completion>;

inline constexpr const char* kSendClosed = "sending into a closed channel";
inline constexpr const char* kRecvClosed = "receiving from an empty and closed channel";
inline constexpr const char* kLoadgenStopped = "the load generator was stopped";

class Loadgen;

// What a run's summary is made of, kept from its normal end: the text is
// formatted only when it is read.
struct LoadgenSummary {
  ExperimentConfig experiment;
  WorkloadConfig workload;
  LoadgenStatus status;

  // "Summary of workload generator:" and the configuration and status.
  std::string text() const;
};

// The executing side's ends and the generator, before it starts.
struct LoadgenParts {
  oskavel_rt_core::channel::Receiver<WorkMessage> work_rx;
  oskavel_rt_core::channel::Sender<CompletionMessage> completion_tx;
  std::unique_ptr<Loadgen> loadgen;
};

// The running generator's run on its thread. Dropping it stops the
// generator and waits for the run's end.
//
// A thread whose run has ended waits a while (kLoadgenKeepAlive) for the
// next run before it ends, so runs one after another start no thread each:
// a thread's start and end (its kernel task, its stack's pages, an
// allocator arena, its context) cost a short run more than its hand-over of
// works. At most one thread waits so; runs at the same time have a thread
// each, and a waiting thread serves one run at a time.
class LoadgenThread {
 public:
  LoadgenThread(LoadgenThread&&) noexcept = default;
  LoadgenThread& operator=(LoadgenThread&&) noexcept = default;
  ~LoadgenThread();

  // Asks the run to end at its next wait (from any thread): it then takes
  // the error exit with "the load generator was stopped".
  void stop() const;
  // Waits for the run's end (the generator gone, both channels closed): the
  // summary, or what ended the run (a channel text, the stop, or the text
  // of an invariant stop on its thread).
  npu_utils::Result<std::string> join();
  // What ended the run, or nothing when it ended normally; waits for the
  // end as `join` does, without formatting the summary.
  std::optional<npu_utils::Error> error();
  // The run's end, awaited without holding a thread (always true); `join`
  // then returns at once.
  asio::awaitable<bool> ended() const;

  struct Shared;

 private:
  friend class Loadgen;
  explicit LoadgenThread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// How long a generator thread whose run has ended waits for the next run.
inline constexpr std::chrono::milliseconds kLoadgenKeepAlive{1000};

class Loadgen {
 public:
  // `input_count` absent means 1 (0 is refused with an invariant stop);
  // `batch` absent means 1.
  static LoadgenParts create(ExperimentConfig experiment, WorkloadConfig workload,
                             std::optional<std::size_t> input_count,
                             std::optional<std::size_t> batch);

  // Starts the thread; "failed to spawn thread" (an invariant stop) when it
  // cannot be started.
  static LoadgenThread start(std::unique_ptr<Loadgen> loadgen);

  // The run, on the generator's context: its normal end, or what ended it.
  asio::awaitable<npu_utils::Result<void>> run();

  const LoadgenStatus& status() const { return status_; }
  // The summary's parts, moved out once the run has ended.
  LoadgenSummary take_summary();

 private:
  Loadgen() = default;
  WorkMessage next_submission();
  asio::awaitable<npu_utils::Result<void>> wait_completion();
  void apply(const CompletionMessage& message);
  void close_channels();

  WorkloadConfig workload_config_;
  ExperimentConfig experiment_config_;
  std::size_t batch_ = 1;
  std::vector<std::size_t> input_order_;
  oskavel_rt_core::channel::Sender<WorkMessage> work_tx_;
  oskavel_rt_core::channel::Receiver<CompletionMessage> completion_rx_;
  LoadgenStatus status_;
  std::shared_ptr<LoadgenThread::Shared> shared_;
};

}  // namespace oskavel_bench
