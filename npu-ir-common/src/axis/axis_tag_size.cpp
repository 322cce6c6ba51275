// Tagged axis entries: printed forms and the in-place entry operations.
#include "npu-ir-common/src/axis/axis_tag_size.h"

#include <limits>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {
// Edits tagged axis entries in place: an entry keeps one part of the result, and the other axis, a
// remainder or an offset is returned. New tags come from AxisTag or the caller, while sizes and
// strides are worked out here. Bad arguments stop the operation in some methods, while narrowed
// and can_merge report them to the caller. Values that depend on the old tag, size or stride are
// taken before the entry is overwritten, and that order must be kept.
constexpr std::uint64_t kI64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Strides are signed, so a factor passes through here before it multiplies one; a bare cast would
// make 2^63 negative.
std::int64_t to_i64(std::uint64_t v) {
  if (v > kI64Max) {
    npu_utils::invariant_failed("called `Result::unwrap()` on an `Err` value: TryFromIntError(())");
  }
  return static_cast<std::int64_t>(v);
}

std::int64_t mul_stride(std::int64_t stride, std::int64_t factor) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(stride, factor, &out)) {
    npu_utils::invariant_failed("attempt to multiply with overflow");
  }
  return out;
}

// Avoids the sum a + b - 1, which could wrap for large sizes: 10 by 4 gives 2 + 1 = 3.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return npu_utils::checked_div(a, b) + (a % b != 0 ? 1 : 0);
}
}  // namespace

AxisTagSizeStride AxisTagSize::to_strided() const {
  return {tag, size, 0};
}

std::optional<AxisTagSize> AxisTagSize::split_exact(std::uint64_t k) {
  if (npu_utils::checked_rem(size, k) != 0) return std::nullopt;
  auto [outer, inner] = tag.split(k);
  // size / k has to be read before size becomes k. H=12 split by 4 returns H/o=3 and leaves H/i=4.
  AxisTagSize out{std::move(outer), size / k};
  tag = std::move(inner);
  size = k;
  return out;
}

// Size 10 by 4 gives 3 outer and 4 inner, 12 positions in all; the excess is not reported, unlike
// in AxisTagSizeStride::split.
AxisTagSize AxisTagSize::split_ceil(std::uint64_t k) {
  std::uint64_t outer_size = ceil_div(size, k);
  auto [outer, inner] = tag.split(k);
  tag = std::move(inner);
  size = k;
  return {std::move(outer), outer_size};
}

std::uint64_t AxisTagSizeStride::tile(std::uint64_t factor) {
  if (factor == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  std::int64_t new_stride = mul_stride(stride, to_i64(factor));
  // Same value as (size + factor - 1) mod factor without a sum that could wrap: 10 by 4 gives 9
  // mod 4 = 1. Size 0 is handled apart because size - 1 would wrap.
  std::uint64_t rest = size == 0 ? factor - 1 : (size - 1) % factor;
  size = ceil_div(size, factor);
  stride = new_stride;
  return rest;
}

npu_utils::Result<std::pair<std::uint64_t, std::int64_t>> AxisTagSizeStride::narrowed(
    AxisRange range) const {
  // An empty axis always fails here, as no begin lies below 0.
  if (range.begin < 0 || static_cast<std::uint64_t>(range.begin) >= size) {
    return npu_utils::fail("assertion failed: begin < self.size()");
  }
  if (range.end == 0 || range.end > size) {
    return npu_utils::fail("assertion failed: end != 0 && end <= self.size()");
  }
  const auto begin = static_cast<std::uint64_t>(range.begin);
  // An end before the begin would leave a size that wraps around.
  if (range.end < begin) {
    return npu_utils::fail("narrowing {} to {}..{} would give a negative size", compact_form(*this),
                           begin, range.end);
  }
  std::int64_t moved = 0;
  if (__builtin_mul_overflow(range.begin, stride, &moved)) {
    return npu_utils::fail("narrowing {} from {} moves the offset past 64 bits",
                           compact_form(*this), begin);
  }
  // Size 10 and stride -2 narrowed to 3..7 gives size 4 and offset change -6. Equal begin and end
  // pass and give size 0.
  return std::pair{range.end - begin, moved};
}

std::int64_t AxisTagSizeStride::narrow(AxisRange range) {
  auto r = narrowed(range);
  if (!r) npu_utils::invariant_failed(r.error().message());
  // Written only once all checks have passed; the stride and tag stay as they are.
  size = r->first;
  return r->second;
}

std::pair<AxisTagSizeStride, std::uint64_t> AxisTagSizeStride::split(std::uint64_t k) {
  NPU_ASSERT(size != 0);
  if (k == 0) npu_utils::invariant_failed(npu_utils::kDivideByZero);
  std::int64_t outer_stride = mul_stride(stride, to_i64(k));
  std::uint64_t outer_size = ceil_div(size, k);
  // Must run before size becomes k. Size 10, stride 2, k 4 leaves size 4 at stride 2 and returns
  // size 3 at stride 8 with remainder 1.
  std::uint64_t rest = (size - 1) % k;
  auto [outer_tag, inner_tag] = tag.split(k);
  tag = std::move(inner_tag);
  size = k;
  return {AxisTagSizeStride{std::move(outer_tag), outer_size, outer_stride}, rest};
}

std::optional<AxisTagSizeStride> AxisTagSizeStride::split_exact(std::uint64_t k) {
  NPU_ASSERT(size != 0);
  // The range test guards the signed cast of k below. Too large a k gives nothing here, where
  // split would stop.
  if (npu_utils::checked_rem(size, k) != 0 || k > kI64Max) return std::nullopt;
  std::int64_t outer_stride = 0;
  if (__builtin_mul_overflow(stride, static_cast<std::int64_t>(k), &outer_stride)) {
    return std::nullopt;
  }
  auto [outer_tag, inner_tag] = tag.split(k);
  AxisTagSizeStride out{std::move(outer_tag), size / k, outer_stride};
  tag = std::move(inner_tag);
  size = k;
  return out;
}

void AxisTagSizeStride::align_size(std::uint64_t f) {
  // Size 10 with f 4 gives 3 tiles and so 12; size 0 stays 0.
  std::uint64_t tiles = ceil_div(size, f);
  std::uint64_t aligned = 0;
  if (__builtin_mul_overflow(tiles, f, &aligned)) {
    npu_utils::invariant_failed("attempt to multiply with overflow");
  }
  size = aligned;
}

AxisTagSizeStride AxisTagSizeStride::slide(std::uint64_t w, AxisTag positions, AxisTag window) {
  // Written as a difference because size + 1 could wrap; w exceeds size when it is evaluated.
  NPU_ENSURE(w <= size || w - size == 1, "assertion failed: window <= size + 1");
  AxisTagSizeStride out{std::move(window), w, stride};
  tag = std::move(positions);
  // Size 7 with w 3 gives 5 positions. For w = size + 1 the unsigned difference wraps and adding 1
  // brings it to 0.
  size = size - w + 1;
  return out;
}

std::pair<bool, std::uint64_t> AxisTagSizeStride::can_merge(const AxisTagSizeStride& a,
                                                            const AxisTagSizeStride& b) {
  bool compatible = false;
  if (a.tag.kind() == b.tag.kind()) {
    switch (a.tag.kind()) {
      case AxisTag::Kind::None:
        compatible = true;
        break;
      case AxisTag::Kind::Label:
        // H/o and H/i pass, but a label already joined with "+" does not, so a merged Label entry
        // cannot merge again.
        compatible = AxisTagLabel::same_base(*a.tag.get_label(), *b.tag.get_label());
        break;
      case AxisTag::Kind::LabelStride:
        compatible = a.tag.label_text() == b.tag.label_text();
        break;
    }
  }
  if (!compatible || b.size > kI64Max) return {false, 0};
  std::int64_t span = 0;
  // One outer step must equal the whole inner extent: inner size 4 at stride 2 needs outer stride
  // 8.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(b.size), b.stride, &span) ||
      span != a.stride) {
    return {false, 0};
  }
  std::uint64_t merged = 0;
  // 256 by 255 gives 65280 and passes; 256 by 256 reaches the limit and is refused.
  if (__builtin_mul_overflow(a.size, b.size, &merged) || merged >= 0x10000) return {false, 0};
  return {true, merged};
}

bool AxisTagSizeStride::merge_outer(const AxisTagSizeStride& outer) {
  auto [ok, merged] = can_merge(outer, *this);
  if (!ok) return false;
  tag = AxisTag::merge(outer.tag, tag);
  // The stride needs no update, since the merged axis still steps by the inner stride.
  size = merged;
  return true;
}

std::string to_string(const AxisTagSize& e) {
  return fmt::format("{}={}", e.tag, e.size);
}

std::string to_string(const AxisTagSizeStride& e) {
  return fmt::format("{}=(size: {}, stride: {})", e.tag, e.size, e.stride);
}

std::string compact_form(const AxisTagSizeStride& e) {
  return fmt::format("{}={}:{}", e.tag, e.size, e.stride);
}

void debug_fmt(npu_utils::Formatter& f, const AxisTagSize& e) {
  npu_utils::DebugStruct(f, "AxisTagSize").field("tag", e.tag).field("size", e.size).finish();
}

void debug_fmt(npu_utils::Formatter& f, const AxisTagSizeStride& e) {
  npu_utils::DebugStruct(f, "AxisTagSizeStride")
      .field("tag", e.tag)
      .field("size", e.size)
      .field("stride", e.stride)
      .finish();
}

}  // namespace npu_ir_common
