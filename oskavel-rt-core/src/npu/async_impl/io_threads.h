// The I/O threads of a device: a pool sharing one unbounded request queue,
// copying between host buffers and device DRAM and answering each written
// tensor with its own event, a request's reads together. A failed copy
// fails its tensors (and the rest of the request); the thread keeps serving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
// request around them.
void serve_reads(const RawNpu& npu, std::span<const IoReadRequest> reads, const EventSender& events,
                 const std::string& who);

// Copies of at most this many bytes are made on the thread that asks for
// them (a run's worker, a task start, the commit thread) instead of waiting
// for an I/O thread to wake: for a few KiB the hand-off costs more than the
// copy. Larger copies keep the I/O threads.
inline constexpr std::uint64_t kInlineCopyBytes = 16 * 1024;
// Whether `req` is a Read or Write whose copies together stay within
// kInlineCopyBytes.
bool small_copy(const IoRequest& req);
// Whether the asking thread makes `req`'s copies itself: a small copy, or a
// Read or Write of any size asked by a runtime worker (or a thread helping
// its queue, as a blocking run's caller does) with nothing queued for it and
// another worker free to take what comes. Nothing waits behind such a copy,
// while an I/O thread would cost two wake-ups, there and back.
bool copied_here(const IoRequest& req);
// The same for a request of `kind` copying `bytes` in all.
bool copied_here(IoRequest::Kind kind, std::uint64_t bytes);

// Serves a Write request of one tensor on the calling thread, as
// serve_io_request would, without the request record.
void serve_write(const RawNpu& npu, IoWriteRequestTensor& write, const EventSender& events,
                 const std::string& who);

// An I/O thread's loop and its one read.
struct ThreadIO {
  // Serves the queue until a Terminate (or until every sender is gone);
  // `name` names the thread in the logs.
  static void run(const std::string& name, const std::shared_ptr<const RawNpu>& npu,
                  channel::Receiver<IoRequest>& rx);
  // One output read into the host: straight into the destination when the
  // layouts agree, else through an aligned temporary gathered slice by
  // slice. The error text on failure; the caller answers the read.
  static std::expected<void, std::string> read(const RawNpu& npu, const IoReadRequest& r);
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
IoThreads spawn_io_threads(const RuntimeConfig& config, std::shared_ptr<const RawNpu> npu);

}  // namespace oskavel_rt_core::npu

// The I/O threads' request channel is compiled once, in io_threads.cpp.
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::npu::IoRequest>;
