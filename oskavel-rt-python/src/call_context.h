// The caller's place in Python code (file name and line), captured when
// native work starts so that warnings the work issues later, on another
// thread, name the line that started it; and the warning functions.
#pragma once

#include <Python.h>

#include <memory>
#include <string_view>

#include "oskavel-rt-python/src/gil.h"

namespace oskavel_rt_python {

class CallerFrame {
 public:
  // The running Python frame's file and line (the lock must be held); empty
  // when no Python frame runs or its location cannot be read. The frame
  // itself is not kept: it would keep the caller's locals alive while the
  // work runs, and be released on a thread without the lock.
  static CallerFrame capture();

  bool has_location() const { return location_ != nullptr; }
  PyObject* filename() const { return location_ ? location_->filename.get() : nullptr; }
  int lineno() const { return location_ ? location_->lineno : 0; }

 private:
  struct Location {
    PyRef filename;
    int lineno = 0;
  };
  std::shared_ptr<const Location> location_;
};

// Issues a warning of `category` (the lock must be held): at the captured
// location when the caller frame has one, else at stack level 1. Returns false
// with the Python error set when the warning filters turned it into an
// exception.
bool warn_in_task_context(const CallerFrame* caller_frame, PyObject* category,
                          std::string_view message);
bool warn_runtime_warning(const CallerFrame* caller_frame, std::string_view message);
bool warn_future_warning(std::string_view message);

}  // namespace oskavel_rt_python
