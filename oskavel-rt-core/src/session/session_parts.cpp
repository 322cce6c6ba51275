// Registration results split into runner or queue parts.
#include "oskavel-rt-core/src/session/session_parts.h"

#include <fmt/format.h>
#include <asio/this_coro.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/runtime/runtime.h"

namespace oskavel_rt_core::session {

// Splits a registered session into the parts of a runner or of a submitter and receiver pair, and
// registers a single model to build a runner from it. Both splits first copy the chosen model's
// metadata, then move the channel ends out of a session they own by value. An index at or past the
// model count ends in invariant_failed: with two models, only 0 and 1 pass.
const oskavel_compiler::ModelMetadata& model_metadata_at(const RegisteredSession& session,
                                                         std::uint64_t model_index) {
  const auto& models = *session.models;
  if (model_index >= models.size())
    npu_utils::invariant_failed(fmt::format(
        "index out of bounds: the len is {} but the index is {}", models.size(), model_index));
  return models[model_index];
}

Runner::Parts runner_parts(RegisteredSession session, std::uint64_t model_index) {
  oskavel_compiler::ModelMetadata metadata = model_metadata_at(session, model_index);
  return Runner::Parts{session.session_id,
                       std::move(session.request_tx),
                       std::move(session.output_tx),
                       std::move(session.output_rx),
                       std::move(session.shutdown_tx),
                       std::move(session.termination),
                       std::move(session.model),
                       std::move(metadata),
                       session.options.batch_config};
}

std::pair<BasicSubmitter, QueueReceiver> make_queue(RegisteredSession session,
                                                    std::uint64_t model_index) {
  oskavel_compiler::ModelMetadata metadata = model_metadata_at(session, model_index);
  // The submitter first: it holds no sender of the output queue, and the
  // receiver counts the senders that are no request's when it is made.
  BasicSubmitter submitter(
      BasicSubmitter::Parts{session.session_id, std::move(session.request_tx),
                            std::move(session.output_tx), session.termination,
                            std::move(session.model), metadata, session.options.batch_config},
      model_index);
  // The submitter received copies of the termination signal and the metadata, so this last use can
  // move them. Building the receiver first would mean swapping which side copies and which side
  // moves.
  QueueReceiver receiver(QueueReceiver::Parts{session.session_id, std::move(session.output_rx),
                                              std::move(session.shutdown_tx),
                                              std::move(session.termination), std::move(metadata)});
  return {std::move(submitter), std::move(receiver)};
}

// `options` is held by reference across the suspension, so the caller must keep it alive until the
// returned awaitable has finished.
asio::awaitable<std::expected<std::shared_ptr<Runner>, RuntimeErrorKind>>
register_and_create_runner(oskavel_compiler::ModelSource model, SessionOptions& options,
                           std::optional<asio::any_io_executor> executor) {
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(std::move(model));
  auto registering = Runtime::register_session(options, std::move(models));
  auto registered = co_await std::move(registering);
  RegisteredSession session = CO_TRY(std::move(registered));
  // Without an executor from the caller, the runner's routing task goes on the one this coroutine
  // runs on.
  if (!executor) executor = co_await asio::this_coro::executor;
  // Index 0 is the only model there is, as the list registered above holds just one.
  co_return Runner::create(std::move(session), 0, std::move(*executor));
}

}  // namespace oskavel_rt_core::session
