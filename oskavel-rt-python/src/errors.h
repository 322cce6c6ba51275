// The module's exception classes (each made once per process on first use,
// the same object everywhere), the internal-failure exception that every
// broken invariant becomes, and errors carried across threads as values
// that become Python exceptions only when they reach Python.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <variant>

#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-python/src/gil.h"

namespace oskavel_rt_python {

// Class getters: a borrowed reference, or nullptr with the Python error set.
PyObject* oskavel_runtime_error();
PyObject* oskavel_runtime_warning();
PyObject* session_closed_error();
PyObject* session_terminated_error();
PyObject* device_busy_error();
PyObject* invalid_input_error();
PyObject* queue_wait_timeout_error();
PyObject* tensor_name_not_found_error();
PyObject* profiler_error();
// A BaseException subclass: an internal fault of the module, never caught
// by `except Exception`.
PyObject* internal_failure_error();

using ClassGetter = PyObject* (*)();

// A Python error held by native code: either a class and a message, made
// into an exception object only when raised, or an exception object.
class PyErrValue {
 public:
  PyErrValue() = default;
  PyErrValue(ClassGetter cls, std::string message) : v_(Lazy{cls, std::move(message)}) {}
  // A built-in class (PyExc_TypeError, ...) and a message.
  static PyErrValue builtin(PyObject* cls, std::string message) {
    PyErrValue e;
    e.v_ = Builtin{cls, std::move(message)};
    return e;
  }
  // Takes the Python error that is set (the lock must be held); a missing
  // error becomes SystemError "attempted to fetch exception but none was set".
  static PyErrValue fetch();
  // Raises it (the lock must be held); always returns nullptr.
  PyObject* restore() const;
  // The exception object (the lock must be held); nullptr with the error set
  // when making it failed.
  PyRef object() const;

 private:
  struct Lazy {
    ClassGetter cls;
    std::string message;
  };
  struct Builtin {
    PyObject* cls;
    std::string message;
  };
  struct Object {
    std::shared_ptr<PyRef> exc;
  };
  std::variant<std::monostate, Lazy, Builtin, Object> v_;
};

// Every core runtime error: OskavelRuntimeError with the error's text.
PyErrValue runtime_error_to_pyerr(const oskavel_rt_core::RuntimeErrorKind& error);
// The internal failure with its text.
PyErrValue internal_failure(std::string text);
// Whether this process was forked from one whose shared runtime had
// started (shared_runtime.cpp): the runtime's threads stayed in the parent,
// so work handed to it here would never run.
bool runtime_left_in_parent();
// OskavelRuntimeError for a call that needs the runtime in such a process,
// where it would wait for good; nothing elsewhere.
std::optional<PyErrValue> forked_process_error();
// OskavelRuntimeError for work that could not finish because the interpreter
// is exiting (its result needed the interpreter lock past the exit gate);
// made without the lock.
PyErrValue interpreter_exiting_error();

// The legacy classes for the texts they stand for (the lock must be held);
// anything else comes back unchanged.
PyErrValue remap_compat_error(PyErrValue error);

// Raises the C++ exception in flight as a Python error: an invariant stop
// (or anything else native) as the internal failure with its text. Returns
// nullptr. For use in `catch (...)` of entry points that pybind11 does not
// wrap.
PyObject* raise_current_exception();

}  // namespace oskavel_rt_python
