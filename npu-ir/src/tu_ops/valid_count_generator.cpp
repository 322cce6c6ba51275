// The valid-count generator's layout analysis (which original axes have
// padding, along which buffer axes they count), its count axes and the slot
// walk, and the masking of 32-bit buffers in runs of the innermost axis.
#include "npu-ir/src/tu_ops/valid_count_generator.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "npu-config/src/architecture_kind.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_utils::Result;

// Length of the fixed coordinate arrays in run_at and valid_counts. Both ignore slots at or above
// it, and execute refuses a generator that would need more.
constexpr std::uint64_t kMaxSlots = 4;
// Upper bound on the size of an axis that count_axes makes by merging. A pair whose product is
// larger stays as two axes.
constexpr std::uint64_t kMaxMergedSize = 65535;

Result<void> fail(const char* text) {
  return npu_utils::fail("{}", text);
}

// The tail's element count, rounded up to the alignment: 30 elements at alignment 8 give 32. An
// alignment of 0 means no rounding, and an empty tail starts from 1.
std::uint64_t aligned_tail_volume(const BufferShape& shape) {
  const std::uint64_t a = shape.tail_shape_alignment();
  std::uint64_t v = 1;
  for (const auto& t : shape.tail_shape()) v *= t.size;
  if (a == 0 || v % a == 0) return v;
  return v + (a - v % a);
}

// outer.stride == inner.stride x inner.size for disjoint pairs taken by
// `pair(k)` = (inner, outer) until it gives nothing.
Result<void> check_product(const MappedAxis& inner, const MappedAxis& outer) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(inner.stride, inner.size, &product) || product != outer.stride) {
    return fail("outer_stride should be product of inner limit and stride");
  }
  return {};
}

// The buffer axes of one original axis, sorted outermost first, with the
// tail axes folded into one; nothing when the axis needs no checking.
struct Analysis {
  // The last entry stands for the whole tail when there is one, with index 0 and its size rounded
  // up to the alignment.
  std::vector<MappedAxis> mapped;
  // How many tail axes there were before folding. A nonzero value tells execute that this original
  // axis owns the tail.
  std::uint64_t tail_entries = 0;
};

// Collects the matching buffer axes, orders them by stride, folds the tail, and compares the
// extent they span with the original size. An axis of size 10 held as 3 steps of stride 4 over 4
// steps of stride 1 spans 12, so it has padding and is kept. Stride and tail errors are raised
// before that comparison, so they also hit axes without padding.
Result<std::optional<Analysis>> analyse(const BufferShape& shape, const AxisTagSize& original) {
  std::vector<std::pair<MappedAxis, const AxisTag*>> found;
  const std::pair<const std::vector<AxisTagSize>*, BufferAxisKind> lists[] = {
      {&shape.partitioning_shape(), BufferAxisKind::Partitioning},
      {&shape.in_slice_shape(), BufferAxisKind::InSlice},
      {&shape.tail_shape(), BufferAxisKind::Tail}};
  for (const auto& [list, kind] : lists) {
    for (const auto& [i, a] : matching_axes(*list, original.tag))
      found.push_back({MappedAxis{i, a.size, 0, kind}, &(*list)[i].tag});
  }
  if (found.empty()) return std::nullopt;
  std::vector<MappedAxis> mapped;
  for (auto& [m, tag] : found) {
    const auto stride = tag->stride();
    if (!stride) return npu_utils::fail("mapped axes should be AxisTag::LabelStride");
    m.stride = *stride;
    mapped.push_back(m);
  }
  // On equal strides the larger size counts as outer, which puts an axis of size 1 inside. With
  // sizes 5 and 1, both of stride 4, the inner product is 4 x 1 and matches the outer stride; the
  // other order would give 20 and fail.
  std::ranges::stable_sort(mapped, [](const MappedAxis& a, const MappedAxis& b) {
    if (a.stride != b.stride) return a.stride > b.stride;
    return a.size > b.size;
  });
  if (mapped.back().stride != 1) return npu_utils::fail("minimum stride should be 1");

  const std::uint64_t t = static_cast<std::uint64_t>(std::ranges::count_if(
      mapped, [](const MappedAxis& m) { return m.kind == BufferAxisKind::Tail; }));
  const std::size_t n = mapped.size();
  if (t > 0) {
    // The tail is folded as a unit below, so it cannot be shared: one tail axis with another tag,
    // or with none, is an error.
    if (t != shape.tail_shape().size()) {
      return npu_utils::fail("all tail axes should be mapped to one original axis");
    }
    for (std::uint64_t j = 0; j < t; ++j) {
      const MappedAxis& m = mapped[n - 1 - j];
      // The last t entries must be the tail axes in their own list order. For t = 2, the last
      // entry needs index 1 and the one before it index 0.
      if (m.kind != BufferAxisKind::Tail || m.index != t - 1 - j) {
        return npu_utils::fail("all tail axes should be sorted and be placed innermost");
      }
    }
    // Has to run before the fold, which discards the strides and sizes of the separate tail axes.
    for (std::uint64_t j = 0; j + 1 < t; j += 2) {
      TRY(check_product(mapped[n - 1 - j], mapped[n - 2 - j]));
    }
    // Keeps the innermost stride but takes the aligned volume as size, so alignment padding counts
    // as part of the axis. If a tail of 30 is aligned to 32, a next outer axis paired with it
    // below must have stride 32.
    MappedAxis merged = mapped.back();
    merged.index = 0;
    merged.size = aligned_tail_volume(shape);
    mapped.resize(n - t);
    mapped.push_back(merged);
  }
  for (std::size_t k = 0; k + 1 < mapped.size(); k += 2) {
    TRY(check_product(mapped[k + 1], mapped[k]));
  }
  std::uint64_t extent = 0;
  // After sorting, the outermost entry alone gives the extent: its size times its stride.
  if (__builtin_mul_overflow(mapped[0].size, mapped[0].stride, &extent)) {
    return npu_utils::fail("extent of original axis overflows");
  }
  // No buffer position reaches past the end of the original axis, so it needs neither a slot nor a
  // limit.
  if (extent <= original.size) return std::nullopt;

  std::vector<const MappedAxis*> partitioning;
  std::size_t in_slice = 0;
  for (const auto& m : mapped) {
    if (m.kind == BufferAxisKind::Partitioning) partitioning.push_back(&m);
    if (m.kind == BufferAxisKind::InSlice) ++in_slice;
  }
  const std::size_t p = partitioning.size();
  if (p > 0) {
    if (t > 0) {
      return npu_utils::fail("original axis cannot split to both tail and partitioning axes");
    }
    for (std::size_t k = 0; k + 1 < p; k += 2) {
      if (partitioning[k]->index >= partitioning[k + 1]->index) {
        return npu_utils::fail("all partitioning axes should be sorted");
      }
    }
  }
  if (p > 0 && in_slice > 0) {
    // Tail axes are already excluded here, so the entries are of two kinds. If the first p are all
    // partitioning axes, the remainder is in-slice, and the reverse holds in the other branch.
    auto first_are = [&](std::size_t count, BufferAxisKind kind) {
      return std::all_of(mapped.begin(), mapped.begin() + static_cast<std::ptrdiff_t>(count),
                         [&](const MappedAxis& m) { return m.kind == kind; });
    };
    if (mapped[0].kind == BufferAxisKind::Partitioning) {
      if (!first_are(p, BufferAxisKind::Partitioning)) {
        return npu_utils::fail("all partitioning axes should be placed together");
      }
    } else {
      if (!first_are(in_slice, BufferAxisKind::InSlice)) {
        return npu_utils::fail("all in_slice axes shoud be placed together");
      }
      // Stride of the innermost in-slice axis, that is, the span of original positions covered by
      // one combined in-slice index.
      const std::uint64_t s = mapped[in_slice - 1].stride;
      if (s == 0) {
        return npu_utils::fail("extent {} of an original axis is no multiple of its stride {}",
                               extent, s);
      }
      const auto [whole, m] = npu_utils::div_exact(extent, s);
      if (!whole) {
        return npu_utils::fail("extent {} of an original axis is no multiple of its stride {}",
                               extent, s);
      }
      // The last in-slice index must still begin inside the original axis. With s = 4 and extent
      // 12, m is 3 and that index begins at 8: an original size of 10 passes, a size of 8 fails.
      // The extent exceeds the original size here, so m is at least 1 and m - 1 cannot wrap.
      if ((m - 1) * s >= original.size) {
        return npu_utils::fail("in_slice axes should not have margin in size when transposed");
      }
    }
  }
  return Analysis{std::move(mapped), t};
}

}  // namespace

// ---- the walk ----

ValidCountIter::ValidCountIter(std::uint64_t end, std::vector<CountAxis> axes,
                               std::vector<std::uint64_t> limits)
    : end_(end), counters_(axes.size(), 0), axes_(std::move(axes)), limits_(std::move(limits)) {}

namespace {

// One position on: digit k counts modulo the size of axis k.
[[gnu::always_inline]] inline void advance_counter(std::span<std::uint64_t> counter,
                                                   std::span<const CountAxis> axes) {
  // Digit 0 turns fastest, and a digit that reaches its size resets and carries into the next.
  // After the last position all digits are back at 0.
  for (std::size_t k = 0; k < counter.size(); ++k) {
    if (++counter[k] < axes[k].size) break;
    counter[k] = 0;
  }
}

// `n` positions on, n at most the positions left along digit 0.
[[gnu::always_inline]] inline void advance_counter_by(std::span<std::uint64_t> counter,
                                                      std::span<const CountAxis> axes,
                                                      std::uint64_t n) {
  // The bound on n means that digit 0 wraps at most once, so a single carry suffices. With sizes
  // {4, 3}, state {1, 0} and n = 3, digit 0 reaches 4 and the state becomes {0, 1}.
  if (counter.empty()) return;
  counter[0] += n;
  if (counter[0] < axes[0].size) return;
  counter[0] = 0;
  advance_counter(counter.subspan(1), axes.subspan(1));
}

// The positions from the counter's state to the end of digit 0's axis, and
// how many of them lead as valid elements: the test of valid_counts for all
// of them at once. With no digits every position tests alike; a digit 0 at
// or past its axis's size takes one position.
struct RunAt {
  std::uint64_t length = 0;
  std::uint64_t valid = 0;
};
[[gnu::always_inline]] inline RunAt run_at(std::span<const std::uint64_t> counter,
                                           std::span<const CountAxis> axes,
                                           std::span<const std::uint64_t> limits) {
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  if (counter.empty()) {
    // With no digit to run out, the length is unbounded; callers cut it to the positions they
    // still have.
    return {kAll, ValidCountGenerator::valid_counts(counter, axes, limits) ? kAll : 0};
  }
  const CountAxis& inner = axes[0];
  if (counter[0] >= inner.size) {
    return {1, ValidCountGenerator::valid_counts(counter, axes, limits) ? 1u : 0u};
  }
  const std::uint64_t length = inner.size - counter[0];
  // The outer digits stand still during a run, so their share of each coordinate is summed just
  // once.
  std::uint64_t coordinate[kMaxSlots] = {};
  for (std::size_t k = 1; k < counter.size(); ++k) {
    if (axes[k].slot < kMaxSlots) coordinate[axes[k].slot] += axes[k].factor * counter[k];
  }
  for (std::size_t k = 0; k < limits.size() && k < kMaxSlots; ++k) {
    // A coordinate that does not move during the run and is already at its limit rules out the
    // whole run. The inner axis's own slot is left out because it grows along the run.
    if (k != inner.slot && coordinate[k] >= limits[k]) return {length, 0};
  }
  // The inner axis moves no limited coordinate, so the tests already passed hold for the whole
  // run.
  if (inner.slot >= limits.size() || inner.slot >= kMaxSlots) return {length, length};
  const std::uint64_t base = coordinate[inner.slot] + inner.factor * counter[0];
  const std::uint64_t limit = limits[inner.slot];
  // Must precede the subtractions below, which would wrap around for a base beyond the limit.
  if (base >= limit) return {length, 0};
  // A step of 0 leaves the coordinate at base, already known to be below the limit, and would
  // divide by zero further down.
  if (inner.factor == 0) return {length, length};
  // A unit step, the usual one, needs no division.
  if (inner.factor == 1) return {length, std::min(length, limit - base)};
  // Rounds up to count the steps that start below the limit. With limit 10, base 3 and factor 4,
  // (7 + 3) / 4 gives 2: coordinates 3 and 7 pass, 11 does not.
  return {length, std::min(length, (limit - base + inner.factor - 1) / inner.factor)};
}

}  // namespace

// Tests the current position, then moves on. It shares position and counters with mark_valid, so
// calls to the two can be mixed and continue where the other stopped.
std::optional<bool> ValidCountIter::next() {
  if (position_ >= end_) return std::nullopt;
  const bool valid = ValidCountGenerator::valid_counts(counters_, axes_, limits_);
  advance_counter(counters_, axes_);
  ++position_;
  return valid;
}

// Does the work of repeated next() calls a run at a time. It writes just the ones, so the caller
// must pass zeroed flags. The return value is the number of positions covered, valid or not, and
// is smaller than the span when the walk ends first.
std::uint64_t ValidCountIter::mark_valid(std::span<std::uint8_t> flags) {
  const std::uint64_t n = std::min<std::uint64_t>(flags.size(), end_ - position_);
  // Locals: the flags' stores cannot reach them.
  std::vector<std::uint64_t> counter = std::move(counters_);
  const std::span<const CountAxis> axes(axes_);
  const std::span<const std::uint64_t> limits(limits_);
  for (std::uint64_t at = 0; at < n;) {
    const RunAt run = run_at(counter, axes, limits);
    // A run cut short by the end of the flags is not lost: the counter advances by the cut length,
    // and a later call resumes inside the same run.
    const std::uint64_t length = std::min(run.length, n - at);
    const std::uint64_t valid = std::min(run.valid, length);
    std::fill_n(flags.begin() + static_cast<std::ptrdiff_t>(at), valid, std::uint8_t{1});
    advance_counter_by(counter, axes, length);
    at += length;
  }
  // Hands the digits back after they were moved out, so counters and position again describe the
  // same place.
  counters_ = std::move(counter);
  position_ += n;
  return n;
}

// Appends one word per position from start to end: the source word where the position is valid,
// the fill otherwise. The counter must already stand at position start, since it is not derived
// from start here; on return it stands at end.
void select_valid_words(std::span<std::uint64_t> counter, std::span<const CountAxis> axes,
                        std::span<const std::uint64_t> limits,
                        std::span<const std::uint32_t> source, std::uint32_t fill,
                        std::uint64_t start, std::uint64_t end, std::vector<std::uint32_t>& out) {
  // The run helpers index the axes by counter digit, so surplus digits would read past the axes.
  if (counter.size() > axes.size()) {
    npu_utils::invariant_failed(fmt::format(
        "index out of bounds: the len is {} but the index is {}", axes.size(), axes.size()));
  }
  if (end > source.size()) {
    npu_utils::invariant_failed(
        fmt::format("range end index {} out of range for slice of length {}", end, source.size()));
  }
  // A run of positions at a time: its valid words lead.
  for (std::uint64_t j = start; j < end;) {
    const RunAt at = run_at(counter, axes, limits);
    const std::uint64_t n = std::min(at.length, end - j);
    const std::uint64_t valid = std::min(at.valid, n);
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(j),
               source.begin() + static_cast<std::ptrdiff_t>(j + valid));
    // Padding still takes up its place in the output, which keeps later words at their original
    // offsets.
    out.insert(out.end(), n - valid, fill);
    advance_counter_by(counter, axes, n);
    j += n;
  }
}

// Adds factor times digit into the coordinate of each axis's slot and requires every limited
// coordinate to stay below its limit. Digits 2 and 2 with factors 1 and 4 in one slot give 10,
// which fails a limit of 10 and passes 11. Axes whose slot is out of range have no influence, and
// without limits everything is valid.
bool ValidCountGenerator::valid_counts(std::span<const std::uint64_t> counters,
                                       std::span<const CountAxis> axes,
                                       std::span<const std::uint64_t> limits) {
  std::uint64_t coordinate[kMaxSlots] = {};
  for (std::size_t k = 0; k < axes.size() && k < counters.size(); ++k) {
    if (axes[k].slot < kMaxSlots) coordinate[axes[k].slot] += axes[k].factor * counters[k];
  }
  for (std::size_t k = 0; k < limits.size() && k < kMaxSlots; ++k) {
    if (coordinate[k] >= limits[k]) return false;
  }
  return true;
}

// ---- the analysis ----

Result<ValidCountGenerator> ValidCountGenerator::execute(BufferShape buffer_shape,
                                                         std::vector<AxisTagSize> original_axes) {
  // Slots are handed out in the order of the original axes, but just to those that analyse finds
  // padded; the others never limit a position. The resulting map drives merged_tail_shape,
  // count_axes and original_limits.
  ValidCountGenerator g;
  std::uint64_t slot = 0;
  std::optional<std::uint64_t> tail_slot;
  for (const AxisTagSize& original : original_axes) {
    if (original.tag.is_none()) continue;
    auto analysis = TRY(analyse(buffer_shape, original));
    if (!analysis) continue;
    if (analysis->tail_entries > 0) tail_slot = slot;
    // Keyed by label, so a repeated label would overwrite the earlier entry; verify rejects such
    // input before the generator is returned.
    g.axis_map_[std::string(original.tag.label_text())] =
        OriginalAxisInfo{original.size, original.tag, slot, std::move(analysis->mapped)};
    ++slot;
  }
  if (slot > kMaxSlots) return npu_utils::fail("too many original axes");
  // Slot 0 counts along the original axis that owns the tail.
  if (tail_slot && *tail_slot != 0) {
    // Swaps two slots and leaves the others alone. If the tail's owner had slot 2, it gets 0, the
    // former slot 0 becomes 2, and slot 1 stays.
    for (auto& [label, info] : g.axis_map_) {
      if (info.mapped.back().kind == BufferAxisKind::Tail) {
        info.slot = 0;
      } else if (info.slot == 0) {
        info.slot = *tail_slot;
      }
    }
  }
  // Moved in after the loop, because analyse reads the shape for each original axis. verify comes
  // later still, since it reads the stored axes.
  g.buffer_shape_ = std::move(buffer_shape);
  g.original_axes_ = std::move(original_axes);
  TRY(g.verify());
  return g;
}

Result<void> ValidCountGenerator::verify() const {
  if (npu_config::is_tamrel_like(npu_config::global_config().architecture_kind())) {
    return fail("not supported in tamrel");
  }
  std::vector<std::string_view> labels;
  for (const auto& a : original_axes_) {
    if (a.tag.is_none()) continue;
    if (const auto stride = a.tag.stride(); stride && *stride != 1) {
      return fail("original axes should not have none-one tag stride");
    }
    labels.push_back(a.tag.label_text());
  }
  // Sorting brings equal labels next to each other, which the adjacent comparison depends on.
  std::ranges::sort(labels);
  if (std::ranges::adjacent_find(labels) != labels.end()) {
    return fail("original axes should not have duplicate labels");
  }
  return {};
}

// Flattens the tail to one axis and, if a padded original axis owns it, tags that axis with the
// owner's label at stride 1. count_axes needs the tag to find the owner's slot.
BufferShape ValidCountGenerator::merged_tail_shape() const {
  BufferShape merged = buffer_shape_.with_flattened_tail();
  for (const auto& [label, info] : axis_map_) {
    if (info.mapped.back().kind != BufferAxisKind::Tail) continue;
    const auto* tag_label = info.tag.get_label();
    if (tag_label == nullptr) continue;
    std::vector<AxisTagSize> tail = merged.tail_shape();
    tail.back().tag = AxisTag::label_stride(*tag_label, 1);
    merged = BufferShape(merged.partitioning_shape(), merged.in_slice_shape(), std::move(tail),
                         merged.tail_shape_alignment());
  }
  return merged;
}

// Lists the buffer axes innermost first, so that digit 0 of a counter is the fastest-moving one,
// then merges neighbours that count as one. Fewer axes and a longer digit 0 give run_at longer
// runs.
Result<std::vector<CountAxis>> ValidCountGenerator::count_axes() const {
  const BufferShape merged = merged_tail_shape();
  std::vector<std::pair<const AxisTagSize*, BufferAxisKind>> walk;
  for (const auto& a : merged.tail_shape()) walk.push_back({&a, BufferAxisKind::Tail});
  // The shape keeps its outermost axis first, hence the reverse iteration here and for the
  // partitioning axes.
  for (auto it = merged.in_slice_shape().rbegin(); it != merged.in_slice_shape().rend(); ++it) {
    walk.push_back({&*it, BufferAxisKind::InSlice});
  }
  for (auto it = merged.partitioning_shape().rbegin(); it != merged.partitioning_shape().rend();
       ++it) {
    walk.push_back({&*it, BufferAxisKind::Partitioning});
  }
  std::vector<CountAxis> axes;
  for (const auto& [a, kind] : walk) {
    const auto found =
        a->tag.is_none() ? axis_map_.end() : axis_map_.find(std::string(a->tag.label_text()));
    if (found == axis_map_.end()) {
      // An axis with no padded original still uses up positions but moves no coordinate, hence
      // factor 0 and no slot.
      axes.push_back(CountAxis{a->size, 0, kNoSlot, kind});
      continue;
    }
    const auto stride = a->tag.stride();
    if (!stride) return npu_utils::fail("verification failed");
    axes.push_back(CountAxis{a->size, *stride, found->second.slot, kind});
  }
  // Merge from the outermost end.
  for (std::size_t k = axes.size(); k-- > 1;) {
    // The loop goes inwards, so an axis that has just absorbed its outer neighbour is next tried
    // as the outer one itself.
    CountAxis& outer = axes[k];
    CountAxis& inner = axes[k - 1];
    // The digit of a size-1 axis stays at 0 and adds nothing to a coordinate, so dropping the axis
    // changes no result.
    if (outer.size == 1 && outer.kind != BufferAxisKind::Tail) {
      axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    // In-slice axes may merge into the tail, but partitioning axes merge just with each other.
    const bool kinds = outer.kind == inner.kind || (outer.kind == BufferAxisKind::InSlice &&
                                                    inner.kind == BufferAxisKind::Tail);
    std::uint64_t merged_size = 0;
    std::uint64_t step = 0;
    // Two axes count as one if the outer step continues where the inner axis ends. Size 4 at
    // factor 1 under size 3 at factor 4 becomes size 12 at factor 1. Neighbours without a slot
    // both have factor 0, so they pass the step test too.
    if (outer.slot == inner.slot && kinds &&
        !__builtin_mul_overflow(outer.size, inner.size, &merged_size) &&
        merged_size <= kMaxMergedSize && !__builtin_mul_overflow(inner.size, inner.factor, &step) &&
        step == outer.factor) {
      inner.size = merged_size;
      axes.erase(axes.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  return axes;
}

// Turns the label-keyed map into a list indexed by slot, the form run_at and valid_counts compare
// coordinates against.
std::vector<std::uint64_t> ValidCountGenerator::original_limits() const {
  std::vector<std::uint64_t> limits(axis_map_.size(), 0);
  for (const auto& [label, info] : axis_map_) {
    if (info.slot < limits.size()) limits[info.slot] = info.size;
  }
  return limits;
}

// Number of buffer positions, padding and tail alignment included. It bounds both the iterator and
// the mask, and any axis of size 0 makes it 0.
std::uint64_t ValidCountGenerator::slot_count() const {
  std::uint64_t n = aligned_tail_volume(buffer_shape_);
  for (const auto& a : buffer_shape_.partitioning_shape()) n *= a.size;
  for (const auto& a : buffer_shape_.in_slice_shape()) n *= a.size;
  return n;
}

ValidCountIter ValidCountGenerator::iter() const {
  // The iterator has no way to report an error, so callers that need it ask count_axes themselves
  // first.
  auto axes = count_axes();
  return ValidCountIter(slot_count(), axes ? std::move(*axes) : std::vector<CountAxis>{},
                        original_limits());
}

Result<std::vector<std::uint8_t>> ValidCountGenerator::valid_mask() const {
  // The walk's axes, for their error: iter() walks without axes then.
  TRY(count_axes());
  // The zeros are the padding entries; mark_valid fills in just the ones.
  std::vector<std::uint8_t> mask(slot_count(), 0);
  iter().mark_valid(mask);
  return mask;
}

Result<npu_ir_common::Buffer> ValidCountGenerator::mask_words(const npu_ir_common::Buffer& buffer,
                                                              std::uint32_t fill) const {
  if (buffer.len() % 4 != 0) {
    return npu_utils::fail("a buffer of {} bytes holds no whole number of 4-byte elements",
                           buffer.len());
  }
  const std::vector<CountAxis> axes = TRY(count_axes());
  // The shorter of the two decides the output length: words past the last position are dropped,
  // and a short buffer gives a short result.
  const std::uint64_t n = std::min<std::uint64_t>(buffer.len() / 4, slot_count());
  // A buffer that starts off a word boundary is read through a copy.
  const std::byte* bytes = buffer.as_slice().data();
  // Declared outside the branch because the span below may point into it and is used until the end
  // of the function.
  std::vector<std::uint32_t> aligned;
  if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::uint32_t) != 0) {
    aligned.resize(buffer.len() / 4);
    std::memcpy(aligned.data(), bytes, aligned.size() * 4);
  }
  // The bytes are viewed directly when no copy was needed. A buffer of length 0 takes the other
  // branch and gives an empty span.
  const std::span<const std::uint32_t> words =
      aligned.empty() && buffer.len() >= 4
          ? std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(bytes),
                                           buffer.len() / 4)
          : std::span<const std::uint32_t>(aligned);
  // All digits at 0 describe position 0, matching the start passed to select_valid_words.
  std::vector<std::uint64_t> counter(axes.size(), 0);
  std::vector<std::uint32_t> out;
  out.reserve(n);
  select_valid_words(counter, axes, original_limits(), words, fill, 0, n, out);
  return npu_ir_common::Buffer::from_vec(std::move(out));
}

Result<npu_ir_common::Buffer> ValidCountGenerator::mask_buffer(const npu_ir_common::Buffer& buffer,
                                                               float fill) const {
  // Passes on the float's bit pattern, not its value: 1.0 becomes 0x3F800000, where a numeric
  // conversion would store the integer 1.
  return mask_words(buffer, std::bit_cast<std::uint32_t>(fill));
}

Result<npu_ir_common::Buffer> ValidCountGenerator::mask_buffer(const npu_ir_common::Buffer& buffer,
                                                               std::int32_t fill) const {
  // The conversion is modulo 2^32 and keeps the two's-complement bits, so -1 is stored as
  // 0xFFFFFFFF.
  return mask_words(buffer, static_cast<std::uint32_t>(fill));
}

}  // namespace npu_ir::tu_ops
