// The layout operations of strided arrays. Offsets of a layout that passed
// check_fits are exact; offsets of a layout that reaches no element may be
// anything, so offset arithmetic wraps instead of overflowing.
#include "npu-utils/src/ndarray/layout.h"

#include <algorithm>
#include <limits>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {
namespace {

// Counts stop at the signed maximum, not the unsigned one, so that a size taken from a counted
// non-empty shape converts to a signed offset without changing value.
constexpr std::size_t kMaxCount =
    static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

// Unsigned multiplication wraps where signed overflow would be undefined, and its low bits equal
// those of the signed product, so negative strides come out right: 3 times -2 still gives -6.
std::ptrdiff_t wrapping_mul(std::ptrdiff_t a, std::ptrdiff_t b) {
  return static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::ptrdiff_t wrapping_add(std::ptrdiff_t a, std::ptrdiff_t b) {
  return static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

void check_axis(std::size_t axis, std::size_t ndim) {
  if (axis >= ndim)
    invariant_failed(fmt::format("axis {} is out of bounds for an array of {} axes", axis, ndim));
}

}  // namespace

std::optional<std::size_t> checked_element_count(std::span<const std::size_t> shape) {
  std::size_t count = 1;
  // An overflow is only remembered, not returned at once, because a later zero makes the count 0
  // whatever came before: sizes 2^62, 4, 0 count as 0, while 2^62, 4 alone give none.
  bool overflow = false;
  for (std::size_t s : shape) {
    if (s == 0) return 0;
    if (__builtin_mul_overflow(count, s, &count) || count > kMaxCount) overflow = true;
  }
  if (overflow) return std::nullopt;
  return count;
}

Strides row_major_strides(std::span<const std::size_t> shape) {
  Strides strides(shape.size(), 0);
  std::ptrdiff_t running = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    strides[k] = running;
    // The product wraps because a shape holding a zero may have other sizes of any magnitude. A
    // zero size also zeroes the strides before it: shape {2, 0, 3} gets strides {0, 3, 1}.
    running = wrapping_mul(running, static_cast<std::ptrdiff_t>(shape[k]));
  }
  return strides;
}

Result<Shape> broadcast_shapes(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  const std::size_t n = std::max(a.size(), b.size());
  Shape out(n, 1);
  for (std::size_t k = 0; k < n; ++k) {
    // Sizes aligned at the last axis; missing leading axes count as 1.
    std::size_t sa = k + a.size() >= n ? a[k + a.size() - n] : 1;
    std::size_t sb = k + b.size() >= n ? b[k + b.size() - n] : 1;
    if (sa != sb && sa != 1 && sb != 1) return fail_shape(ShapeErrorKind::IncompatibleShape);
    // Taking the other size when one is 1, rather than the larger of the two, lets 1 against 0
    // give 0. Shapes {3, 1} and {4} give {3, 4}.
    out[k] = sa == 1 ? sb : sa;
  }
  if (!checked_element_count(out)) return fail_shape(ShapeErrorKind::Overflow);
  return out;
}

Layout Layout::row_major(std::span<const std::size_t> shape, std::ptrdiff_t offset) {
  Layout l;
  l.shape_ = Shape(shape);
  l.strides_ = row_major_strides(shape);
  l.offset_ = offset;
  return l;
}

Layout Layout::strided(std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                       std::ptrdiff_t offset) {
  if (shape.size() != strides.size())
    invariant_failed(
        fmt::format("a layout of {} sizes was given {} strides", shape.size(), strides.size()));
  Layout l;
  l.shape_ = Shape(shape);
  l.strides_ = Strides(strides);
  l.offset_ = offset;
  return l;
}

std::size_t Layout::len() const {
  std::size_t count = 1;
  // Nothing checks this product, so it is exact only for a shape whose count is already known to
  // fit.
  for (std::size_t s : shape_) count *= s;
  return count;
}

bool Layout::is_empty() const {
  for (std::size_t s : shape_)
    if (s == 0) return true;
  return false;
}

Result<void> Layout::check_fits(std::size_t storage_len) const {
  auto exceeds = [] { return fail("layout exceeds the storage"); };
  const auto count = checked_element_count(shape_);
  if (!count) return exceeds();
  // With no element to reach, the offset and strides are accepted whatever their values.
  if (*count == 0) return {};
  std::ptrdiff_t lo = offset_;
  std::ptrdiff_t hi = offset_;
  for (std::size_t k = 0; k < ndim(); ++k) {
    // The count fits, so every size - 1 fits in a signed word.
    std::ptrdiff_t reach = 0;
    if (__builtin_mul_overflow(static_cast<std::ptrdiff_t>(shape_[k] - 1), strides_[k], &reach))
      return exceeds();
    // A positive stride can only raise the highest offset and a negative one only lower the
    // lowest, so the two bounds grow separately. Shape {2, 3} with strides {3, -1} and offset 2
    // reaches 0 to 5 and needs a storage of 6.
    std::ptrdiff_t& bound = reach > 0 ? hi : lo;
    if (__builtin_add_overflow(bound, reach, &bound)) return exceeds();
  }
  // The highest offset is never below the lowest, so once the lowest is known not to be negative
  // the cast of the highest keeps its value.
  if (lo < 0 || static_cast<std::size_t>(hi) >= storage_len) return exceeds();
  return {};
}

std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> Layout::reach() const {
  if (is_empty()) return std::nullopt;
  std::ptrdiff_t lo = offset_;
  std::ptrdiff_t hi = offset_;
  for (std::size_t k = 0; k < ndim(); ++k) {
    // Plain signed arithmetic is enough here because check_fits has already computed the same
    // products and sums without overflow.
    std::ptrdiff_t r = static_cast<std::ptrdiff_t>(shape_[k] - 1) * strides_[k];
    (r > 0 ? hi : lo) += r;
  }
  return std::pair{lo, hi};
}

std::ptrdiff_t Layout::offset_of(std::span<const std::size_t> index) const {
  bool inside = index.size() == ndim();
  // The loop is entered only when the ranks agree, so no position past the end of the index is
  // read, and it ends at the first axis out of range.
  for (std::size_t k = 0; inside && k < ndim(); ++k) inside = index[k] < shape_[k];
  if (!inside)
    invariant_failed(fmt::format("index {} is out of bounds for an array of shape {}",
                                 display_list(index), display_list(shape())));
  std::ptrdiff_t offset = offset_;
  for (std::size_t k = 0; k < ndim(); ++k)
    offset = wrapping_add(offset, wrapping_mul(static_cast<std::ptrdiff_t>(index[k]), strides_[k]));
  return offset;
}

bool Layout::is_standard_layout() const {
  if (is_empty()) return true;
  std::ptrdiff_t expected = 1;
  for (std::size_t k = ndim(); k-- > 0;) {
    // An axis of size 1 is only ever indexed at 0, so its stride has no effect on where elements
    // lie.
    if (shape_[k] == 1) continue;
    if (strides_[k] != expected) return false;
    expected = wrapping_mul(expected, static_cast<std::ptrdiff_t>(shape_[k]));
  }
  return true;
}

std::optional<ContiguousRun> Layout::contiguous_run() const {
  if (is_empty()) return std::nullopt;
  // The lowest offset: every axis walked backwards from its last index.
  std::ptrdiff_t first = offset_;
  for (std::size_t k = 0; k < ndim(); ++k)
    if (strides_[k] < 0) first += strides_[k] * static_cast<std::ptrdiff_t>(shape_[k] - 1);
  const ContiguousRun run{first};
  std::ptrdiff_t expected = 1;
  bool standard = true;
  for (std::size_t k = ndim(); standard && k-- > 0;) {
    // Stricter than is_standard_layout: an axis of size 1 is not skipped, so an unusual stride
    // there ends this quick test and leaves the decision to the sorted one below.
    standard = strides_[k] == expected;
    expected = wrapping_mul(expected, static_cast<std::ptrdiff_t>(shape_[k]));
  }
  if (standard) return run;
  if (ndim() == 1) return strides_[0] == -1 ? std::optional(run) : std::nullopt;
  SmallVec<std::size_t> order(ndim(), 0);
  for (std::size_t k = 0; k < ndim(); ++k) order[k] = k;
  auto magnitude = [&](std::size_t k) {
    // Negating as unsigned gives the right magnitude even for the most negative stride, which has
    // no positive signed counterpart.
    return strides_[k] < 0 ? 0 - static_cast<std::size_t>(strides_[k])
                           : static_cast<std::size_t>(strides_[k]);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return magnitude(a) < magnitude(b); });
  std::size_t product = 1;
  for (std::size_t k : order) {
    if (shape_[k] == 1) continue;
    // Column-major shape {2, 3} with strides {1, 2} passes: the product goes from 1 to 2 to 6. A
    // broadcast axis of stride 0 sorts to the front and fails, since the product is never 0 here.
    if (magnitude(k) != product) return std::nullopt;
    product *= shape_[k];
  }
  return run;
}

void Layout::slice_axis(std::size_t axis, const SliceRange& range) {
  check_axis(axis, ndim());
  const std::size_t len = shape_[axis];
  // Negative positions count from the end; one still negative afterwards
  // compares as a huge unsigned value and so fails the bound checks.
  auto resolve = [len](std::int64_t i) {
    // With length 5, position -2 becomes 3, while -7 wraps to a huge value.
    return i < 0 ? len + static_cast<std::size_t>(i) : static_cast<std::size_t>(i);
  };
  const std::size_t start = resolve(range.start);
  std::size_t end = range.end ? resolve(*range.end) : len;
  // An end before the start gives an empty cut instead of a failure, and keeps the subtraction
  // below from wrapping.
  if (end < start) end = start;
  NPU_ENSURE(start <= len, "assertion failed: start <= axis_len");
  NPU_ENSURE(end <= len, "assertion failed: end <= axis_len");
  NPU_ENSURE(range.step != 0, "assertion failed: step != 0");

  const std::size_t m = end - start;
  const std::size_t abs_step = range.step < 0 ? 0 - static_cast<std::size_t>(range.step)
                                              : static_cast<std::size_t>(range.step);
  // Rounds up without adding to m first, which could overflow: 7 elements at step 3 leave 3, at
  // positions 0, 3 and 6.
  const std::size_t extent = abs_step == 1 ? m : m / abs_step + (m % abs_step != 0 ? 1 : 0);
  const std::ptrdiff_t stride = strides_[axis];
  std::ptrdiff_t shift = 0;
  if (m != 0) {
    // A negative step begins at the last element of the range, so 1 to 5 with step -2 visits 4,
    // then 2. An empty range skips this, as end - 1 would wrap for an end of 0.
    const std::size_t first = range.step < 0 ? end - 1 : start;
    shift = wrapping_mul(static_cast<std::ptrdiff_t>(first), stride);
  }
  offset_ = wrapping_add(offset_, shift);
  shape_[axis] = extent;
  // With at most one element left the stride is never used to move, so it is set to 0.
  strides_[axis] = extent <= 1 ? 0 : wrapping_mul(stride, range.step);
}

void Layout::slice(std::span<const SliceRange> ranges) {
  if (ranges.size() > ndim())
    invariant_failed(fmt::format("{} slice ranges for an array of {} axes", ranges.size(), ndim()));
  // Cutting keeps the number of axes, so k names the same axis throughout.
  for (std::size_t k = 0; k < ranges.size(); ++k) slice_axis(k, ranges[k]);
}

void Layout::index_axis(std::size_t axis, std::size_t index) {
  check_axis(axis, ndim());
  NPU_ENSURE(index < shape_[axis], "assertion failed: index < axis_len");
  // The offset must move before the erasures, which discard the stride it needs.
  offset_ = wrapping_add(offset_, wrapping_mul(static_cast<std::ptrdiff_t>(index), strides_[axis]));
  shape_.erase(axis);
  strides_.erase(axis);
}

void Layout::insert_axis(std::size_t axis, std::size_t len) {
  if (axis > ndim())
    invariant_failed(
        fmt::format("cannot insert an axis at {} into an array of {} axes", axis, ndim()));
  shape_.insert(axis, len);
  strides_.insert(axis, 0);
  // The check needs the new size in place; on failure both insertions are undone before stopping,
  // so the shape and strides are as they were.
  if (!checked_element_count(shape_)) {
    shape_.erase(axis);
    strides_.erase(axis);
    invariant_failed("array element count overflows");
  }
}

void Layout::permute_axes(std::span<const std::size_t> positions) {
  bool valid = positions.size() == ndim();
  SmallVec<bool> seen(ndim(), false);
  for (std::size_t p : positions) {
    if (!valid) break;
    // The range test comes first so that seen is not read out of bounds. The right number of
    // positions, all in range and none repeated, is exactly a permutation.
    valid = p < ndim() && !seen[p];
    if (valid) seen[p] = true;
  }
  if (!valid)
    invariant_failed(fmt::format("{} is not a permutation of the axes of an array of {} axes",
                                 display_list(positions), ndim()));
  // The new order is built in separate lists because writing in place would overwrite sizes and
  // strides still to be read.
  Shape shape(ndim(), 0);
  Strides strides(ndim(), 0);
  for (std::size_t k = 0; k < ndim(); ++k) {
    shape[k] = shape_[positions[k]];
    strides[k] = strides_[positions[k]];
  }
  shape_ = std::move(shape);
  strides_ = std::move(strides);
}

void Layout::reverse_axes() {
  std::reverse(shape_.begin(), shape_.end());
  std::reverse(strides_.begin(), strides_.end());
}

void Layout::invert_axis(std::size_t axis) {
  check_axis(axis, ndim());
  // The first element becomes the old last one: size 4, stride 2, offset 0 turns into offset 6,
  // stride -2. An empty axis has no last element, and its size - 1 would wrap, so only the stride
  // changes.
  if (shape_[axis] != 0) {
    offset_ = wrapping_add(
        offset_, wrapping_mul(static_cast<std::ptrdiff_t>(shape_[axis] - 1), strides_[axis]));
  }
  strides_[axis] = wrapping_mul(strides_[axis], -1);
}

Result<Layout> Layout::broadcast_to(std::span<const std::size_t> shape) const {
  auto incompatible = [&] {
    return fail("cannot broadcast an array of shape {} to shape {}", display_list(shape_.span()),
                display_list(shape));
  };
  if (shape.size() < ndim()) return incompatible();
  const std::size_t lead = shape.size() - ndim();
  Layout out;
  out.shape_ = Shape(shape);
  out.strides_ = Strides(shape.size(), 0);
  out.offset_ = offset_;
  for (std::size_t k = 0; k < ndim(); ++k) {
    // Axes pair up from the last one. Shape {3, 1} seen as {2, 3, 4} keeps the stride of the 3 and
    // leaves 0 for the other two axes.
    if (shape_[k] == shape[lead + k]) {
      out.strides_[lead + k] = strides_[k];
    } else if (shape_[k] != 1) {
      return incompatible();
    }
  }
  if (!checked_element_count(shape)) return fail_shape(ShapeErrorKind::Overflow);
  return out;
}

Result<Layout> Layout::reshaped(std::span<const std::size_t> shape) const {
  if (!is_standard_layout()) return fail_shape(ShapeErrorKind::IncompatibleLayout);
  const auto count = checked_element_count(shape);
  if (!count || *count != len()) return fail_shape(ShapeErrorKind::IncompatibleShape);
  // A row-major layout has its elements consecutive from the offset, so any shape of equal count
  // can walk them with fresh strides and the same start.
  return row_major(shape, offset_);
}

}  // namespace npu_utils::nd
