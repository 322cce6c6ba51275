/*
 * Keeps float vectors in one mutex-guarded list shared by the whole process. The constructor moves
 * a vector out of the list, so its storage has one owner at a time, and the destructor moves it
 * back or lets it be freed. Sizes are compared by size(), which is never reduced here.
 */
#include "npu-alu/src/alu/kept_floats.h"

#include <algorithm>
#include <utility>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/thread_annotations.h"

namespace npu_alu::alu {

namespace {

constexpr std::size_t kKeptStores = 16;
constexpr std::size_t kMostKeptOne = (std::size_t{64} << 20) / sizeof(float);
constexpr std::size_t kMostKeptAll = (std::size_t{128} << 20) / sizeof(float);

struct Store {
  npu_utils::Mutex mutex;
  std::vector<std::vector<float>> kept GUARDED_BY(mutex);
  Store() {
    npu_utils::MutexLock lock(mutex);
    // Room reserved: giving storage back never allocates.
    kept.reserve(kKeptStores);
  }
};

Store& store() {
  static npu_utils::NeverDestroyed<Store> s;
  return s.get();
}

}  // namespace

KeptFloats::KeptFloats(std::size_t count) {
  {
    Store& s = store();
    npu_utils::MutexLock lock(s.mutex);
    std::vector<std::vector<float>>& kept = s.kept;
    // The smallest kept that holds `count`, else the largest, grown.
    auto pick = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (pick == kept.end()) {
        pick = it;
        continue;
      }
      const bool fits = it->size() >= count, pick_fits = pick->size() >= count;
      // With `count` 100 and kept sizes 50, 300, 120, the pick goes 50, 300, 120; with `count` 500
      // it ends at 300.
      if (fits ? !pick_fits || it->size() < pick->size() : !pick_fits && it->size() > pick->size())
        pick = it;
    }
    if (pick != kept.end()) {
      floats_ = std::move(*pick);
      kept.erase(pick);
    }
  }
  // Runs after the lock is released, so other threads don't wait while storage grows.
  if (floats_.size() < count) floats_.resize(count);
}

KeptFloats::~KeptFloats() {
  // A moved-from object is empty and has nothing to give back.
  if (floats_.empty() || floats_.size() > kMostKeptOne) return;
  std::vector<float> dropped;  // freed outside the lock
  Store& s = store();
  npu_utils::MutexLock lock(s.mutex);
  std::vector<std::vector<float>>& kept = s.kept;
  // Room made by letting the smallest go, while this one is larger.
  std::size_t total = floats_.size();
  for (const auto& k : kept) total += k.size();
  while (!kept.empty() && (kept.size() >= kKeptStores || total > kMostKeptAll)) {
    const auto smallest = std::ranges::min_element(
        kept, [](const auto& x, const auto& y) { return x.size() < y.size(); });
    // With 60 and 64 MiB kept, a returning 20 MiB is freed instead.
    if (smallest->size() >= floats_.size()) return;
    total -= smallest->size();
    dropped = std::move(*smallest);
    kept.erase(smallest);
  }
  if (total > kMostKeptAll) return;
  // The loop left fewer than kKeptStores entries, so the reserved room suffices.
  kept.push_back(std::move(floats_));
}

}  // namespace npu_alu::alu
