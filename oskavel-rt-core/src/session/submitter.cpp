// The submitter: input checks, the request record, back-pressure and close.
#include "oskavel-rt-core/src/session/submitter.h"

#include <fmt/format.h>
#include <asio/detail/throw_error.hpp>
#include <asio/error.hpp>

#include "oskavel-rt-core/src/runtime/close.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::session {

namespace {

// Each way of submitting follows the same path: open a span, turn the caller's buffers into one
// request checked against sizes worked out at construction, then push it into the bounded request
// queue. The paths differ only in what a full queue does: suspend the coroutine, block the thread,
// or hand the request back with its span for a later try. A request carries its own sender of the
// output queue, while the submitter keeps only a weak one. Closing releases the submitter's
// members first and then waits for the termination signal.
constexpr std::string_view kTarget = "oskavel_rt_core::session::submitter";

// Every way of submitting opens the same span; it closes when the request has
// been sent or refused.
oskavel_telemetry::Span submit_span() {
  return OSK_DEBUG_SPAN("telemetry", "submit",
                        (("name", oskavel_telemetry::StaticText("Submit")),
                         ("cat", oskavel_telemetry::StaticText("Runtime")),
                         ("submitter", oskavel_telemetry::StaticText("basic")),
                         ("span_type", oskavel_telemetry::StaticText("async"))));
}

// Takes everything by value, so the coroutine frame owns the sender, request and span and never
// refers back to the submitter. An error from the input check travels in `request` and comes out
// when the result is awaited.
asio::awaitable<SubmitResult> send_request(
    channel::Sender<driver::InferenceRequest> request_tx,
    std::expected<driver::InferenceRequest, RuntimeErrorKind> request,
    [[maybe_unused]] oskavel_telemetry::Span span) {
  auto send = request_tx.async_send(CO_TRY(std::move(request)));
  auto sent = co_await std::move(send);
  if (sent) co_return SubmitResult{};
  // A submit cancelled while it waited for room sent nothing, and ends as
  // any cancelled wait of a coroutine does; a closed queue is the session's
  // end. Either way the request comes back and is released here.
  if (sent.error().reason == channel::SendFailure::Cancelled)
    asio::detail::throw_error(asio::error::operation_aborted, "submit");
  co_return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated));
}

asio::awaitable<bool> wait_closed(std::shared_ptr<channel::AsyncSemaphore> terminated) {
  auto wait = wait_done(std::move(terminated), close_timeout());
  co_return co_await std::move(wait);
}

}  // namespace

// `parts.model` and `parts.batch_config` are read only here, to fill `tensor_metas_`. The strong
// output sender goes away with `parts`.
BasicSubmitter::BasicSubmitter(Parts parts, std::uint64_t model_index)
    : session_id_(parts.session_id),
      metadata_(std::move(parts.metadata)),
      model_index_(model_index),
      request_tx_(std::move(parts.request_tx)),
      output_tx_(parts.output_tx.downgrade()),
      terminated_(std::move(parts.terminated)),
      tensor_metas_(build_tensor_metas(*parts.model, parts.batch_config, model_index)) {}

// Buffers are moved out of `inputs` only after every check has passed, so a refusal leaves them
// with the caller; `context` is consumed either way.
std::expected<driver::InferenceRequest, RuntimeErrorKind> BasicSubmitter::build_request(
    std::span<npu::HostBuffer> inputs, npu::HostBuffer context) const {
  auto bad = [] {
    return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::BadInputTensorSize));
  };
  // Sizes are compared before counts: with 3 inputs for 2 metas, the first 2 are checked and a
  // wrong size is logged, otherwise the count check refuses the request without a log line.
  std::size_t paired = std::min(inputs.size(), tensor_metas_.size());
  for (std::size_t i = 0; i < paired; ++i) {
    if (inputs[i].len() != tensor_metas_[i].buffer_size) {
      OSK_INFO(kTarget, "buffer len is: {}, and tensor meta buffer size is: {}", inputs[i].len(),
               tensor_metas_[i].buffer_size);
      return bad();
    }
  }
  if (inputs.size() != tensor_metas_.size()) return bad();
  // No sender left: the session has ended and answered everything.
  driver::OutputSender reply_tx = output_tx_.upgrade();
  if (!reply_tx)
    return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated));
  driver::InferenceRequest request;
  request.model_index = model_index_;
  request.context = std::move(context);
  request.inputs.reserve(inputs.size());
  // Position i selects the meta, whose `index` labels the buffer: metas with indices 4 and 9 give
  // the pairs (4, first input) and (9, second input).
  for (std::size_t i = 0; i < inputs.size(); ++i)
    request.inputs.emplace_back(tensor_metas_[i].index, std::move(inputs[i]));
  request.reply_tx = std::move(reply_tx);
  // Begun last, so a refused request never starts one.
  request.in_flight = async_runtime::InFlight::begin();
  return request;
}

// Not a coroutine itself: the input check and the moves happen at the call, and only the send
// waits for the await.
asio::awaitable<SubmitResult> BasicSubmitter::submit_encoded(std::vector<npu::HostBuffer> inputs,
                                                             npu::HostBuffer context) const {
  auto span = submit_span();
  return send_request(request_tx_, build_request(inputs, std::move(context)), std::move(span));
}

std::expected<SubmitResult, BasicSubmitter::Waiting> BasicSubmitter::try_submit_encoded(
    std::vector<npu::HostBuffer> inputs, npu::HostBuffer context) const {
  return try_submit_from(inputs, std::move(context));
}

// The outer error means only that the queue was full; a failed check or an ended session is a
// final answer, carried inside the `SubmitResult`.
std::expected<SubmitResult, BasicSubmitter::Waiting> BasicSubmitter::try_submit_from(
    std::span<npu::HostBuffer> inputs, npu::HostBuffer context) const {
  auto span = submit_span();
  auto request = build_request(inputs, std::move(context));
  if (!request) return SubmitResult(std::unexpected(std::move(request.error())));
  return try_send_waiting(Waiting{std::move(*request), std::move(span)});
}

asio::awaitable<SubmitResult> BasicSubmitter::send_when_room(Waiting waiting) const {
  return send_request(request_tx_, std::move(waiting.request), std::move(waiting.span));
}

std::expected<BasicSubmitter::Waiting, RuntimeErrorKind> BasicSubmitter::waiting_request(
    std::vector<npu::HostBuffer> inputs, npu::HostBuffer context) const {
  auto span = submit_span();
  return Waiting{TRY(build_request(inputs, std::move(context))), std::move(span)};
}

// The failed send returns the request in its error, so a retry needs no second check.
std::expected<SubmitResult, BasicSubmitter::Waiting> BasicSubmitter::try_send_waiting(
    Waiting waiting) const {
  auto sent = request_tx_.try_send(std::move(waiting.request));
  if (sent) return SubmitResult{};
  if (sent.error().reason == channel::SendFailure::Full)
    return std::unexpected(Waiting{std::move(sent.error().value), std::move(waiting.span)});
  return SubmitResult(
      std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated)));
}

SubmitResult BasicSubmitter::submit_encoded_blocking(std::vector<npu::HostBuffer> inputs,
                                                     npu::HostBuffer context) const {
  auto span = submit_span();
  if (!request_tx_.send(TRY(build_request(inputs, std::move(context)))))
    return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated));
  return {};
}

asio::awaitable<bool> BasicSubmitter::close(BasicSubmitter submitter) {
  // Everything but the termination signal goes before the wait: the request
  // queue closes once drained (its requests still run), and the output queue
  // is not held open by this half.
  std::shared_ptr<channel::AsyncSemaphore> terminated = std::move(submitter.terminated_);
  {
    // Destroys the members before the wait begins; the parameter itself could live until the
    // caller's whole expression ends, which may include the await.
    BasicSubmitter gone = std::move(submitter);
  }
  return wait_closed(std::move(terminated));
}

std::string BasicSubmitter::debug_string() const {
  return fmt::format("BasicSubmitter {{ sess_id: {} }}", session_id_.to_string());
}

}  // namespace oskavel_rt_core::session
