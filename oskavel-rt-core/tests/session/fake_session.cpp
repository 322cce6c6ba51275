// The played session of the session-object tests.
#include "oskavel-rt-core/tests/session/fake_session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/channel/select.h"

namespace oskavel_rt_core::session::testing {

using npu::HostBuffer;

// Plays the far side of a session over real channels, so that session objects can be tested
// without a device. The constructor creates the channels and spawns play_scheduler, which starts
// one play_run per request up to the worker limit. play_run builds the reply with answer, sends it
// through the request's own sender and reports on a done channel. When the scheduler stops, it
// drops queued requests, waits for the running ones and then signals termination. The parts
// methods move channel ends out, so a session serves either one runner or one submitter and
// receiver pair.
std::shared_ptr<const dag::ModelEntry> two_input_model() {
  auto entry = std::make_shared<dag::ModelEntry>();
  auto f32 = npu_ir_common::ElementType::float32();
  entry->tensor_infos[0] = {npu_ir_common::UnlabeledShape{{kSizeA / 4}}, f32, kSizeA};
  entry->tensor_infos[1] = {npu_ir_common::UnlabeledShape{{kSizeB / 4}}, f32, kSizeB};
  // Output 100 + n has the shape of input n, because answer returns each input buffer under its
  // index plus 100.
  entry->tensor_infos[100] = {npu_ir_common::UnlabeledShape{{kSizeA / 4}}, f32, kSizeA};
  entry->tensor_infos[101] = {npu_ir_common::UnlabeledShape{{kSizeB / 4}}, f32, kSizeB};
  entry->inputs = {0, 1};
  entry->outputs = {100, 101};
  // Offsets, counts and model_count must agree with the lists above: the one model owns entries 0
  // up to, but not including, 2.
  entry->input_offsets = {0, 2};
  entry->output_offsets = {0, 2};
  entry->input_counts = {2};
  entry->output_counts = {2};
  entry->model_count = 1;
  return entry;
}

// The ids must match those of two_input_model. Each name maps to a tensor id and its position in
// the list, so "y" is tensor 101 at position 1.
oskavel_compiler::ModelMetadata two_input_metadata() {
  oskavel_compiler::ModelMetadata m;
  m.input_ids = {0, 1};
  m.output_ids = {100, 101};
  m.inputs_by_name = {{"a", {0, 0}}, {"b", {1, 1}}};
  m.outputs_by_name = {{"x", {100, 0}}, {"y", {101, 1}}};
  return m;
}

// A mark of 0xFF makes answer fail the request. The fill is stored low byte first in a[1] to a[8],
// so kSizeA must be at least 9: a fill of 0x0102 gives a[1] = 0x02 and a[2] = 0x01, while b holds
// 0x01 after its mark.
std::vector<HostBuffer> inputs_marked(std::uint8_t mark, std::uint64_t fill) {
  std::vector<std::uint8_t> a(kSizeA, static_cast<std::uint8_t>(fill));
  std::vector<std::uint8_t> b(kSizeB, static_cast<std::uint8_t>(fill >> 8));
  a[0] = mark;
  b[0] = mark;
  for (int i = 0; i < 8; ++i) a[1 + i] = static_cast<std::uint8_t>(fill >> (8 * i));
  std::vector<HostBuffer> out;
  out.push_back(HostBuffer::from_vec(std::move(a)));
  out.push_back(HostBuffer::from_vec(std::move(b)));
  return out;
}

namespace {

// Held through a shared_ptr by the scheduler and each run, so it stays valid even if the
// FakeSession object is destroyed first.
struct Shared {
  FakeSessionOptions options;
  std::shared_ptr<FakeSession::State> state;
  std::shared_ptr<channel::AsyncSemaphore> gate;
  std::shared_ptr<channel::AsyncSemaphore> terminated;
  // As a real session's table entry: a sender of the output queue for as
  // long as the session lives.
  driver::OutputSender output_tx;
};

// Gives one item, or two for a split reply. It moves the context and the buffers out of the
// request, which must not be used for them afterwards.
std::vector<driver::OutputItem> answer(const FakeSessionOptions& options,
                                       driver::InferenceRequest& request) {
  std::vector<driver::OutputItem> items;
  if (!request.inputs.empty() && request.inputs[0].second.len() > 0 &&
      request.inputs[0].second.bytes()[0] == 0xFF) {
    items.push_back(std::unexpected(driver::OutputFailure{
        std::move(request.context),
        RuntimeErrorKind::from(DeviceAccessError::text(
            DeviceAccessError::Kind::DeviceOperationFailed, "played failure"))}));
    return items;
  }
  std::vector<driver::IndexedBuffer> outs;
  for (auto& [index, buffer] : request.inputs) outs.emplace_back(index + 100, std::move(buffer));
  // The outputs follow the order of the selection: {101, 100} returns 101 first. An index that
  // matches no output is skipped.
  if (request.output_selection) {
    std::vector<driver::IndexedBuffer> chosen;
    for (std::uint32_t want : *request.output_selection)
      for (auto& o : outs)
        if (o.first == want && o.second.len() > 0)
          chosen.emplace_back(o.first, std::move(o.second));
    outs = std::move(chosen);
  }
  // Sends the second output first, so a receiver has to place outputs by index and not by arrival.
  // The flag is true on the first event and false on the last, as on an unsplit reply. A selection
  // that leaves one output is not split.
  if (options.answer == Answer::Split && outs.size() == 2) {
    driver::OutputEvent first{request.context.clone(), {}, true};
    first.outputs.push_back(std::move(outs[1]));
    driver::OutputEvent last{std::move(request.context), {}, false};
    last.outputs.push_back(std::move(outs[0]));
    items.push_back(std::move(first));
    items.push_back(std::move(last));
    return items;
  }
  items.push_back(driver::OutputEvent{std::move(request.context), std::move(outs), false});
  return items;
}

asio::awaitable<void> play_run(std::shared_ptr<Shared> shared, driver::InferenceRequest request,
                               channel::Sender<std::uint8_t> done_tx) {
  if (shared->options.gated) {
    auto acquire = shared->gate->acquire(1);
    co_await std::move(acquire);
  }
  driver::OutputSender reply_tx = std::move(request.reply_tx);
  auto items = answer(shared->options, request);
  for (auto& item : items) {
    auto send = reply_tx.async_send(std::move(item));
    auto sent = co_await std::move(send);
    if (!sent) break;  // the receiver is gone: "fail to send the event"
  }
  shared->state->answered.fetch_add(1);
  // The sender is dropped before the run reports itself done, so once the scheduler has counted
  // all runs out, none of them keeps the output queue open.
  reply_tx.reset();
  done_tx.try_send(1);
}

asio::awaitable<void> play_scheduler(std::shared_ptr<Shared> shared,
                                     channel::Receiver<driver::InferenceRequest> request_rx,
                                     driver::ShutdownReceiver shutdown_rx) {
  auto executor = co_await asio::this_coro::executor;
  // Unbounded, so a finished run can report without waiting for space.
  auto [done_tx, done_rx] = channel::unbounded<std::uint8_t>();
  std::size_t in_flight = 0;
  for (;;) {
    if (in_flight < shared->options.workers) {
      auto wait = channel::wait_any(request_rx, shutdown_rx, done_rx);
      co_await std::move(wait);
    } else {
      // At the worker limit the request queue is left out of the wait. Otherwise a queued request
      // would wake the loop at once, again and again, without being taken.
      auto wait = channel::wait_any(shutdown_rx, done_rx);
      co_await std::move(wait);
    }
    while (done_rx.try_recv()) --in_flight;
    // Checked before the request queue, so a shutdown wins over requests that are already waiting.
    if (shutdown_rx.try_recv()) break;
    if (in_flight < shared->options.workers) {
      // The wake-up may have come from a finished run, so finding no request is normal and the
      // loop simply waits again.
      auto request = request_rx.try_recv();
      if (request) {
        ++in_flight;
        shared->state->taken.fetch_add(1);
        {
          // Tests read these lists from other threads. Entries are added in the order the requests
          // are taken, before their runs start.
          std::lock_guard lock(shared->state->mutex);
          shared->state->selections.push_back(request->output_selection);
          std::vector<std::uint32_t> indices;
          for (auto& in : request->inputs) indices.push_back(in.first);
          shared->state->input_indices.push_back(std::move(indices));
        }
        asio::co_spawn(executor, play_run(shared, std::move(*request), done_tx), asio::detached);
      } else if (request.error() == channel::RecvError::Disconnected) {
        break;
      }
    }
  }
  shared->state->stopping = true;
  // Requests still queued are dropped unanswered, then the runs finish.
  while (request_rx.try_recv()) {
  }
  request_rx.reset();
  shutdown_rx.reset();
  // A gated run reports only after it gets a permit, so a closed gate holds the scheduler here.
  while (in_flight > 0) {
    auto next = done_rx.async_recv();
    co_await std::move(next);
    --in_flight;
  }
  // Termination is signalled before the session's output sender goes, so the output queue cannot
  // end through this sender while the session still looks alive.
  shared->terminated->add_permits(channel::AsyncSemaphore::kMaxPermits);
  shared->output_tx.reset();
}

}  // namespace

FakeSession::FakeSession(async_runtime::AsyncRuntime& rt, FakeSessionOptions options)
    : options_(options) {
  auto [request_tx, request_rx] =
      channel::bounded<driver::InferenceRequest>(options.input_queue_size);
  auto [output_tx, output_rx] = channel::bounded<driver::OutputItem>(options.output_queue_size);
  // One slot is enough, as the scheduler leaves its loop at the first signal.
  auto [shutdown_tx, shutdown_rx] = channel::bounded<driver::ShutdownSignal>(1);
  request_tx_ = std::move(request_tx);
  output_tx_ = std::move(output_tx);
  output_rx_ = std::move(output_rx);
  shutdown_tx_ = std::move(shutdown_tx);
  session_id_ = driver::SessionId::new_random();
  auto shared = std::make_shared<Shared>(Shared{options, state_, gate_, terminated_, output_tx_});
  rt.spawn(play_scheduler(shared, std::move(request_rx), std::move(shutdown_rx)), "fake session");
}

// Opens the gate so that runs still waiting there can finish and the scheduler can get to its end.
// It does not wait for either.
FakeSession::~FakeSession() {
  gate_->add_permits(channel::AsyncSemaphore::kMaxPermits);
}

// Takes both queues' senders and the output receiver, leaving nothing for submitter_parts or
// receiver_parts; call it once and instead of them.
Runner::Parts FakeSession::runner_parts() {
  return Runner::Parts{session_id_,           std::move(request_tx_), std::move(output_tx_),
                       std::move(output_rx_), shutdown_tx_,           terminated_,
                       two_input_model(),     two_input_metadata(),   options_.batch_config};
}

// The submitter gets no shutdown sender; that goes to the receiver. Its own way to end the session
// is to let go of the request sender, which the scheduler sees as a disconnect.
BasicSubmitter::Parts FakeSession::submitter_parts() {
  return BasicSubmitter::Parts{session_id_,          std::move(request_tx_), std::move(output_tx_),
                               terminated_,          two_input_model(),      two_input_metadata(),
                               options_.batch_config};
}

QueueReceiver::Parts FakeSession::receiver_parts() {
  return QueueReceiver::Parts{session_id_, std::move(output_rx_), shutdown_tx_, terminated_,
                              two_input_metadata()};
}

// Returns a copy made under the lock, so the caller can inspect it while the scheduler goes on
// adding entries.
std::vector<std::optional<std::vector<std::uint32_t>>> FakeSession::selections() const {
  std::lock_guard lock(state_->mutex);
  return state_->selections;
}

std::vector<std::vector<std::uint32_t>> FakeSession::input_indices() const {
  std::lock_guard lock(state_->mutex);
  return state_->input_indices;
}

}  // namespace oskavel_rt_core::session::testing
