// Splitting a registration into the user-side objects of its session: the
// runner, or the submitter and receiver pair of a queue.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/model/model_source.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/submitter.h"

namespace oskavel_rt_core::session {

// The metadata of model `model_index` of the session (stops when out of range).
const oskavel_compiler::ModelMetadata& model_metadata_at(const RegisteredSession& session,
                                                         std::uint64_t model_index);

Runner::Parts runner_parts(RegisteredSession session, std::uint64_t model_index);

// The submitter and receiver of a queue session, both for `model_index`.
std::pair<BasicSubmitter, QueueReceiver> make_queue(RegisteredSession session,
                                                    std::uint64_t model_index);

// Registers one model with the runtime named in `options` and builds the
// session's runner for model 0 on `executor` (none: the calling task's); the
// registration's error unchanged otherwise. `options` must outlive the await.
asio::awaitable<std::expected<std::shared_ptr<Runner>, RuntimeErrorKind>>
register_and_create_runner(oskavel_compiler::ModelSource model, SessionOptions& options,
                           std::optional<asio::any_io_executor> executor = std::nullopt);

}  // namespace oskavel_rt_core::session
