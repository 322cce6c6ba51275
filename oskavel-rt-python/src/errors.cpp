// Exception classes, error values and the error conversions.
#include "oskavel-rt-python/src/errors.h"

#include <exception>

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_python {
namespace {

// Creates the Python exception classes on first use and carries errors as values until they can be
// raised. Each getter passes its own static slot to make_class, which fills it once and returns a
// borrowed reference, or nullptr with a Python error set. Functions that build a PyErrValue from a
// getter store the getter and a text, so they touch no Python object. Later, object() resolves the
// class and builds the exception, and restore() raises it. remap_compat_error picks narrower
// classes by message text, and raise_current_exception covers C++ exceptions that have no such
// value.
PyObject* make_class(PyObject*& slot, const char* dotted, const char* doc, PyObject* base) {
  if (slot != nullptr) return slot;
  if (base == nullptr) return nullptr;
  PyObject* cls = PyErr_NewExceptionWithDoc(dotted, doc, base, nullptr);
  if (cls == nullptr) {
    // Creating a class is not a recoverable failure: report it as the
    // internal failure, chained to the Python error.
    PyObject *t, *v, *tb;
    // Takes ownership of the three references and clears the error, since PyObject_Str should not
    // run with one set.
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    PyObject* text = v != nullptr ? PyObject_Str(v) : nullptr;
    // The characters belong to text, so text is released only after PyErr_Format has copied them.
    const char* msg = text != nullptr ? PyUnicode_AsUTF8(text) : "";
    PyErr_Clear();
    PyErr_Format(internal_failure_error(), "Failed to initialize new exception type.: %s",
                 msg != nullptr ? msg : "");
    Py_XDECREF(text);
    Py_XDECREF(t);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    return nullptr;
  }
  if (slot != nullptr) {  // made meanwhile by a re-entrant creation
    Py_DECREF(cls);
    return slot;
  }
  slot = cls;
  return slot;
}

}  // namespace

// Does not go through make_class, which reports its own failure with this class and would call
// back here. If creation fails, the slot stays null and the next call tries again.
PyObject* internal_failure_error() {
  static PyObject* slot = nullptr;
  if (slot == nullptr) {
    slot = PyErr_NewExceptionWithDoc("runtime.InternalFailure",
                                     "An internal fault of the native runtime.",
                                     PyExc_BaseException, nullptr);
  }
  return slot;
}

PyObject* oskavel_runtime_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.OskavelRuntimeError", "Errors from inference runtime.",
                    PyExc_Exception);
}
PyObject* oskavel_runtime_warning() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.OskavelRuntimeWarning", "Warnings from inference runtime.",
                    PyExc_RuntimeWarning);
}
PyObject* session_closed_error() {
  static PyObject* slot = nullptr;
  // The base is made first; if that fails, make_class receives nullptr and leaves the base's error
  // in place.
  return make_class(slot, "runtime.SessionClosed",
                    "Session or AsyncSession is already closed. Please create a new session.",
                    oskavel_runtime_error());
}
PyObject* session_terminated_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.SessionTerminated", "Session or AsyncSession terminated",
                    oskavel_runtime_error());
}
PyObject* device_busy_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.DeviceBusy", "NPU device busy", oskavel_runtime_error());
}
PyObject* invalid_input_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.InvalidInput", "Invalid input tensors",
                    oskavel_runtime_error());
}
PyObject* queue_wait_timeout_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.QueueWaitTimeout", "queue waiting timed out",
                    oskavel_runtime_error());
}
PyObject* tensor_name_not_found_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.TensorNameNotFound", "Tensor name not found",
                    PyExc_ValueError);
}
PyObject* profiler_error() {
  static PyObject* slot = nullptr;
  return make_class(slot, "runtime.ProfilerError", "Errors from profiler.", PyExc_Exception);
}

PyErrValue PyErrValue::fetch() {
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  if (t == nullptr) {
    return builtin(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  PyErr_NormalizeException(&t, &v, &tb);
  // Only the exception object is kept, so the traceback has to be attached to it before the
  // separate reference is dropped.
  if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
  Py_XDECREF(t);
  Py_XDECREF(tb);
  PyErrValue e;
  // Steals the reference to v, which is why v is not released with t and tb. Copies of this value
  // share the one exception through the shared_ptr.
  e.v_ = Object{std::make_shared<PyRef>(PyRef::steal(v))};
  return e;
}

// A fetched exception comes back as the same object on each call, while a class with a message
// yields a new exception each time. A default-constructed value becomes a SystemError without
// arguments.
PyRef PyErrValue::object() const {
  if (const auto* o = std::get_if<Object>(&v_)) return o->exc->clone();
  PyObject* cls = nullptr;
  const std::string* message = nullptr;
  if (const auto* l = std::get_if<Lazy>(&v_)) {
    cls = l->cls();
    message = &l->message;
  } else if (const auto* b = std::get_if<Builtin>(&v_)) {
    cls = b->cls;
    message = &b->message;
  } else {
    cls = PyExc_SystemError;
  }
  if (cls == nullptr) return {};
  if (message == nullptr) return PyRef::steal(PyObject_CallNoArgs(cls));
  // Messages may come from native code with invalid UTF-8; "replace" substitutes the bad bytes, so
  // decoding does not fail on them.
  PyRef text = PyRef::steal(
      PyUnicode_DecodeUTF8(message->data(), static_cast<Py_ssize_t>(message->size()), "replace"));
  if (!text) return {};
  return PyRef::steal(PyObject_CallOneArg(cls, text.get()));
}

PyObject* PyErrValue::restore() const {
  PyRef exc = object();
  // The error set while building the exception stays set, so the caller still raises something.
  if (!exc) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

PyErrValue runtime_error_to_pyerr(const oskavel_rt_core::RuntimeErrorKind& error) {
  // Passes the getter's address, not its result: the class is looked up when the error reaches
  // Python.
  return PyErrValue(&oskavel_runtime_error, error.to_string());
}

std::optional<PyErrValue> forked_process_error() {
  if (!runtime_left_in_parent()) return std::nullopt;
  return PyErrValue(&oskavel_runtime_error,
                    "the runtime cannot run in this process: it was forked from a process whose "
                    "runtime had started, and the runtime's threads stayed there (start such a "
                    "child with multiprocessing's \"spawn\" or \"forkserver\" method, or fork "
                    "before the first runtime, runner or queue is made)");
}

PyErrValue interpreter_exiting_error() {
  return PyErrValue(&oskavel_runtime_error,
                    "the call could not complete: the interpreter is exiting");
}

PyErrValue internal_failure(std::string text) {
  return PyErrValue(&internal_failure_error, std::move(text));
}

namespace {

// The single str argument of an exception, if that is what it has.
bool single_text_arg(PyObject* exc, std::string& out) {
  PyObject* args = PyObject_GetAttrString(exc, "args");
  if (args == nullptr) {
    // A failed lookup means "no text" to the caller, so its error must not stay pending.
    PyErr_Clear();
    return false;
  }
  bool ok = false;
  if (PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1 &&
      PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
    Py_ssize_t n = 0;
    // Fails for a string with lone surrogates, which has no UTF-8 form. The length is taken as
    // well, so embedded null characters survive.
    const char* s = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(args, 0), &n);
    if (s != nullptr) {
      out.assign(s, static_cast<std::size_t>(n));
      ok = true;
    } else {
      PyErr_Clear();
    }
  }
  Py_DECREF(args);
  return ok;
}

}  // namespace

// Works on message text: an OskavelRuntimeError reading "runtime error: All NPU device is busy:
// npu0" becomes DeviceBusy with "npu0". Changing the wording where these errors are produced
// silently disables the mapping.
PyErrValue remap_compat_error(PyErrValue error) {
  PyRef exc = error.object();
  if (!exc) return PyErrValue::fetch();
  std::string text;
  const int is_runtime = PyObject_IsInstance(exc.get(), oskavel_runtime_error());
  // A failed instance check counts as "no match", and its error is cleared before more Python
  // calls are made.
  if (is_runtime < 0) PyErr_Clear();
  if (is_runtime == 1 && single_text_arg(exc.get(), text)) {
    constexpr std::string_view busy = "runtime error: All NPU device is busy: ";
    if (text.starts_with(busy)) return PyErrValue(&device_busy_error, text.substr(busy.size()));
    if (text == "session has been already terminated" ||
        text == "runtime has been already terminated")
      return PyErrValue(&session_terminated_error, text);
  }
  const int is_value = PyObject_IsInstance(exc.get(), PyExc_ValueError);
  if (is_value < 0) PyErr_Clear();
  // This second test is needed because TensorNameNotFound derives from ValueError, not from
  // OskavelRuntimeError.
  if (is_value == 1 && single_text_arg(exc.get(), text)) {
    constexpr std::string_view missing = "tensor name not found: ";
    if (text.starts_with(missing))
      return PyErrValue(&tensor_name_not_found_error, text.substr(missing.size()));
  }
  // Returns the value as it came in, so a fetched exception keeps its identity and traceback.
  return error;
}

PyObject* raise_current_exception() {
  try {
    // Rethrows the exception being handled to sort it by type. Outside a catch block this would
    // end the process through std::terminate.
    throw;
  } catch (const npu_utils::InvariantViolation& e) {
    PyErr_SetString(internal_failure_error(), e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(internal_failure_error(), e.what());
  } catch (...) {
    PyErr_SetString(internal_failure_error(), "unknown native failure");
  }
  return nullptr;
}

}  // namespace oskavel_rt_python
