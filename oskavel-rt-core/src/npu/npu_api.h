// The operations every NPU API build offers the driver (`NpuApi`), the
// records that travel with them, the events they answer with, and the
// program loading both builds share. Every request is answered exactly once:
// with its TensorsReady event, or with a Failed event naming its tensors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/shape/tensor_shape.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/oneshot.h"
#include "oskavel-rt-core/src/npu/device_id.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"
#include "oskavel-rt-core/src/npu/mem.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

namespace oskavel_rt_core::npu {

using TensorIndex = std::uint32_t;

enum class TensorPlacement : std::uint8_t { HostDram = 0, NpuDram = 1 };
// `HostDram`, `NpuDram`.
void debug_fmt(npu_utils::Formatter& f, TensorPlacement p);

// What an inference run hears back from the NPU API: tensors now present,
// tensors that will never be (with the reason), or an NPU task that never
// started (its id; its operand slot is free again and its waits dropped).
struct NpuEvent {
  enum class Kind : std::uint8_t { TensorsReady, Failed, TaskFailed };
  Kind kind = Kind::TensorsReady;
  TensorPlacement placement = TensorPlacement::NpuDram;
  IoBatchArray indices;  // tensors; TaskFailed: the task's id
  std::string error;     // Failed, TaskFailed: what went wrong

  static NpuEvent ready(TensorPlacement p, IoBatchArray indices) {
    return {Kind::TensorsReady, p, indices, {}};
  }
  static NpuEvent failed(IoBatchArray indices, std::string error) {
    return {Kind::Failed, TensorPlacement::NpuDram, indices, std::move(error)};
  }
  static NpuEvent task_failed(std::uint32_t task_id, std::string error) {
    IoBatchArray id;
    id.push(task_id);
    return {Kind::TaskFailed, TensorPlacement::NpuDram, id, std::move(error)};
  }
};

// Where an NPU API answers a request. Copies share one sink, which goes when
// the last copy does; every holder of a request keeps its copy until the
// request's last answer has been sent, so a sink's end says that nothing
// more will come through it. Answers may come from several threads at once
// (each thread that matched some of a task's commits answers those). A plain
// event channel is one kind of sink.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when nobody listens any more.
  virtual bool deliver(NpuEvent event) = 0;
};

class EventSender {
 public:
  EventSender() = default;
  EventSender(channel::Sender<NpuEvent> tx);  // NOLINT: a channel is a sink
  explicit EventSender(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  bool send(NpuEvent event) const { return sink_ && sink_->deliver(std::move(event)); }
  explicit operator bool() const { return sink_ != nullptr; }
  bool same_sink(const EventSender& other) const { return sink_ == other.sink_; }

 private:
  std::shared_ptr<EventSink> sink_;
};

// Source bytes of a write: borrowed from a buffer the run keeps alive, or
// owned by the request (released after the copy).
struct WriteSource {
  std::span<const std::uint8_t> bytes;
  std::optional<HostBuffer> owned;

  static WriteSource borrowed(std::span<const std::uint8_t> b) { return {b, std::nullopt}; }
  static WriteSource owning(HostBuffer b) {
    WriteSource s;
    s.owned.emplace(std::move(b));
    s.bytes = s.owned->bytes();
    return s;
  }
};

struct IoWriteRequestTensor {
  WriteSource src;
  std::uint64_t dest = 0;
  TensorIndex tensor_idx = 0;
};
// IoWriteRequestTensor { src: Tensor(3) (64 B), dest: 0x100001000 }
std::string to_string(const IoWriteRequestTensor& r);

struct IoReadRequest {
  std::uint64_t src = 0;
  std::span<std::uint8_t> dest;
  TensorIndex tensor_idx = 0;
  std::uint64_t aligned_size = 0;
  bool loadable = true;
};
// IoReadRequest { src: 0x.., dest: 0x.. (64 B), tensor_idx: 3, aligned_size: 64 B, loadable: true }
std::string to_string(const IoReadRequest& r);

// One output of an NPU task that a run waits for.
struct WaitRequest {
  struct HostCopy {
    std::span<std::uint8_t> dest;
    std::uint64_t aligned_size = 0;
  };
  std::uint64_t run_id = 0;
  std::uint64_t addr = 0;  // the device address the commit reports
  TensorIndex index = 0;
  std::optional<HostCopy> buf_with_aligned_size;  // copy back to the host when present
  bool loadable = true;
  EventSender sender;
};
// WaitRequest { addr: .., index: .., buf_with_aligned_size: None | (64 B, 64 B) }
std::string to_string(const WaitRequest& r);
// "[WaitRequest { .. }, WaitRequest { .. }]"
std::string to_string(std::span<const WaitRequest> requests);

// An empty wait list with room for `n`: the room of the last list this
// thread registered (emptied), kept by keep_wait_list, so a task start on a
// run's worker costs no list of its own.
std::vector<WaitRequest> wait_list(std::size_t n);
void keep_wait_list(std::vector<WaitRequest> list);

// A profile hint of the loaded program (the profiler names records by it).
struct ProfileHint {
  enum class Kind : std::uint8_t {
    Instruction = 0,
    AsyncLoadBegin = 1,
    AsyncStoreBegin = 2,
    AsyncIoWaitEnd = 3,
    TaskBegin = 4,
    TaskEnd = 5,
  };
  Kind kind = Kind::Instruction;
  std::string name;
  std::uint32_t pe_index = 0;
  std::uint32_t execution_index = 0;
  std::uint32_t instruction_index = 0;
  // Pairs an asynchronous load or store with the wait that ends it.
  std::uint32_t completion_id = 0;
};

// The narrow view of a program that loading needs; the driver's task graph
// fills it.
struct ProgramView {
  struct Constant {
    TensorIndex index = 0;
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;  // within each DRAM area
    const npu_ir_common::TensorShape* shape = nullptr;
  };
  std::span<const std::uint8_t> binary;
  std::uint64_t area_count = 0;
  std::uint64_t area_size = 0;
  std::vector<Constant> constants;
  std::shared_ptr<const std::vector<ProfileHint>> hints;
  std::uint32_t model_id = 0;
};

// The DRAM areas of a loaded program; freed with the device's free call when
// the holder (the session) lets go.
class DramAreas {
 public:
  DramAreas() = default;
  DramAreas(std::shared_ptr<const RawNpu> npu, std::vector<DramAddressRange> areas)
      : npu_(std::move(npu)), areas_(std::move(areas)) {}
  DramAreas(DramAreas&&) noexcept = default;
  DramAreas& operator=(DramAreas&& other) noexcept;
  ~DramAreas();
  const std::vector<DramAddressRange>& areas() const { return areas_; }

 private:
  void release() noexcept;
  std::shared_ptr<const RawNpu> npu_;
  std::vector<DramAddressRange> areas_;
};

class NpuProfiler;

// Loads the program, allocates its areas and writes its constants (converted
// to the slice layout) into each, then registers the program with the
// device's profiler when there is one. A constant that does not fit its
// area, a failed allocation or write frees what was allocated and fails; a
// profiler that has stopped is logged and the load stands (diagnostics do
// not fail a model).
std::expected<DramAreas, NpuApiError> load_program(const std::shared_ptr<const RawNpu>& npu,
                                                   NpuProfiler* profiler,
                                                   const ProgramView& program);

// One NPU task start: the run's DRAM base, the device's profiler when
// profiling is on, the device and which task.
struct OperandJob {
  std::uint64_t address = 0;
  std::shared_ptr<NpuProfiler> profiler;
  std::shared_ptr<const RawNpu> device;
  NpuTaskBody body;
};

// Sends the job's operand words and reports the start to the profiler (a
// profiler that has stopped is logged: the task runs). The failure text of
// a start that failed, naming `task_id`.
std::optional<std::string> start_operand_job(const OperandJob& job, std::uint32_t task_id);

struct Unit {};

class NpuApi {
 public:
  virtual ~NpuApi() = default;
  virtual std::string_view name() const = 0;
  virtual const DeviceId& device_id() const = 0;
  virtual const std::shared_ptr<const RawNpu>& device() const = 0;

  virtual std::expected<DramAreas, NpuApiError> load(const ProgramView& program) = 0;
  // Answer: TensorsReady(NpuDram, [index]).
  virtual void write(WriteSource src, std::uint64_t dest, TensorIndex index,
                     EventSender events) = 0;
  // At most eight; each tensor answered on its own.
  virtual void write_batch(std::vector<IoWriteRequestTensor> requests, EventSender events) = 0;
  // Answer: TensorsReady(HostDram, [index]).
  virtual void read(std::uint64_t src, std::span<std::uint8_t> dest, TensorIndex index,
                    EventSender events, bool loadable, std::uint64_t aligned_size) = 0;
  // Starts an NPU task at the area's base and registers `waits`, its
  // outputs' commit waits, which answer to `events` (a commit may come
  // first: it is kept until its wait arrives). A failed start answers
  // TaskFailed with the task's id on `events`, frees its operand slot and
  // drops the waits unanswered. The threaded build hands the waits to its
  // commit thread ahead of the start; the single-thread build registers
  // them after it and returns once they have been answered.
  virtual void spawn_submit(const DramAddressRange& area, const NpuTaskBody& task,
                            std::uint32_t task_id, std::vector<WaitRequest> waits,
                            EventSender events) = 0;
  virtual void release_operand_slot() = 0;
  virtual void register_commit_waits(std::vector<WaitRequest> requests) = 0;
  // Ends the threads; the receiver completes when they have all gone.
  virtual channel::OneshotReceiver<Unit> stop() = 0;
  // Why the device is lost for good (a wait for its commits failed); none
  // while it serves. A lost device has been given up: its handle is closed,
  // its threads end, and every call is answered with this text.
  virtual std::optional<std::string> lost() const = 0;
};

}  // namespace oskavel_rt_core::npu

// The channels of the NPU API's answers are compiled once, in npu_api.cpp.
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::NpuEvent>;
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::Unit>;
