// Coordinator events and the drive-state cell.
#include "oskavel-rt-core/src/driver/event_driven/coord/events.h"

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"

namespace oskavel_rt_core::driver {

CoordinatorEvent::CoordinatorEvent() = default;
CoordinatorEvent::CoordinatorEvent(CoordinatorEvent&&) noexcept = default;
CoordinatorEvent& CoordinatorEvent::operator=(CoordinatorEvent&&) noexcept = default;
CoordinatorEvent::~CoordinatorEvent() = default;

CoordinatorEvent CoordinatorEvent::register_session(std::unique_ptr<RegisterRequest> request) {
  CoordinatorEvent e;
  e.kind = Kind::Register;
  e.request = std::move(request);
  return e;
}

CoordinatorEvent CoordinatorEvent::admitted_session(std::unique_ptr<AdmittedEvent> event) {
  CoordinatorEvent e;
  e.kind = Kind::Admitted;
  e.admitted = std::move(event);
  return e;
}

CoordinatorEvent CoordinatorEvent::terminated(SessionId id) {
  CoordinatorEvent e;
  e.kind = Kind::Terminated;
  e.session = id;
  return e;
}

CoordinatorEvent CoordinatorEvent::shutdown() {
  return {};
}

CoordinatorEvent CoordinatorEvent::fatal(std::string report) {
  CoordinatorEvent e;
  e.kind = Kind::Fatal;
  e.report = std::move(report);
  return e;
}

std::string_view drive_state_name(DriveState s) {
  switch (s) {
    case DriveState::Stopped:
      return "Stopped";
    case DriveState::Running:
      return "Running";
    case DriveState::Stopping:
      return "Stopping";
  }
  return "Stopped";
}

DriveState DriveStateCell::get() const {
  npu_utils::MutexLock lock(mutex_);
  return state_;
}

DriveState DriveStateCell::exchange(DriveState next) {
  npu_utils::MutexLock lock(mutex_);
  return std::exchange(state_, next);
}

}  // namespace oskavel_rt_core::driver

// The channels of the coordinator's events and of a registration's answer,
// instantiated once for every user.
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::CoordinatorEvent>;
template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::RegisterReply>;
