// Deferred releases and the interpreter-exit gate.
#include "oskavel-rt-python/src/gil.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"

namespace oskavel_rt_python {
namespace {

// The references released without the interpreter lock, to drop once it is
// held.
struct ReleasePool {
  npu_utils::Mutex mutex;
  std::vector<PyObject*> objects GUARDED_BY(mutex);
};
ReleasePool& pool() {
  static auto* released = new ReleasePool;
  return *released;
}

// Runtime threads take the pool's lock without the interpreter lock, so a
// fork could copy it held into a child that has none of them to give it
// back: the forking thread holds it across the fork instead. The handlers
// take it in one and give it back in another, which the analysis cannot
// follow.
void hold_pool_across_fork() NO_THREAD_SAFETY_ANALYSIS {
  pool().mutex.lock();
}
void release_pool_after_fork() NO_THREAD_SAFETY_ANALYSIS {
  pool().mutex.unlock();
}
[[maybe_unused]] const int fork_handler =
    ::pthread_atfork(hold_pool_across_fork, release_pool_after_fork, release_pool_after_fork);
std::atomic<bool> g_pool_nonempty{false};
std::atomic<bool> g_gate_closed{false};
std::atomic<int> g_inside_gate{0};
// The thread that closed the gate (set before it closes).
std::thread::id g_exiting_thread;

}  // namespace

void release_later(PyObject* object) {
  if (object == nullptr) return;
  if (PyGILState_Check()) {
    Py_DECREF(object);
    return;
  }
  ReleasePool& released = pool();
  npu_utils::MutexLock lock(released.mutex);
  released.objects.push_back(object);
  g_pool_nonempty.store(true, std::memory_order_release);
}

void drain_released() {
  if (!g_pool_nonempty.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> taken;
  {
    ReleasePool& released = pool();
    npu_utils::MutexLock lock(released.mutex);
    taken.swap(released.objects);
    g_pool_nonempty.store(false, std::memory_order_release);
  }
  for (PyObject* o : taken) Py_DECREF(o);
}

GilGate::GilGate() {
  if (PyGILState_Check()) {
    // Already holding it (a Python thread inside a call): nothing to take.
    entered_ = !g_gate_closed.load();
    return;
  }
  g_inside_gate.fetch_add(1);
  counted_ = true;
  if (g_gate_closed.load()) return;
  state_ = PyGILState_Ensure();
  // A native thread keeps its thread state once made: one more count that is
  // never given back, so each later entry only takes the lock instead of
  // building and tearing down a thread state.
  thread_local bool keeps_state = false;
  if (!keeps_state) {
    keeps_state = true;
    PyGILState_Ensure();
  }
  entered_ = true;
  drain_released();
}

GilGate::~GilGate() {
  if (counted_) {
    if (entered_) {
      drain_released();
      PyGILState_Release(state_);
    }
    g_inside_gate.fetch_sub(1);
  }
}

void enter_lock_back() {
  g_inside_gate.fetch_add(1);
  if (g_gate_closed.load() && std::this_thread::get_id() != g_exiting_thread) {
    g_inside_gate.fetch_sub(1);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void leave_lock_back() {
  g_inside_gate.fetch_sub(1);
}

void close_gil_gate() {
  g_exiting_thread = std::this_thread::get_id();
  g_gate_closed.store(true);
  drain_released();
  // Native threads that passed the check finish with the lock, and Python
  // threads that passed it take theirs back; let them.
  Py_BEGIN_ALLOW_THREADS;
  while (g_inside_gate.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Py_END_ALLOW_THREADS;
  drain_released();
}

bool gil_gate_closed() {
  return g_gate_closed.load();
}

bool closed_by(std::thread::id thread) {
  return g_gate_closed.load() && thread == g_exiting_thread;
}

}  // namespace oskavel_rt_python
