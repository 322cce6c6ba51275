// Splitting a registration into the user-side objects of its session: the
// runner, or the submitter and receiver pair of a queue.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>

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

}  // namespace oskavel_rt_core::session
