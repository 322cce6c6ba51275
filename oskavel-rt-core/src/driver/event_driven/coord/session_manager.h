// The coordinator's session table: every admitted session by its id, with
// its devices, its loaded program areas (freed when the entry goes), its
// output sender, its scheduler's shutdown sender and its termination signal.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::driver {

struct SessionEntry {
  std::vector<npu::DeviceId> devices;
  std::shared_ptr<const dag::ModelEntry> model;
  OutputSender output_tx;
  std::optional<ShutdownSender> shutdown_tx;
  std::shared_ptr<channel::AsyncSemaphore> termination;
  std::vector<npu::DramAreas> programs;
};

class SessionManager {
 public:
  // Enters a session and returns its handle (a second shutdown sender and
  // the new termination signal). An id already present stops with
  // "{} was already registered".
  SessionHandle register_session(SessionId id, std::shared_ptr<const dag::ModelEntry> model,
                                 std::shared_ptr<const ModelMetadataList> models,
                                 OutputSender output_tx, std::vector<npu::DeviceId> devices,
                                 std::vector<npu::DramAreas> programs, ShutdownSender shutdown_tx);
  // Removes a session; one that is not registered stops with "session {} is
  // not registered".
  SessionEntry remove(const SessionId& id);
  // The shutdown senders of every session that holds one, in table order.
  std::vector<ShutdownSender> shutdown_senders() const;
  bool contains(const SessionId& id) const { return table_.contains(id); }
  bool empty() const { return table_.empty(); }
  std::size_t size() const { return table_.size(); }

 private:
  std::unordered_map<SessionId, SessionEntry> table_;
};

}  // namespace oskavel_rt_core::driver
