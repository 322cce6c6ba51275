// Touching Python from native threads: owned references that may be dropped
// on any thread (released at once with the interpreter lock, else queued and
// released the next time the lock is taken through here), and the gate
// through which native threads take the lock, closed when the interpreter
// starts to exit so that no native thread waits for a lock that never comes.
#pragma once

#include <Python.h>

#include <thread>
#include <utility>

namespace oskavel_rt_python {

// Releases `object` now when this thread holds the interpreter lock, else
// queues it for the next holder that drains the queue.
void release_later(PyObject* object);
// Releases what `release_later` queued (the interpreter lock must be held).
void drain_released();

// An owned reference that may be destroyed on any thread.
class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (nullptr allowed).
  static PyRef steal(PyObject* o) { return PyRef(o); }
  // Takes a new reference (the lock must be held).
  static PyRef borrow(PyObject* o) {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(PyRef&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      reset();
      o_ = std::exchange(other.o_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { reset(); }

  // A second reference (the lock must be held).
  PyRef clone() const { return borrow(o_); }
  PyObject* get() const { return o_; }
  PyObject* release() { return std::exchange(o_, nullptr); }
  explicit operator bool() const { return o_ != nullptr; }
  void reset() {
    if (o_ != nullptr) release_later(std::exchange(o_, nullptr));
  }

 private:
  explicit PyRef(PyObject* o) : o_(o) {}
  PyObject* o_ = nullptr;
};

// Holds the interpreter lock on a native thread for its lifetime, when the
// gate is open. `entered()` is false once the interpreter is exiting: the
// caller must then leave Python alone (its references leak, which is what
// an exiting process can afford).
class GilGate {
 public:
  GilGate();
  ~GilGate();
  GilGate(const GilGate&) = delete;
  GilGate& operator=(const GilGate&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
  bool counted_ = false;
  PyGILState_STATE state_{};
};

// Closes the gate: called once from the interpreter's exit hooks, with the
// lock held; waits (lock released) for native threads inside the gate.
void close_gil_gate();
bool gil_gate_closed();
// Whether the gate is closed and `thread` closed it (the exiting thread).
bool closed_by(std::thread::id thread);

// Around a Python thread's taking back the lock it released: once the gate
// is closed, every thread but the one that closed it (the exiting one)
// waits in `enter_lock_back` for the process's end instead. Python ends a
// thread that waits for the lock while the interpreter finalises from
// inside that wait, by an unwind that must cross no C++ frame (it stops the
// process: "terminate called without an active exception"), and a daemon
// thread's blocking call may end just then.
void enter_lock_back();
void leave_lock_back();

// Releases the interpreter lock for its lifetime (the lock must be held).
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() {
    enter_lock_back();
    PyEval_RestoreThread(state_);
    leave_lock_back();
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Takes the lock back for its lifetime inside a GilRelease (a blocked
// call's look at the signal handlers), as GilRelease's end does.
class GilTakenBack {
 public:
  GilTakenBack() {
    enter_lock_back();
    state_ = PyGILState_Ensure();
    leave_lock_back();
  }
  ~GilTakenBack() { PyGILState_Release(state_); }
  GilTakenBack(const GilTakenBack&) = delete;
  GilTakenBack& operator=(const GilTakenBack&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace oskavel_rt_python
