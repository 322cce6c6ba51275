// The device profiler's threads.
#include "oskavel-rt-core/src/npu/profiler/npu_profiler.h"

#include <vector>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/profiler/log_target.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_rt_core::npu {
// The program and the task submissions, told without waking the processor:
// a submission's records come a poll later, and the processor looks here
// whenever it wakes (a wake-up a task cost the submitting thread a system
// call and the processor a trip to another core).
struct ProfilerNotice {
  std::optional<ProgramContext> program;  // set: the program, else a task's start
  std::uint64_t dram_base = 0;
  std::chrono::system_clock::time_point time;
};

struct ProfilerNotices {
  npu_utils::Mutex mutex;
  std::vector<ProfilerNotice> queued GUARDED_BY(mutex);  // in the order told
  bool closed GUARDED_BY(mutex) = false;                 // the processor has ended
};

namespace {

bool tell(ProfilerNotices& notices, ProfilerNotice m) {
  npu_utils::MutexLock lock(notices.mutex);
  if (notices.closed) return false;
  notices.queued.push_back(std::move(m));
  return true;
}

struct Processor {
  Tracer tracer;
  std::shared_ptr<ProfilerNotices> notices;
  std::vector<ProfilerNotice> taken;
  channel::Receiver<ProfilerMessage> messages;
  channel::Receiver<PollerMessage> records;
  channel::Sender<Unit> stop_poller;
  channel::Sender<channel::OneshotSender<Unit>> ask_poller;
  std::thread poller;
  std::chrono::microseconds poll;
  std::vector<std::uint64_t> pending;
  std::size_t next = 0;
  bool submitted = false;

  void drain() {
    for (;;) {
      auto m = records.try_recv();
      if (!m) return;
      if (m->kind == PollerMessage::Kind::Batch) {
        pending.insert(pending.end(), m->records.begin(), m->records.end());
      } else if (m->kind == PollerMessage::Kind::HardwareError) {
        rt_logf(LogLevel::Error, kProfilerLogTarget, "NPU profiler has error: {}",
                npu_utils::debug(m->error));
      }
    }
  }

  void process() {
    drain();
    while (next < pending.size()) {
      auto r = tracer.process_record(pending[next]);
      if (!r && r.error().kind == NpuProfilerError::Kind::ProfilerNotSynchronized)
        return;  // retried later
      ++next;
    }
    pending.clear();
    next = 0;
  }

  // Batches come from the poller at most once per its interval, and a
  // message wakes the wait at once: only records left for a task not yet
  // announced are looked at again at the short interval. Waiting the short
  // interval always woke the thread 100 000 times a second for nothing.
  std::chrono::nanoseconds wait() const {
    if (next < pending.size()) return poll;
    return std::max<std::chrono::nanoseconds>(poll, NpuProfiler::kQueuePollInterval);
  }

  void run() {
    oskavel_telemetry::set_current_thread_name("npu-profiler");
    for (;;) {
      auto m = messages.recv_for(wait());
      take_notices();
      if (m) {
        try {
          switch (m->kind) {
            case ProfilerMessage::Kind::Stop:
              finish_and_process();
              return;
            case ProfilerMessage::Kind::Deliver:
              deliver_now(m->bound);
              (void)std::move(m->delivered).send(Unit{});
              break;
          }
        } catch (const npu_utils::InvariantViolation& e) {
          rt_log(LogLevel::Error, kProfilerLogTarget, e.text());
        }
      } else if (m.error() == channel::RecvError::Disconnected) {
        finish_and_process();
        return;
      }
      if (submitted) {
        try {
          process();
        } catch (const npu_utils::InvariantViolation& e) {
          rt_log(LogLevel::Error, kProfilerLogTarget, e.text());
          pending.clear();
          next = 0;
        }
      }
    }
  }

  void notice(ProfilerNotice& m) {
    try {
      if (m.program) {
        tracer.set_program(std::move(*m.program));
      } else if (auto r = tracer.on_task_submitted(m.dram_base, m.time); !r) {
        rt_log(LogLevel::Warn, kProfilerLogTarget, "task submitted before a program was set");
      } else {
        submitted = true;
      }
    } catch (const npu_utils::InvariantViolation& e) {
      rt_log(LogLevel::Error, kProfilerLogTarget, e.text());
    }
  }

  // What was told since the last look, in order; `last` refuses what comes later.
  void take_notices(bool last = false) {
    {
      npu_utils::MutexLock lock(notices->mutex);
      taken.swap(notices->queued);
      notices->closed = last;
    }
    for (ProfilerNotice& m : taken) notice(m);
    taken.clear();
  }

  // Asks the poller for a pop at once, then turns what it popped into spans.
  void deliver_now(std::chrono::nanoseconds bound) {
    auto [asked, popped] = channel::oneshot<Unit>();
    if (ask_poller.send(std::move(asked))) (void)popped.recv_for(bound);
    if (submitted) process();
  }

  void finish() {
    (void)stop_poller.try_send(Unit{});
    stop_poller.reset();
    if (poller.joinable()) poller.join();
  }

  // The poller's last pop holds the device's last tasks: they become spans
  // before the device's close returns.
  void finish_and_process() {
    finish();
    take_notices(true);
    if (!submitted) return;
    try {
      process();
    } catch (const npu_utils::InvariantViolation& e) {
      rt_log(LogLevel::Error, kProfilerLogTarget, e.text());
    }
  }
};

}  // namespace

HalResult<std::unique_ptr<NpuProfiler>> NpuProfiler::activate(std::shared_ptr<const RawNpu> npu,
                                                              std::shared_ptr<ProfileSink> sink,
                                                              std::chrono::microseconds poll) {
  const auto& cfg = npu->config();
  RecordLayout layout = RecordLayout::for_architecture(cfg.architecture_id());
  HalType kind = hal_type();
  std::uint64_t mhz =
      (kind == HalType::Sim || kind == HalType::Zvk) ? 1 : cfg.profiling_frequency_in_mhz();
  std::unique_ptr<NpuProfiler> p(new NpuProfiler());
  p->device_ = npu->device_id();
  rt_logf(LogLevel::Info, kProfilerLogTarget, "Activate profiler for [{}]", p->device_);
  auto [stop_tx, stop_rx] = channel::bounded<Unit>(1);
  auto [pop_tx, pop_rx] = channel::unbounded<channel::OneshotSender<Unit>>();
  auto [rec_tx, rec_rx] = channel::unbounded<PollerMessage>();
  auto [msg_tx, msg_rx] = channel::unbounded<ProfilerMessage>();
  p->tx_ = std::move(msg_tx);
  p->notices_ = std::make_shared<ProfilerNotices>();
  auto processor = std::make_shared<Processor>(Processor{Tracer(layout, mhz, std::move(sink)),
                                                         p->notices_,
                                                         {},
                                                         std::move(msg_rx),
                                                         std::move(rec_rx),
                                                         std::move(stop_tx),
                                                         std::move(pop_tx),
                                                         {},
                                                         poll,
                                                         {},
                                                         0,
                                                         false});
  auto [alloc_tx, alloc_rx] = channel::oneshot<HalResult<void>>();
  processor->poller =
      std::thread(profiler_thread, npu, std::uint8_t{0}, kQueueRecords, std::move(stop_rx),
                  std::move(rec_tx), kQueuePollInterval, std::move(alloc_tx), std::move(pop_rx));
  auto allocated = alloc_rx.recv();
  if (!allocated || !*allocated) {
    processor->finish();
    return std::unexpected(allocated ? allocated->error() : HalError::hal(OSKAVEL_HAL_INVALID));
  }
  p->processor_ = std::thread([processor] { processor->run(); });
  p->source_ = std::make_unique<oskavel_telemetry::LateSpanSource>(
      [raw = p.get()](std::chrono::nanoseconds bound) { (void)raw->deliver(bound); });
  return p;
}

NpuProfiler::~NpuProfiler() {
  if (processor_.joinable()) {
    // Destructors never throw: a failed stop is logged.
    if (auto r = deactivate(); !r)
      rt_log(LogLevel::Error, kProfilerLogTarget, "failed to deactivate the profiler");
  }
}

std::expected<void, NpuProfilerError> NpuProfiler::set_program(ProgramContext program) {
  rt_log(LogLevel::Info, kProfilerLogTarget, "Set Program to NPU Profiler");
  if (!tx_ || !tell(*notices_, ProfilerNotice{std::move(program), 0, {}}))
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerChannelSendError});
  return {};
}

std::expected<void, NpuProfilerError> NpuProfiler::notify_task(
    std::uint64_t base, std::chrono::system_clock::time_point time) {
  if (!tx_ || !tell(*notices_, ProfilerNotice{std::nullopt, base, time}))
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerChannelSendError});
  return {};
}

bool NpuProfiler::deliver(std::chrono::nanoseconds bound) {
  auto [delivered, done] = channel::oneshot<Unit>();
  ProfilerMessage m{ProfilerMessage::Kind::Deliver, std::move(delivered), bound};
  // The processor waits at most `bound` for the poller, then processes.
  return tx_ && tx_.send(std::move(m)) && done.recv_for(2 * bound).has_value();
}

std::expected<void, NpuProfilerError> NpuProfiler::deactivate() {
  source_.reset();  // waits for a delivery in progress: nothing asks after this
  rt_logf(LogLevel::Info, kProfilerLogTarget, "Deactivate profiler for [{}]", device_);
  bool sent = tx_ && tx_.send(ProfilerMessage{ProfilerMessage::Kind::Stop, {}, {}});
  tx_.reset();  // a lost Stop still ends the processor: its channel closes
  if (processor_.joinable()) processor_.join();
  if (!sent)
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerChannelSendError});
  return {};
}

}  // namespace oskavel_rt_core::npu
