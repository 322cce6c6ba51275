// The device profiler's threads.
#include "oskavel-rt-core/src/npu/profiler/npu_profiler.h"

#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/profiler/log_target.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_rt_core::npu {
namespace {

using ProfilerResult = std::expected<void, NpuProfilerError>;

ProfilerResult profiler_error(NpuProfilerError::Kind kind) {
  return std::unexpected(NpuProfilerError{kind});
}

// The profile queue reader of processing element 0 and the ends of its channels.
struct QueueReader {
  channel::Receiver<PollerMessage> records;
  channel::Sender<Unit> stop;
  channel::Sender<channel::OneshotSender<Unit>> ask;
  std::thread thread;
  bool ended = false;  // its last message (an empty batch) has come

  // Stops the reader and waits for it; its last pop is still in the channel.
  void finish() {
    if (stop) (void)stop.try_send(Unit{});
    stop.reset();
    ask.reset();
    if (thread.joinable()) thread.join();
  }
};

// Appends every batch waiting in the reader's channel to `buffer`.
ProfilerResult drain_profile_records(QueueReader& reader, std::vector<std::uint64_t>& buffer) {
  for (;;) {
    auto m = reader.records.try_recv();
    if (!m) {
      if (m.error() == channel::RecvError::Empty || reader.ended) return {};
      rt_log(LogLevel::Error, kProfilerLogTarget, "NPU profiler channel disconnected");
      return profiler_error(NpuProfilerError::Kind::ProfilerChannelDisconnected);
    }
    switch (m->kind) {
      case PollerMessage::Kind::Batch:
        reader.ended |= m->records.empty();
        buffer.insert(buffer.end(), m->records.begin(), m->records.end());
        break;
      case PollerMessage::Kind::HardwareError:
        rt_logf(LogLevel::Error, kProfilerLogTarget, "NPU profiler has error: {}",
                npu_utils::debug(m->error));
        return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::NpuError, m->error});
      case PollerMessage::Kind::Stopped:
        break;
    }
  }
}

// The state of the profiler event thread.
struct ProfilerEvents {
  Tracer tracer;
  channel::Receiver<ProfilerMessage> messages;
  QueueReader reader;
  std::chrono::microseconds poll;
  std::vector<std::uint64_t> records;  // popped, not yet processed
  std::size_t next = 0;                // where processing resumes
  std::optional<std::chrono::system_clock::time_point> first_submission;

  // Resumable: a record whose task is not known yet is retried at the next call.
  ProfilerResult process() {
    TRY(drain_profile_records(reader, records));
    for (; next < records.size(); ++next) TRY(tracer.process_record(records[next]));
    records.clear();
    next = 0;
    return {};
  }

  // Asks the reader for a pop at once, then turns what it popped into spans.
  ProfilerResult deliver_now(std::chrono::nanoseconds bound) {
    auto [asked, popped] = channel::oneshot<Unit>();
    if (reader.ask.send(std::move(asked))) (void)popped.recv_for(bound);
    if (!first_submission) return {};
    return process();
  }
};

ProfilerResult profiler_event_loop(ProfilerEvents& p) {
  for (;;) {
    if (auto m = p.messages.try_recv()) {
      switch (m->kind) {
        case ProfilerMessage::Kind::SetProgram:
          p.tracer.set_program(std::move(*m->program));
          break;
        case ProfilerMessage::Kind::TaskSubmitted:
          if (!p.first_submission) p.first_submission = m->time;
          TRY(p.tracer.on_task_submitted(m->dram_base, m->time));
          break;
        case ProfilerMessage::Kind::Stop:
          // The reader's last pop holds the device's last tasks: it comes
          // before their records are processed, so they still become spans.
          p.reader.finish();
          if (p.first_submission) TRY(p.process());
          return {};
        case ProfilerMessage::Kind::Deliver: {
          auto delivered = p.deliver_now(m->bound);
          (void)std::move(m->delivered).send(Unit{});
          TRY(delivered);
          break;
        }
      }
    } else if (m.error() == channel::RecvError::Disconnected) {
      return profiler_error(NpuProfilerError::Kind::ProfilerChannelDisconnected);
    }
    if (p.first_submission) {
      if (auto r = p.process();
          !r && r.error().kind != NpuProfilerError::Kind::ProfilerNotSynchronized)
        return r;
    }
    std::this_thread::sleep_for(p.poll);
  }
}

// The profiler event thread's body. Its end closes the profiler channel, so
// later notifications fail; the reader is stopped whatever the end.
void profiler_event_thread(ProfilerEvents& p) {
  oskavel_telemetry::set_current_thread_name("npu-profiler");
  try {
    if (!profiler_event_loop(p))
      rt_log(LogLevel::Error, kProfilerLogTarget,
             "profiler thread should be terminated successfully");
  } catch (const npu_utils::InvariantViolation& e) {
    // Nothing stops the process: the broken invariant ends this thread.
    rt_log(LogLevel::Error, kProfilerLogTarget, e.text());
  }
  p.messages.reset();
  p.reader.finish();
}

}  // namespace

ProgramContext NpuProfiler::program_context(const DeviceId& device, std::uint32_t model_id,
                                            std::shared_ptr<const std::vector<ProfileHint>> hints) {
  return ProgramContext{device.to_string(), fmt::format("Model-{:04}", model_id),
                        profiler_pid(device), std::move(hints)};
}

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
  auto events = std::make_shared<ProfilerEvents>(
      ProfilerEvents{Tracer(layout, mhz, std::move(sink)),
                     std::move(msg_rx),
                     {std::move(rec_rx), std::move(stop_tx), std::move(pop_tx), {}, false},
                     poll,
                     {},
                     0,
                     std::nullopt});
  auto [alloc_tx, alloc_rx] = channel::oneshot<HalResult<void>>();
  events->reader.thread =
      std::thread(profiler_thread, npu, std::uint8_t{0}, kQueueRecords, std::move(stop_rx),
                  std::move(rec_tx), kQueuePollInterval, std::move(alloc_tx), std::move(pop_rx));
  auto allocated = alloc_rx.recv();
  if (!allocated || !*allocated) {
    events->reader.finish();
    return std::unexpected(allocated ? allocated->error() : HalError::hal(OSKAVEL_HAL_INVALID));
  }
  p->processor_ = std::thread([events] { profiler_event_thread(*events); });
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
  ProfilerMessage m{ProfilerMessage::Kind::SetProgram, std::move(program), 0, {}, {}, {}};
  if (!tx_ || !tx_.send(std::move(m)))
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerChannelSendError});
  return {};
}

std::expected<void, NpuProfilerError> NpuProfiler::notify_task(
    std::uint64_t base, std::chrono::system_clock::time_point time) {
  ProfilerMessage m{ProfilerMessage::Kind::TaskSubmitted, std::nullopt, base, time, {}, {}};
  if (!tx_ || !tx_.send(std::move(m)))
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerChannelSendError});
  return {};
}

bool NpuProfiler::deliver(std::chrono::nanoseconds bound) {
  auto [delivered, done] = channel::oneshot<Unit>();
  ProfilerMessage m{ProfilerMessage::Kind::Deliver, std::nullopt, 0, {},
                    std::move(delivered),           bound};
  // The event thread waits at most `bound` for the reader, then processes.
  return tx_ && tx_.send(std::move(m)) && done.recv_for(2 * bound).has_value();
}

std::expected<void, NpuProfilerError> NpuProfiler::deactivate() {
  source_.reset();  // waits for a delivery in progress: nothing asks after this
  rt_logf(LogLevel::Info, kProfilerLogTarget, "Deactivate profiler for [{}]", device_);
  bool sent =
      tx_ && tx_.send(ProfilerMessage{ProfilerMessage::Kind::Stop, std::nullopt, 0, {}, {}, {}});
  tx_.reset();  // a lost Stop still ends the event thread: its channel closes
  if (processor_.joinable()) processor_.join();
  if (!sent)
    return std::unexpected(NpuProfilerError{NpuProfilerError::Kind::ProfilerChannelSendError});
  return {};
}

}  // namespace oskavel_rt_core::npu
