// The registered late-span sources.
#include "oskavel-telemetry/src/late_spans.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace oskavel_telemetry {
namespace {

// Held through a delivery, so a source is never removed while it delivers.
// Both outlive the process's static objects: a source may end at its exit.
std::mutex& sources_lock() {
  static auto& m = *new std::mutex();
  return m;
}

std::vector<LateSpanSource*>& sources() {
  static auto& s = *new std::vector<LateSpanSource*>();
  return s;
}

}  // namespace

LateSpanSource::LateSpanSource(Deliver deliver) : deliver_(std::move(deliver)) {
  std::lock_guard lock(sources_lock());
  sources().push_back(this);
}

LateSpanSource::~LateSpanSource() {
  std::lock_guard lock(sources_lock());
  std::erase(sources(), this);
}

void deliver_late_spans(std::chrono::nanoseconds bound) {
  std::lock_guard lock(sources_lock());
  for (LateSpanSource* s : sources()) s->deliver_(bound);
}

}  // namespace oskavel_telemetry
