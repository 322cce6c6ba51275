// What the coordinator hears (`CoordinatorEvent`: Register, Admitted,
// Terminated, Shutdown, Fatal), its lifecycle (`DriveState`) and the handle
// through which a runtime watches it (`CoordinatorHandle`: the drive state
// and the termination signal the coordinator opens when it has ended).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"

namespace oskavel_rt_core::driver {

struct RegisterRequest;
struct AdmittedEvent;

struct CoordinatorEvent {
  enum class Kind : std::uint8_t {
    Register = 0,
    Admitted = 1,
    Terminated = 2,
    Shutdown = 3,
    Fatal = 4
  };
  Kind kind = Kind::Shutdown;
  std::unique_ptr<RegisterRequest> request;  // Register
  std::unique_ptr<AdmittedEvent> admitted;   // Admitted
  SessionId session;                         // Terminated
  std::string report;                        // Fatal: the message and its causes, ": "-joined

  static CoordinatorEvent register_session(std::unique_ptr<RegisterRequest> request);
  static CoordinatorEvent admitted_session(std::unique_ptr<AdmittedEvent> event);
  static CoordinatorEvent terminated(SessionId id);
  static CoordinatorEvent shutdown();
  static CoordinatorEvent fatal(std::string report);

  CoordinatorEvent();
  CoordinatorEvent(CoordinatorEvent&&) noexcept;
  CoordinatorEvent& operator=(CoordinatorEvent&&) noexcept;
  ~CoordinatorEvent();
};
using CoordinatorSender = channel::Sender<CoordinatorEvent>;
using CoordinatorReceiver = channel::Receiver<CoordinatorEvent>;

enum class DriveState : std::uint8_t { Stopped = 0, Running = 1, Stopping = 2 };
std::string_view drive_state_name(DriveState s);
inline void debug_fmt(npu_utils::Formatter& f, DriveState s) {
  f.write(drive_state_name(s));
}

// The one-byte drive state under its mutex, shared by the coordinator, its
// host and the runtime.
class DriveStateCell {
 public:
  DriveState get() const;
  // Returns the state it replaced.
  DriveState exchange(DriveState next);

 private:
  mutable npu_utils::Mutex mutex_;
  DriveState state_ GUARDED_BY(mutex_) = DriveState::Running;
};

struct CoordinatorHandle {
  std::shared_ptr<DriveStateCell> drive_state = std::make_shared<DriveStateCell>();
  // No permits until the coordinator has ended; then kMaxPermits for good.
  std::shared_ptr<channel::AsyncSemaphore> termination =
      std::make_shared<channel::AsyncSemaphore>(0);
};

}  // namespace oskavel_rt_core::driver

// The coordinator's channel is compiled once, in events.cpp.
extern template class oskavel_rt_core::channel::detail::State<
    oskavel_rt_core::driver::CoordinatorEvent>;
