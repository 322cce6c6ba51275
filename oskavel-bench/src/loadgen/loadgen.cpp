// The load generator's run and its thread.
#include "oskavel-bench/src/loadgen/loadgen.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <numeric>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/diagnostics/diagnostics.h"

namespace oskavel_bench {

using oskavel_rt_core::channel::RecvError;

// What a run's thread and its handle share: the context while it runs (for
// a stop), the outcome and the end.
struct LoadgenThread::Shared {
  npu_utils::Mutex mutex;
  asio::io_context* context GUARDED_BY(mutex) = nullptr;
  asio::cancellation_signal cancel;  // emitted on the context's thread
  std::atomic<bool> stop{false};
  // Written before the end, read after it.
  std::optional<npu_utils::Result<LoadgenSummary>> outcome;
  bool ended GUARDED_BY(mutex) = false;
  std::condition_variable end;
  // Opened for good at the end, for a run that awaits it.
  oskavel_rt_core::channel::AsyncSemaphore end_gate{0};
};

LoadgenParts Loadgen::create(ExperimentConfig experiment, WorkloadConfig workload,
                             std::optional<std::size_t> input_count,
                             std::optional<std::size_t> batch) {
  const std::size_t n = input_count.value_or(1);
  if (n == 0) npu_utils::invariant_failed("the load generator needs at least one input");
  std::unique_ptr<Loadgen> g(new Loadgen());
  g->input_order_.resize(n);
  std::iota(g->input_order_.begin(), g->input_order_.end(), std::size_t{0});
  if (n > 1) {
    thread_local auto rng = oskavel_rt_core::Xoshiro256pp::from_entropy();
    for (std::size_t i = n; i >= 2; --i) {
      // Uniform in [0, i) by rejection.
      const std::uint64_t limit = UINT64_MAX - UINT64_MAX % i;
      std::uint64_t r;
      do r = rng.next();
      while (r >= limit);
      std::swap(g->input_order_[i - 1], g->input_order_[r % i]);
    }
  }
  g->batch_ = batch.value_or(1);
  g->workload_config_ = workload;
  g->experiment_config_ = experiment;
  auto [work_tx, work_rx] = oskavel_rt_core::channel::unbounded<WorkMessage>();
  auto [completion_tx, completion_rx] = oskavel_rt_core::channel::unbounded<CompletionMessage>();
  g->work_tx_ = std::move(work_tx);
  g->completion_rx_ = std::move(completion_rx);
  return {std::move(work_rx), std::move(completion_tx), std::move(g)};
}

WorkMessage Loadgen::next_submission() {
  WorkMessage works;
  works.reserve(batch_);
  for (std::size_t i = 0; i < batch_; ++i) {
    const std::uint64_t id = status_.submitted;
    status_.submit(id);
    works.push_back({id, input_order_[id % input_order_.size()]});
  }
  return works;
}

void Loadgen::apply(const CompletionMessage& message) {
  for (const Completion& c : message) status_.complete(c.id, c.success);
}

asio::awaitable<npu_utils::Result<void>> Loadgen::wait_completion() {
  auto message = co_await completion_rx_.async_recv();
  if (!message) {
    if (message.error() == RecvError::Cancelled) co_return npu_utils::fail(kLoadgenStopped);
    co_return npu_utils::fail(kRecvClosed);
  }
  apply(*message);
  co_return npu_utils::Result<void>{};
}

void Loadgen::close_channels() {
  // Dropping the only work sender closes the work channel; the completion
  // receiver refuses further completions.
  work_tx_.reset();
  if (completion_rx_) completion_rx_.close();
}

asio::awaitable<npu_utils::Result<void>> Loadgen::run() {
  const Pacer pacer(workload_config_);
  if (status_.begin)
    npu_utils::equality_failed(fmt::format("Some({})", status_.begin->time_since_epoch().count()),
                               "None");
  status_.begin = Clock::now();
  // The error exit: both channels closed, `end` left absent.
  const auto error_exit = [this](const char* text) -> npu_utils::Result<void> {
    close_channels();
    return npu_utils::fail(text);
  };
  // The timer is made at the first sleep: it gives the context a reactor
  // (an epoll instance, a timer and an event descriptor, and their system
  // calls at each run's start and end), which a run without pacing never
  // uses.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::optional<asio::steady_timer> timer;
  const bool until_fail = experiment_config_.until_fail;
  // Without pacing every decision is to go on: no clock read for it.
  const bool paced = !std::holds_alternative<NoLimit>(workload_config_);
  for (;;) {
    if (shared_ && shared_->stop.load()) co_return error_exit(kLoadgenStopped);
    if (until_fail ? status_.failed > 0
                   : status_.submitted >= experiment_config_.min_query_count &&
                         status_.elapsed(Clock::now()) >= experiment_config_.min_duration)
      break;
    const PacingDecision decision =
        paced ? pacer.next_action(status_, Clock::now()) : PacingDecision::proceed();
    switch (decision.kind) {
      case PacingDecision::Kind::Proceed: {
        WorkMessage works = next_submission();
        if (!status_.active_since) status_.active_since = Clock::now();
        if (!work_tx_.try_send(std::move(works))) co_return error_exit(kSendClosed);
        break;
      }
      case PacingDecision::Kind::WaitCompletion: {
        auto waited = co_await wait_completion();
        if (!waited) {
          close_channels();
          co_return std::unexpected(waited.error());
        }
        break;
      }
      case PacingDecision::Kind::Sleep: {
        status_.end_active_period(Clock::now());
        if (!timer) timer.emplace(executor);
        timer->expires_after(decision.sleep.as_chrono());
        std::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return error_exit(kLoadgenStopped);
        break;
      }
    }
    // Intake without waiting, and without the channel's lock while nothing
    // has come (it is looked at after every submission).
    if (!completion_rx_.ready()) continue;
    auto ready = completion_rx_.try_recv();
    if (ready) {
      apply(*ready);
    } else if (ready.error() == RecvError::Disconnected) {
      break;
    }
  }
  while (status_.submitted != status_.completed) {
    auto waited = co_await wait_completion();
    if (!waited) {
      close_channels();
      co_return std::unexpected(waited.error());
    }
  }
  const Instant now = Clock::now();
  status_.end_active_period(now);
  if (status_.end)
    npu_utils::equality_failed(fmt::format("Some({})", status_.end->time_since_epoch().count()),
                               "None");
  status_.end = now;
  close_channels();
  co_return npu_utils::Result<void>{};
}

std::string LoadgenSummary::text() const {
  return fmt::format(
      "Summary of workload generator:\n* Experiment config:\n  {}\n* Workload config:\n  {}\n* "
      "Loadgen status:{}",
      experiment.text(), workload_text(workload), status.text());
}

LoadgenSummary Loadgen::take_summary() {
  return {experiment_config_, workload_config_, std::move(status_)};
}

namespace {

asio::awaitable<void> run_into(Loadgen* g, std::shared_ptr<LoadgenThread::Shared> shared) {
  npu_utils::Result<void> outcome = npu_utils::fail(kLoadgenStopped);
  try {
    outcome = co_await g->run();
  } catch (const npu_utils::InvariantViolation& e) {
    outcome = npu_utils::fail(e.text());
  } catch (const std::system_error&) {
    // A cancellation surfaced as an exception.
  }
  if (outcome) {
    shared->outcome = g->take_summary();
  } else {
    shared->outcome = std::unexpected(std::move(outcome.error()));
  }
}

// A run for a generator thread.
struct Job {
  std::unique_ptr<Loadgen> loadgen;
  std::shared_ptr<LoadgenThread::Shared> shared;
};

// The thread that waits for the next run (see LoadgenThread), if any. Never
// destroyed: a waiting thread may outlive every static of the process. A
// fork's child, which has none of its parent's threads, starts afresh.
class WaitingThread {
 public:
  static WaitingThread& get() {
    static const bool registered = [] {
      ::pthread_atfork(nullptr, nullptr, [] { current = new WaitingThread(); });
      current = new WaitingThread();
      return true;
    }();
    (void)registered;
    return *current;
  }

  // Gives `job` to the waiting thread; false (the job left as it was) when
  // none waits.
  bool hand_over(Job& job) {
    {
      npu_utils::MutexLock lock(mutex_);
      if (!waiting_) return false;
      waiting_ = false;
      next_ = std::move(job);
    }
    wake_.notify_one();
    return true;
  }

  // Makes the calling thread, whose run is ending, the one that waits:
  // false when another waits already. Taken before the run's end is told,
  // so that a run started after that end always finds it.
  bool reserve() {
    npu_utils::MutexLock lock(mutex_);
    if (waiting_ || next_) return false;
    waiting_ = true;
    return true;
  }

  // The next run for the reserved thread, or nothing when none comes within
  // the keep-alive: the thread then ends.
  std::optional<Job> next() {
    npu_utils::UniqueLock lock(mutex_);
    if (!wake_.wait_for(lock.native(), kLoadgenKeepAlive,
                        [this]() REQUIRES(mutex_) { return next_.has_value(); })) {
      waiting_ = false;
      return std::nullopt;
    }
    return std::exchange(next_, std::nullopt);
  }

 private:
  static inline WaitingThread* current = nullptr;
  npu_utils::Mutex mutex_;
  std::condition_variable wake_;
  bool waiting_ GUARDED_BY(mutex_) = false;
  std::optional<Job> next_ GUARDED_BY(mutex_);
};

// One run on the thread's context (made at its first run and kept while
// its runs end normally). True when the thread is to wait for the next run;
// it ends when its context failed or another thread waits.
bool run_one(Job job, std::optional<asio::io_context>& context) {
  const std::shared_ptr<LoadgenThread::Shared>& shared = job.shared;
  bool kept = true;
  try {
    if (context) {
      context->restart();
    } else {
      context.emplace(1);
    }
    {
      npu_utils::MutexLock lock(shared->mutex);
      shared->context = &*context;
    }
    asio::co_spawn(*context, run_into(job.loadgen.get(), shared),
                   asio::bind_cancellation_slot(shared->cancel.slot(), asio::detached));
    context->run();
    {
      npu_utils::MutexLock lock(shared->mutex);
      shared->context = nullptr;
    }
    // A stop posted as the run ended goes now, not into the next run.
    context->restart();
    context->poll();
  } catch (const std::exception& e) {
    npu_utils::MutexLock lock(shared->mutex);
    shared->context = nullptr;
    if (!shared->outcome) shared->outcome = npu_utils::fail(e.what());
    kept = false;
  }
  if (!kept) context.reset();
  if (!shared->outcome) shared->outcome = npu_utils::fail(kLoadgenStopped);
  // Whatever ended the run, the executing side sees both channels closed
  // once the generator is gone.
  job.loadgen.reset();
  const bool waits = kept && WaitingThread::get().reserve();
  {
    npu_utils::MutexLock lock(shared->mutex);
    shared->ended = true;
  }
  shared->end.notify_all();
  shared->end_gate.add_permits(oskavel_rt_core::channel::AsyncSemaphore::kMaxPermits);
  return waits;
}

void thread_body(Job job) {
  ::pthread_setname_np(::pthread_self(), "oskavel-loadgen");
  std::optional<asio::io_context> context;
  for (;;) {
    if (!run_one(std::move(job), context)) return;
    auto next = WaitingThread::get().next();
    if (!next) return;
    job = std::move(*next);
  }
}

}  // namespace

LoadgenThread Loadgen::start(std::unique_ptr<Loadgen> loadgen) {
  auto shared = std::make_shared<LoadgenThread::Shared>();
  loadgen->shared_ = shared;
  Job job{std::move(loadgen), shared};
  if (WaitingThread::get().hand_over(job)) return LoadgenThread(std::move(shared));
  try {
    std::thread(thread_body, std::move(job)).detach();
  } catch (const std::system_error&) {
    npu_utils::invariant_failed("failed to spawn thread");
  }
  return LoadgenThread(std::move(shared));
}

void LoadgenThread::stop() const {
  if (!shared_) return;
  shared_->stop.store(true);
  npu_utils::MutexLock lock(shared_->mutex);
  if (shared_->context != nullptr) {
    auto shared = shared_;
    asio::post(*shared_->context,
               [shared] { shared->cancel.emit(asio::cancellation_type::terminal); });
  }
}

npu_utils::Result<std::string> LoadgenThread::join() {
  if (auto failed = error()) return std::unexpected(std::move(*failed));
  return (*shared_->outcome)->text();
}

std::optional<npu_utils::Error> LoadgenThread::error() {
  if (!shared_) return npu_utils::Error(kLoadgenStopped);
  {
    npu_utils::UniqueLock lock(shared_->mutex);
    shared_->end.wait(lock.native(), [this]() REQUIRES(shared_->mutex) { return shared_->ended; });
  }
  if (!shared_->outcome) return npu_utils::Error(kLoadgenStopped);
  if (!*shared_->outcome) return shared_->outcome->error();
  return std::nullopt;
}

asio::awaitable<bool> LoadgenThread::ended() const {
  return shared_->end_gate.acquire();
}

LoadgenThread::~LoadgenThread() {
  if (!shared_) return;
  {
    npu_utils::MutexLock lock(shared_->mutex);
    if (shared_->ended) return;
  }
  stop();
  npu_utils::UniqueLock lock(shared_->mutex);
  shared_->end.wait(lock.native(), [this]() REQUIRES(shared_->mutex) { return shared_->ended; });
}

}  // namespace oskavel_bench
