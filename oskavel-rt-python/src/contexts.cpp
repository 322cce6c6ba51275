// The context table.
#include "oskavel-rt-python/src/contexts.h"

#include <vector>

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_python {

// Keeps one Python reference per tag from insert() until remove() or discard() moves it to the
// caller. Tags come from an atomic counter that counts up, so a tag taken out is not handed out
// again. The map is touched only under mutex_, and clear() swaps it into a local first because
// dropping references may run Python code that reaches this table.
std::uint64_t Contexts::insert(PyRef object) {
  const std::uint64_t tag = next_.fetch_add(1);
  npu_utils::MutexLock lock(mutex_);
  if (!map_.emplace(tag, std::move(object)).second) npu_utils::invariant_failed("tag is reused");
  return tag;
}

PyRef Contexts::remove(std::uint64_t tag) {
  PyRef out;
  {
    npu_utils::MutexLock lock(mutex_);
    auto it = map_.find(tag);
    if (it == map_.end()) npu_utils::invariant_failed("matching tag is not found from the map");
    out = std::move(it->second);
    map_.erase(it);
  }
  return out;
}

// An unknown tag gives an empty PyRef here, where remove() treats it as an invariant failure.
PyRef Contexts::discard(std::uint64_t tag) {
  PyRef out;
  npu_utils::MutexLock lock(mutex_);
  auto it = map_.find(tag);
  if (it != map_.end()) {
    out = std::move(it->second);
    map_.erase(it);
  }
  return out;
}

int Contexts::traverse(visitproc visit, void* arg) {
  npu_utils::MutexLock lock(mutex_);
  for (auto& [tag, obj] : map_) {
    if (obj) {
      // A nonzero result must end the walk and be passed on, as the collector's protocol requires.
      const int r = visit(obj.get(), arg);
      if (r != 0) return r;
    }
  }
  return 0;
}

void Contexts::clear() {
  std::unordered_map<std::uint64_t, PyRef> taken;
  {
    npu_utils::MutexLock lock(mutex_);
    taken.swap(map_);
  }
  // Released here, outside the lock.
}

std::size_t Contexts::size() {
  npu_utils::MutexLock lock(mutex_);
  return map_.size();
}

}  // namespace oskavel_rt_python
