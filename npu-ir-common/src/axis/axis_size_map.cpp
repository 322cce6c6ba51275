// Axis size maps: an ordered entry list plus a per-axis slot table (there are
// only ten axes, so lookups by axis are one array read).
#include "npu-ir-common/src/axis/axis_size_map.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {
[[noreturn]] void out_of_bounds(std::size_t len, std::size_t index) {
  npu_utils::invariant_failed(
      fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// The inner map of the debug form: "{Batch: 1, Height: 224}".
struct EntriesView {
  // Borrowed, not owned: the map must outlive the view, which debug_fmt ensures by building it
  // within a single expression.
  const AxisSizeMap* m;
};

void debug_fmt(npu_utils::Formatter& f, const EntriesView& v) {
  npu_utils::DebugMap map(f);
  for (const auto& [a, s] : *v.m) map.entry(a, s);
  map.finish();
}

[[noreturn]] void absent(Axis a) {
  npu_utils::invariant_failed(fmt::format("axis {} does not exist.", a));
}
}  // namespace

AxisSizeMap AxisSizeMap::from_axes_and_sizes(const AxisSet& axes,
                                             std::span<const std::uint64_t> sizes) {
  AxisSizeMap m;
  // Stops at the shorter sequence: axes [N,H,W] with sizes 1, 224 give a map of N and H only.
  const std::size_t n = std::min(axes.size(), sizes.size());
  for (std::size_t i = 0; i < n; ++i) m.insert(axes.at(i), sizes[i]);
  return m;
}

AxisSizeMap AxisSizeMap::from_pairs(std::span<const Entry> pairs) {
  AxisSizeMap m;
  for (const auto& [a, s] : pairs) m.insert(a, s);
  return m;
}

// Keeps the rule that lookups rely on: the slot of a present axis is its index in entries_, and
// the slot of an absent one is kAbsent.
void AxisSizeMap::insert(Axis a, std::uint64_t size) {
  std::uint8_t& slot = slot_[axis_code(a)];
  if (slot != kAbsent) {
    entries_[slot].second = size;
    return;
  }
  // The size is read before the append, so it is the index the new entry will take. With one entry
  // per axis the index stays far below 0xff and cannot be mistaken for kAbsent.
  slot = static_cast<std::uint8_t>(entries_.size());
  entries_.emplace_back(a, size);
}

std::optional<std::uint64_t> AxisSizeMap::remove(Axis a) {
  const std::uint8_t slot = slot_[axis_code(a)];
  if (slot == kAbsent) return std::nullopt;
  // Copied out first, because the erase below destroys the entry.
  std::uint64_t size = entries_[slot].second;
  entries_.erase(entries_.begin() + slot);
  // The entries after the removed one have moved down, so their slots are stale: taking H out of
  // [N,H,W] moves W from 2 to 1.
  reindex();
  return size;
}

// Clears the whole table before refilling it, so that the slot of a removed axis does not survive.
void AxisSizeMap::reindex() {
  slot_.fill(kAbsent);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    slot_[axis_code(entries_[i].first)] = static_cast<std::uint8_t>(i);
  }
}

std::uint64_t AxisSizeMap::operator[](Axis a) const {
  if (!contains(a)) absent(a);
  return entries_[slot_[axis_code(a)]].second;
}

// The reference points into entries_, so inserting a new axis or removing one can invalidate it.
// Writing through it changes only a size and leaves the slot table correct.
std::uint64_t& AxisSizeMap::operator[](Axis a) {
  if (!contains(a)) absent(a);
  return entries_[slot_[axis_code(a)]].second;
}

// For axes that may be absent: the caller gets an error to pass on, where operator[] treats
// absence as a broken invariant and stops.
npu_utils::Result<std::uint64_t> AxisSizeMap::size(Axis a) const {
  if (!contains(a)) return npu_utils::fail("axis {} does not exist.", a);
  return entries_[slot_[axis_code(a)]].second;
}

npu_utils::Result<std::uint64_t*> AxisSizeMap::size_mut(Axis a) {
  if (!contains(a)) {
    return npu_utils::fail("{} does not exist in {}.", axis_name(a), to_string(*this));
  }
  // Points into entries_ and has the same limited lifetime as the reference from operator[].
  return &entries_[slot_[axis_code(a)]].second;
}

npu_utils::Result<AxisIndex> AxisSizeMap::position(Axis a) const {
  if (!contains(a)) {
    return npu_utils::fail("{} does not exist in {}.", axis_name(a), to_string(*this));
  }
  return AxisIndex(slot_[axis_code(a)]);
}

std::size_t AxisSizeMap::index_of(Axis a) const {
  if (!contains(a)) absent(a);
  return slot_[axis_code(a)];
}

std::uint64_t AxisSizeMap::size_at(std::size_t position) const {
  if (position >= entries_.size()) out_of_bounds(entries_.size(), position);
  return entries_[position].second;
}

Axis AxisSizeMap::axis_at(std::size_t position) const {
  if (position >= entries_.size()) out_of_bounds(entries_.size(), position);
  return entries_[position].first;
}

AxisSet AxisSet::from_axis_size_map(const AxisSizeMap& map) {
  AxisSet s;
  // Map entries have distinct axes, so each insert appends and an axis has the same position in
  // the set as in the map.
  for (const auto& e : map) s.insert(e.first);
  return s;
}

AxisSet AxisSizeMap::axes() const {
  return AxisSet::from_axis_size_map(*this);
}

std::vector<std::uint64_t> AxisSizeMap::sizes() const {
  std::vector<std::uint64_t> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.second);
  return out;
}

npu_utils::Result<std::uint64_t> AxisSizeMap::try_volume() const {
  std::uint64_t v = 1;
  for (const auto& e : entries_) {
    // Overflow is judged factor by factor in entry order: sizes 2^40, 2^40, 0 fail at the second
    // factor, before the zero is reached. The builtin stores a wrapped product in v on overflow,
    // but the early return discards it.
    if (__builtin_mul_overflow(v, e.second, &v)) {
      return npu_utils::fail("attempt to multiply with overflow");
    }
  }
  return v;
}

std::uint64_t AxisSizeMap::volume() const {
  auto v = try_volume();
  // Here overflow counts as a broken invariant, so sizes that have not been validated belong in
  // try_volume.
  if (!v) npu_utils::invariant_failed(v.error().to_string());
  return *v;
}

npu_utils::Result<AxisSizeMap> AxisSizeMap::transpose(const AxisSet& axes) const {
  if (entries_.size() != axes.size()) {
    return npu_utils::fail("{} cannot be transposed {}", to_string(*this), to_string(axes));
  }
  AxisSizeMap out;
  // Neither side repeats an axis, so equal counts plus a successful lookup for each axis of the
  // set mean that no entry is left out. For example, [NxHxWxC] 1x224x224x3 with [N,C,H,W] becomes
  // 1x3x224x224.
  for (Axis a : axes) out.insert(a, TRY(size(a)));
  return out;
}

// The new map is built in full before it is assigned, so a failure returns while this map still
// has its old order.
npu_utils::Result<void> AxisSizeMap::transpose_in_place(const AxisSet& axes) {
  *this = TRY(transpose(axes));
  return {};
}

npu_utils::Result<AxisSizeMap> AxisSizeMap::min(const AxisSizeMap& left, const AxisSizeMap& right) {
  // Sorts a copy, so the inputs keep their order. Both lists then follow axis code, which lets
  // maps with the same axes in different orders line up entry by entry.
  auto sorted = [](const AxisSizeMap& m) {
    std::vector<Entry> e = m.entries_;
    std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
      return std::pair(axis_code(a.first), a.second) < std::pair(axis_code(b.first), b.second);
    });
    return e;
  };
  std::vector<Entry> l = sorted(left);
  std::vector<Entry> r = sorted(right);
  // Maps of different sizes cannot hold the same axes: that is the caller's
  // "invalid axis match", not a broken invariant.
  if (l.size() != r.size()) return npu_utils::fail("invalid axis match");
  return merge_sizes_by_axis(l, r);
}

npu_utils::Result<AxisSizeMap> merge_sizes_by_axis(std::span<const AxisSizeMap::Entry> left,
                                                   std::span<const AxisSizeMap::Entry> right) {
  // A length mismatch is a broken precondition here and stops the operation; min tests the lengths
  // first and returns an error instead.
  if (left.size() != right.size()) {
    npu_utils::equality_failed(fmt::format("{}", left.size()), fmt::format("{}", right.size()));
  }
  AxisSizeMap out;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Equal lengths do not prove equal axes, so each pair is checked. For N=1, C=8 against N=2,
    // C=3 the result is N=1, C=3.
    if (left[i].first != right[i].first) return npu_utils::fail("invalid axis match");
    out.insert(left[i].first, std::min(left[i].second, right[i].second));
  }
  return out;
}

npu_utils::Result<std::vector<std::size_t>> check_compatible(const AxisSet& target,
                                                             const AxisSet& other) {
  // One direction is enough: sets hold no duplicates, so with equal sizes, finding each target
  // axis in other means the axes are the same.
  bool same = target.size() == other.size() &&
              std::all_of(target.begin(), target.end(), [&](Axis a) { return other.contains(a); });
  if (!same) {
    return npu_utils::fail("target axis_map({}) is not compatible with {}.", to_string(target),
                           to_string(other));
  }
  std::vector<std::size_t> out;
  out.reserve(other.size());
  // The dereference relies on the check above, which guarantees a position for each axis. Target
  // [N,H,W,C] and other [N,C,H,W] give 0, 3, 1, 2.
  for (Axis a : other) out.push_back(*target.position_of(a));
  return out;
}

std::string to_string(const AxisSizeMap& m) {
  std::string out = "[";
  bool first = true;
  for (const auto& e : m) {
    if (!first) out += "x";
    out += axis_letter(e.first);
    first = false;
  }
  out += "] ";
  // Reset for the second pass, so that the sizes do not begin with an "x".
  first = true;
  for (const auto& e : m) {
    if (!first) out += "x";
    out += fmt::format("{}", e.second);
    first = false;
  }
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const AxisSizeMap& m) {
  // The wrapper makes the entries print as a nested map through the debug_fmt for EntriesView; the
  // slot table is left out.
  npu_utils::DebugStruct(f, "AxisSizeMap").field("inner", EntriesView{&m}).finish();
}

}  // namespace npu_ir_common
