// Call locations and warnings.
#include "oskavel-rt-python/src/call_context.h"

#include <string>

#include "oskavel-rt-python/src/errors.h"

namespace oskavel_rt_python {

// Records where Python code called into native work and issues warnings, at that place when it is
// known. capture copies the file name and line out of the running frame, and an unreadable frame
// gives an empty value rather than an error. warn_in_task_context uses the copied place if there
// is one and otherwise lets Python find it from the running stack.
CallerFrame CallerFrame::capture() {
  CallerFrame frame_place;
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (frame == nullptr) return frame_place;
  PyCodeObject* code = PyFrame_GetCode(frame);  // new reference
  if (code == nullptr) {
    PyErr_Clear();
    return frame_place;
  }
  PyObject* filename = code->co_filename;
  if (filename != nullptr && PyUnicode_Check(filename)) {
    auto loc = std::make_shared<Location>();
    // Takes its own reference, because the code object that lends this one is released below.
    loc->filename = PyRef::borrow(filename);
    loc->lineno = PyFrame_GetLineNumber(frame);
    frame_place.location_ = std::move(loc);
  }
  Py_DECREF(code);
  return frame_place;
}

bool warn_in_task_context(const CallerFrame* caller_frame, PyObject* category,
                          std::string_view message) {
  if (category == nullptr) return false;
  const std::string text(message);
  if (caller_frame != nullptr && caller_frame->has_location()) {
    PyObject* msg = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (msg == nullptr) return false;
    // With no module given, Python derives one from the file name, and module filters match
    // against that.
    const int r = PyErr_WarnExplicitObject(category, msg, caller_frame->filename(),
                                           caller_frame->lineno(), nullptr, nullptr);
    Py_DECREF(msg);
    return r == 0;
  }
  return PyErr_WarnEx(category, text.c_str(), 1) == 0;
}

bool warn_runtime_warning(const CallerFrame* caller_frame, std::string_view message) {
  return warn_in_task_context(caller_frame, oskavel_runtime_warning(), message);
}

bool warn_future_warning(std::string_view message) {
  return warn_in_task_context(nullptr, PyExc_FutureWarning, message);
}

}  // namespace oskavel_rt_python
