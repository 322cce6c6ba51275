// Thread numbers and names, and the tracing core's per-thread record.
#include "oskavel-telemetry/src/thread_info.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <utility>

#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace detail {
namespace {

std::atomic<std::uint64_t> next_thread_number{1};

// A thread's name for its spans: one text per distinct name, kept for the
// life of the process, so a span holds it without counting a reference.
// The count was one atomic line that the making thread and the export
// thread both wrote for every span. Programs name a few threads.
std::shared_ptr<const std::string> lasting_name(std::string_view text) {
  struct Names {
    npu_utils::Mutex mutex;
    std::set<std::string, std::less<>> texts GUARDED_BY(mutex);
  };
  static auto* names = new Names();
  npu_utils::MutexLock lock(names->mutex);
  auto it = names->texts.find(text);
  if (it == names->texts.end()) it = names->texts.emplace(text).first;
  return std::shared_ptr<const std::string>(std::shared_ptr<const std::string>(), &*it);
}

}  // namespace

// The record itself has members to destroy, so each use of it would check
// its construction guard first.
constinit thread_local ThreadState* current_thread_state = nullptr;

ThreadState& first_thread_state() {
  thread_local ThreadState state;
  current_thread_state = &state;
  return state;
}

ThreadState::~ThreadState() {
  // Released here, so the members stay empty and valid after this body.
  std::vector<SpanNode*>().swap(entered);
  registry.owner = nullptr;
  registry.entries.reset();
  name.reset();
  // Last: what the releases above let go may still have made a span.
  retire_node_pool(std::exchange(node_pool, nullptr));
  retire_closed_span_pool(std::exchange(closed_span_pool, nullptr));
}

std::uint64_t assign_thread_number(ThreadState& state) {
  state.number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return state.number;
}

const std::shared_ptr<const std::string>& first_thread_name(ThreadState& state) {
  state.name = lasting_name(::syscall(SYS_gettid) == ::getpid() ? "main" : "");
  return state.name;
}

}  // namespace detail

std::uint64_t current_thread_number() {
  return detail::thread_number(detail::thread_state());
}

const std::shared_ptr<const std::string>& current_thread_name() {
  return detail::thread_name(detail::thread_state());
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
  detail::thread_state().name = detail::lasting_name(name);
  const std::string os_name = os_thread_name(name);
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

}  // namespace oskavel_telemetry
