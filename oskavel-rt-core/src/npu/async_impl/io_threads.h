// The I/O threads of a device: a pool sharing one unbounded request queue,
// making every copy between host buffers and device DRAM (so that no runtime
// task blocks on the hardware library) and answering each tensor with its own
// event. A failed copy fails its tensors (and the rest of the request); the
// thread keeps serving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/npu_api.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core::npu {

struct IoRequest {
  enum class Kind : std::uint8_t { Read = 0, Write = 1, ReadV = 2, WriteV = 3, Terminate = 4 };
  Kind kind = Kind::Terminate;
  std::vector<IoReadRequest> reads;          // Read, at most 8
  std::vector<IoWriteRequestTensor> writes;  // Write, at most 8
  IoBatchArray indices;                      // ReadV, WriteV
  std::uint64_t device_addr = 0;             // ReadV, WriteV
  IoVectorBatch batch{};                     // ReadV, WriteV
  EventSender events;
  channel::Sender<Unit> ack;  // Terminate
  // Further senders answered through `events` (batched forwarded reads),
  // kept until the request has been answered.
  std::vector<EventSender> keep{};
};
std::string to_string(const IoRequest& r);

// Serves one request (not Terminate) on the calling thread, answering each
// tensor through the request's sender; `who` names the thread in the logs.
// A failed copy fails its tensors and the rest of the request.
void serve_io_request(const RawNpu& npu, IoRequest& req, const std::string& who);
// The same for a Read request's list of reads and sender, without the
// request around them; a failure is answered with `failure` when given.
void serve_reads(const RawNpu& npu, std::span<const IoReadRequest> reads, const EventSender& events,
                 std::string_view failure = {});

// An I/O thread's loop and its one read.
struct ThreadIO {
  // Serves the queue until a Terminate (or until every sender is gone);
  // `name` names the thread in the logs.
  static void run(const std::string& name, const std::shared_ptr<const RawNpu>& npu,
                  channel::Receiver<IoRequest>& rx);
  // One output read into the host: straight into the destination when the
  // layouts agree, else through an aligned temporary gathered slice by
  // slice; then TensorsReady (HostDram, [its tensor]) on `events`. The error
  // text on failure, when nothing is sent: the caller answers the read.
  static std::expected<void, std::string> read(const RawNpu& npu, const IoReadRequest& r,
                                               const EventSender& events);
};

// "{}-io-thread-{}" with the device's printed id.
std::string io_thread_name(const DeviceId& id, std::size_t i);
// The CPU thread i of n is pinned to, if any; nullopt for none. An empty
// round-robin range is refused ("invalid Runtime Config").
std::expected<std::optional<std::uint64_t>, std::string> io_thread_cpu(const RuntimeConfig& config,
                                                                       std::size_t i);
void pin_current_thread(std::uint64_t cpu);

struct IoThreads {
  channel::Sender<IoRequest> sender;
  // Another receiving end of the request queue: what is left in it once the
  // threads have ended is answered through it.
  channel::Receiver<IoRequest> receiver;
  std::vector<std::thread> threads;
};
// The tensors a request names (at most eight).
IoBatchArray request_tensors(const IoRequest& r);
// Fails with io_thread_cpu's refusal, before any thread starts.
std::expected<IoThreads, std::string> spawn_io_threads(const RuntimeConfig& config,
                                                       std::shared_ptr<const RawNpu> npu);

}  // namespace oskavel_rt_core::npu

// The I/O threads' request channel is compiled once, in io_threads.cpp.
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::IoRequest>;
