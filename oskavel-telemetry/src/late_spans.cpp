// The registered late-span sources.
#include "oskavel-telemetry/src/late_spans.h"

#include <algorithm>
#include <vector>

#include "npu-utils/src/mutex.h"

namespace oskavel_telemetry {
namespace {

// Held through a delivery, so a source is never removed while it delivers.
// Both outlive the process's static objects: a source may end at its exit.
struct Sources {
  npu_utils::Mutex mutex;
  std::vector<LateSpanSource*> list GUARDED_BY(mutex);
};

Sources& sources() {
  static auto& s = *new Sources();
  return s;
}

}  // namespace

LateSpanSource::LateSpanSource(Deliver deliver) : deliver_(std::move(deliver)) {
  Sources& s = sources();
  npu_utils::MutexLock lock(s.mutex);
  s.list.push_back(this);
}

LateSpanSource::~LateSpanSource() {
  Sources& s = sources();
  npu_utils::MutexLock lock(s.mutex);
  std::erase(s.list, this);
}

void deliver_late_spans(std::chrono::nanoseconds bound) {
  Sources& s = sources();
  npu_utils::MutexLock lock(s.mutex);
  for (LateSpanSource* source : s.list) source->deliver_(bound);
}

}  // namespace oskavel_telemetry
