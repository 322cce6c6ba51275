#include "npu-alu/src/alu/kept_floats.h"

#include <algorithm>
#include <utility>

namespace npu_alu::alu {

namespace {

constexpr std::size_t kKeptStores = 4;
constexpr std::size_t kMostKeptOne = (std::size_t{64} << 20) / sizeof(float);
constexpr std::size_t kMostKeptAll = (std::size_t{128} << 20) / sizeof(float);

std::vector<std::vector<float>>& thread_store() {
  // Room reserved: giving storage back never allocates.
  thread_local std::vector<std::vector<float>> store = [] {
    std::vector<std::vector<float>> s;
    s.reserve(kKeptStores);
    return s;
  }();
  return store;
}

}  // namespace

KeptFloats::KeptFloats(std::size_t count) {
  std::vector<std::vector<float>>& store = thread_store();
  // The smallest kept that holds `count`, else the largest, grown.
  auto pick = store.end();
  for (auto it = store.begin(); it != store.end(); ++it) {
    if (pick == store.end()) {
      pick = it;
      continue;
    }
    const bool fits = it->size() >= count, pick_fits = pick->size() >= count;
    if (fits ? !pick_fits || it->size() < pick->size() : !pick_fits && it->size() > pick->size())
      pick = it;
  }
  if (pick != store.end()) {
    floats_ = std::move(*pick);
    store.erase(pick);
  }
  if (floats_.size() < count) floats_.resize(count);
}

KeptFloats::~KeptFloats() {
  if (floats_.empty() || floats_.size() > kMostKeptOne) return;
  std::vector<std::vector<float>>& store = thread_store();
  // Room made by letting the smallest go, while this one is larger.
  std::size_t total = floats_.size();
  for (const auto& kept : store) total += kept.size();
  while (!store.empty() && (store.size() >= kKeptStores || total > kMostKeptAll)) {
    const auto smallest = std::ranges::min_element(
        store, [](const auto& x, const auto& y) { return x.size() < y.size(); });
    if (smallest->size() >= floats_.size()) return;
    total -= smallest->size();
    store.erase(smallest);
  }
  if (total > kMostKeptAll) return;
  store.push_back(std::move(floats_));
}

}  // namespace npu_alu::alu
