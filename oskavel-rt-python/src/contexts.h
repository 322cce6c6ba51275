// The context table of a queue: the user's context object of every request
// in flight under a numeric tag, shared by its Submitter and Receiver; only
// the tag travels with the request through the core.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"
#include "oskavel-rt-python/src/gil.h"

namespace oskavel_rt_python {

class Contexts {
 public:
  static std::shared_ptr<Contexts> create() { return std::make_shared<Contexts>(); }

  // Stores the object under the next tag (0, 1, 2, ...) and returns the tag.
  std::uint64_t insert(PyRef object);
  // Takes the object stored under the tag out (an invariant stop when it is
  // not there: each tag is removed once).
  PyRef remove(std::uint64_t tag);
  // Takes it out if present (a request whose hand-over failed).
  PyRef discard(std::uint64_t tag);
  // Garbage-collector support (the lock must be held).
  int traverse(visitproc visit, void* arg);
  void clear();
  std::size_t size();

 private:
  std::atomic<std::uint64_t> next_{0};
  npu_utils::Mutex mutex_;
  std::unordered_map<std::uint64_t, PyRef> map_ GUARDED_BY(mutex_);
};

}  // namespace oskavel_rt_python
