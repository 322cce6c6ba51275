// Entering and removing sessions of the coordinator's table.
#include "oskavel-rt-core/src/driver/event_driven/coord/session_manager.h"

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::driver {

// Keeps one table entry per running session, from registration until removal hands the entry to
// the caller. Registration splits the arguments between that entry and the returned handle, which
// share the model and one termination semaphore and each hold a shutdown sender. The table takes
// no lock here, so callers must not change it concurrently.
SessionHandle SessionManager::register_session(SessionId id,
                                               std::shared_ptr<const dag::ModelEntry> model,
                                               std::shared_ptr<const ModelMetadataList> models,
                                               OutputSender output_tx,
                                               std::vector<npu::DeviceId> devices,
                                               std::vector<npu::DramAreas> programs,
                                               ShutdownSender shutdown_tx) {
  if (table_.contains(id))
    npu_utils::invariant_failed(fmt::format("{} was already registered", id));
  auto termination = std::make_shared<channel::AsyncSemaphore>(0);
  // Built before the entry: model, shutdown_tx and termination are copied here, then moved from
  // below. The entry doesn't keep models, so that one moves.
  SessionHandle handle{id, model, std::move(models), shutdown_tx, termination};
  table_.emplace(id,
                 SessionEntry{std::move(devices), std::move(model), std::move(output_tx),
                              std::move(shutdown_tx), std::move(termination), std::move(programs)});
  return handle;
}

SessionEntry SessionManager::remove(const SessionId& id) {
  auto it = table_.find(id);
  if (it == table_.end())
    npu_utils::invariant_failed(fmt::format("session {} is not registered", id));
  // Moved out first, because erasing destroys the stored entry and invalidates the iterator.
  SessionEntry entry = std::move(it->second);
  table_.erase(it);
  return entry;
}

std::vector<ShutdownSender> SessionManager::shutdown_senders() const {
  std::vector<ShutdownSender> out;
  // Senders are copied, so the entries keep theirs.
  for (const auto& [id, entry] : table_)
    if (entry.shutdown_tx) out.push_back(*entry.shutdown_tx);
  return out;
}

}  // namespace oskavel_rt_core::driver
