// Thread numbers and names.
#include "oskavel-telemetry/src/thread_info.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace oskavel_telemetry {
namespace {

std::atomic<std::uint64_t> next_thread_number{1};

struct ThreadIdentity {
  std::shared_ptr<const std::string> name =
      std::make_shared<const std::string>(::syscall(SYS_gettid) == ::getpid() ? "main" : "");
};

ThreadIdentity& identity() {
  thread_local ThreadIdentity id;
  return id;
}

// Asked several times per span: a plain thread-local, without the guard of
// one that is constructed on first use.
constinit thread_local std::uint64_t thread_number = 0;

}  // namespace

std::uint64_t current_thread_number() {
  if (thread_number == 0)
    thread_number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return thread_number;
}

const std::shared_ptr<const std::string>& current_thread_name() {
  return identity().name;
}

std::string os_thread_name(std::string_view name) {
  std::size_t n = std::min<std::size_t>(name.size(), 15);
  // Step back over continuation bytes so that no character is cut.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(name.substr(0, n));
}

void set_current_thread_name(std::string_view name) {
  identity().name = std::make_shared<const std::string>(name);
  const std::string os_name = os_thread_name(name);
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

}  // namespace oskavel_telemetry
