// Call locations and warnings.
#include "oskavel-rt-python/src/call_context.h"

#include <string>

#include "oskavel-rt-python/src/errors.h"

namespace oskavel_rt_python {

CallContext CallContext::capture() {
  CallContext ctx;
  PyFrameObject* frame = PyEval_GetFrame();  // borrowed
  if (frame == nullptr) return ctx;
  PyCodeObject* code = PyFrame_GetCode(frame);  // new reference
  if (code == nullptr) {
    PyErr_Clear();
    return ctx;
  }
  PyObject* filename = code->co_filename;
  if (filename != nullptr && PyUnicode_Check(filename)) {
    auto loc = std::make_shared<Location>();
    loc->filename = PyRef::borrow(filename);
    loc->lineno = PyFrame_GetLineNumber(frame);
    ctx.location_ = std::move(loc);
  }
  Py_DECREF(code);
  return ctx;
}

bool warn_in_context(const CallContext* context, PyObject* category, std::string_view message) {
  if (category == nullptr) return false;
  const std::string text(message);
  if (context != nullptr && context->has_location()) {
    PyObject* msg = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (msg == nullptr) return false;
    const int r = PyErr_WarnExplicitObject(category, msg, context->filename(), context->lineno(),
                                           nullptr, nullptr);
    Py_DECREF(msg);
    return r == 0;
  }
  return PyErr_WarnEx(category, text.c_str(), 1) == 0;
}

bool warn_runtime_warning(const CallContext* context, std::string_view message) {
  return warn_in_context(context, oskavel_runtime_warning(), message);
}

bool warn_future_warning(std::string_view message) {
  return warn_in_context(nullptr, PyExc_FutureWarning, message);
}

}  // namespace oskavel_rt_python
