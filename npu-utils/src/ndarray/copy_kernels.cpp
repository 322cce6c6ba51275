// The width-generic copy and fill loops. Axes of size 1 are dropped and axes
// that are contiguous on both sides are merged, so a copy between row-major
// arrays is one block copy; runs that are contiguous on both sides go through
// memcpy; a transposing copy of 1-, 2- or 4-byte elements goes to the blocked
// transpose, wider ones are walked in square tiles to keep both sides in cache.
#include "npu-utils/src/ndarray/copy_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/transpose_kernels.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {
namespace {

// One loop axis: its size and the byte strides on both sides.
struct LoopAxis {
  std::size_t n;
  std::ptrdiff_t ds;
  std::ptrdiff_t ss;
};

using LoopAxes = SmallVec<LoopAxis>;

// The loop nest of a copy. Drops axes of size 1; walks every axis in the
// direction of rising destination addresses (moving the start pointers to
// the other end where needed); puts the axes in destination memory order so
// that writes are sequential; merges neighbours that step evenly on both
// sides. Without overlap the order of the walk does not change the result.
// Along a destination axis of stride 0 (never flipped) the highest index is
// still written last, as in a row-major walk.
LoopAxes plan_loops(std::size_t width, const Layout& dst,
                    std::span<const std::ptrdiff_t> src_strides, std::byte*& dp,
                    const std::byte*& sp) {
  LoopAxes axes;
  const auto w = static_cast<std::ptrdiff_t>(width);
  for (std::size_t k = 0; k < dst.ndim(); ++k) {
    if (dst.shape()[k] == 1) continue;
    LoopAxis a{dst.shape()[k], dst.strides()[k] * w, src_strides[k] * w};
    if (a.ds < 0) {
      const auto last = static_cast<std::ptrdiff_t>(a.n - 1);
      dp += a.ds * last;
      sp += a.ss * last;
      a.ds = -a.ds;
      a.ss = -a.ss;
    }
    axes.push_back(a);
  }
  std::stable_sort(axes.begin(), axes.end(),
                   [](const LoopAxis& x, const LoopAxis& y) { return x.ds > y.ds; });
  LoopAxes merged;
  for (const LoopAxis& a : axes) {
    if (!merged.empty()) {
      LoopAxis& prev = merged.back();
      const auto n = static_cast<std::ptrdiff_t>(a.n);
      if (prev.ds == a.ds * n && prev.ss == a.ss * n) {
        prev = {prev.n * a.n, a.ds, a.ss};
        continue;
      }
    }
    merged.push_back(a);
  }
  return merged;
}

template <std::size_t W>
struct FixedWidth {
  static constexpr std::size_t width() { return W; }
  static void copy(std::byte* d, const std::byte* s) { std::memcpy(d, s, W); }
};

struct AnyWidth {
  std::size_t w;
  std::size_t width() const { return w; }
  void copy(std::byte* d, const std::byte* s) const { std::memcpy(d, s, w); }
};

// Runs body(dst, src) for every position of the outer axes, last axis fastest.
template <typename Body>
void walk_outer(std::span<const LoopAxis> outer, std::byte* dp, const std::byte* sp, Body&& body) {
  SmallVec<std::size_t> index(outer.size(), 0);
  while (true) {
    body(dp, sp);
    std::size_t k = outer.size();
    for (; k > 0; --k) {
      const LoopAxis& a = outer[k - 1];
      if (++index[k - 1] < a.n) {
        dp += a.ds;
        sp += a.ss;
        break;
      }
      // Back to position 0 of this axis: pointers always stay on elements.
      dp -= a.ds * static_cast<std::ptrdiff_t>(a.n - 1);
      sp -= a.ss * static_cast<std::ptrdiff_t>(a.n - 1);
      index[k - 1] = 0;
    }
    if (k == 0) return;
  }
}

template <typename Elem>
void copy_run(Elem e, std::byte* dp, const std::byte* sp, const LoopAxis& a) {
  const auto w = static_cast<std::ptrdiff_t>(e.width());
  if (a.ds == w && a.ss == w) {
    std::memcpy(dp, sp, a.n * e.width());
    return;
  }
  for (std::size_t i = 0; i < a.n; ++i) {
    const auto j = static_cast<std::ptrdiff_t>(i);
    e.copy(dp + j * a.ds, sp + j * a.ss);
  }
}

// A two-axis copy in square tiles: `outer` is the axis that is contiguous on
// the side where `inner` is not.
template <typename Elem>
void copy_tiled(Elem e, std::byte* dp, const std::byte* sp, const LoopAxis& outer,
                const LoopAxis& inner) {
  // Strides that are multiples of a page map every row of a tile to the same
  // cache set; small tiles keep such rows from evicting each other.
  const bool same_set = outer.ds % 4096 == 0 || inner.ss % 4096 == 0;
  const std::size_t tile = same_set ? 8 : std::clamp<std::size_t>(128 / e.width(), 8, 64);
  for (std::size_t i0 = 0; i0 < outer.n; i0 += tile) {
    const std::size_t i1 = std::min(outer.n, i0 + tile);
    for (std::size_t j0 = 0; j0 < inner.n; j0 += tile) {
      const std::size_t j1 = std::min(inner.n, j0 + tile);
      for (std::size_t i = i0; i < i1; ++i) {
        const auto ii = static_cast<std::ptrdiff_t>(i);
        std::byte* d = dp + ii * outer.ds;
        const std::byte* s = sp + ii * outer.ss;
        for (std::size_t j = j0; j < j1; ++j) {
          const auto jj = static_cast<std::ptrdiff_t>(j);
          e.copy(d + jj * inner.ds, s + jj * inner.ss);
        }
      }
    }
  }
}

// Picks an outer axis to tile with the last one when the last axis is
// contiguous on one side only and that outer axis is contiguous on the other.
// Returns its position, or axes.size() for none.
std::size_t tile_partner(std::span<const LoopAxis> axes, std::ptrdiff_t w) {
  if (axes.size() < 2) return axes.size();
  const LoopAxis& inner = axes.back();
  const bool src_unit = inner.ss == w || inner.ss == -w;
  const bool dst_unit = inner.ds == w || inner.ds == -w;
  if (src_unit == dst_unit) return axes.size();
  for (std::size_t k = 0; k + 1 < axes.size(); ++k) {
    const std::ptrdiff_t s = dst_unit ? axes[k].ss : axes[k].ds;
    if (s == w || s == -w) return k;
  }
  return axes.size();
}

// The tiled pair as a blocked transpose, when the element width has one and
// both unit strides run forwards.
template <typename Elem>
std::optional<TransposeCopy> as_transpose(Elem e, const LoopAxis& outer, const LoopAxis& inner) {
  const auto w = static_cast<std::ptrdiff_t>(e.width());
  if (!has_blocked_transpose(e.width())) return std::nullopt;
  if (inner.ds == w && outer.ss == w) {
    return TransposeCopy{e.width(), outer.n, inner.n, nullptr, outer.ds, nullptr, inner.ss};
  }
  if (inner.ss == w && outer.ds == w) {
    return TransposeCopy{e.width(), inner.n, outer.n, nullptr, inner.ds, nullptr, outer.ss};
  }
  return std::nullopt;
}

template <typename Elem>
void copy_planned(Elem e, std::byte* dp, const std::byte* sp, LoopAxes axes) {
  if (axes.empty()) {
    e.copy(dp, sp);
    return;
  }
  const auto w = static_cast<std::ptrdiff_t>(e.width());
  const std::size_t partner = tile_partner(axes.span(), w);
  if (partner < axes.size()) {
    const LoopAxis outer = axes[partner];
    const LoopAxis inner = axes.back();
    axes.erase(axes.size() - 1);
    axes.erase(partner);
    if (std::optional<TransposeCopy> t = as_transpose(e, outer, inner)) {
      walk_outer(axes.span(), dp, sp, [&](std::byte* d, const std::byte* s) {
        t->dst = d;
        t->src = s;
        transpose_copy(*t);
      });
      return;
    }
    walk_outer(axes.span(), dp, sp,
               [&](std::byte* d, const std::byte* s) { copy_tiled(e, d, s, outer, inner); });
    return;
  }
  const LoopAxis inner = axes.back();
  axes.erase(axes.size() - 1);
  walk_outer(axes.span(), dp, sp,
             [&](std::byte* d, const std::byte* s) { copy_run(e, d, s, inner); });
}

void copy_no_overlap(std::size_t width, std::byte* dst_base, const Layout& dst,
                     const std::byte* src_base, const Layout& src) {
  const auto w = static_cast<std::ptrdiff_t>(width);
  std::byte* dp = dst_base + dst.offset() * w;
  const std::byte* sp = src_base + src.offset() * w;
  LoopAxes axes = plan_loops(width, dst, src.strides(), dp, sp);
  switch (width) {
    case 1:
      return copy_planned(FixedWidth<1>{}, dp, sp, std::move(axes));
    case 2:
      return copy_planned(FixedWidth<2>{}, dp, sp, std::move(axes));
    case 4:
      return copy_planned(FixedWidth<4>{}, dp, sp, std::move(axes));
    case 8:
      return copy_planned(FixedWidth<8>{}, dp, sp, std::move(axes));
    default:
      return copy_planned(AnyWidth{width}, dp, sp, std::move(axes));
  }
}

// The byte range [first, last) an array's elements occupy.
std::pair<std::uintptr_t, std::uintptr_t> byte_range(std::size_t width, const std::byte* base,
                                                     const Layout& layout) {
  const auto [lo, hi] = *layout.reach();
  const auto w = static_cast<std::ptrdiff_t>(width);
  const auto first = reinterpret_cast<std::uintptr_t>(base + lo * w);
  return {first, first + static_cast<std::uintptr_t>((hi - lo + 1) * w)};
}

}  // namespace

void copy_elements(std::size_t width, std::byte* dst_base, const Layout& dst,
                   const std::byte* src_base, const Layout& src) {
  if (!std::ranges::equal(dst.shape(), src.shape()))
    invariant_failed(fmt::format("cannot copy an array of shape {} into an array of shape {}",
                                 display_list(src.shape()), display_list(dst.shape())));
  NPU_ASSERT(width != 0);
  if (dst.is_empty()) return;
  const auto [d0, d1] = byte_range(width, dst_base, dst);
  const auto [s0, s1] = byte_range(width, src_base, src);
  if (d0 < s1 && s0 < d1) {
    if (dst_base == src_base && dst == src) return;
    // Read the whole source before writing any of it.
    std::vector<std::byte> staged(src.len() * width);
    const Layout staged_layout = Layout::row_major(src.shape());
    copy_no_overlap(width, staged.data(), staged_layout, src_base, src);
    copy_no_overlap(width, dst_base, dst, staged.data(), staged_layout);
    return;
  }
  copy_no_overlap(width, dst_base, dst, src_base, src);
}

void fill_elements(std::size_t width, std::byte* base, const Layout& layout,
                   const std::byte* value) {
  NPU_ASSERT(width != 0);
  if (layout.is_empty()) return;
  const auto w = static_cast<std::ptrdiff_t>(width);
  // The value is read in place at every position: source strides of 0.
  std::byte* dp = base + layout.offset() * w;
  const std::byte* unused = value;
  LoopAxes axes = plan_loops(width, layout, Strides(layout.ndim(), 0), dp, unused);
  if (axes.empty()) {
    std::memcpy(dp, value, width);
    return;
  }
  const LoopAxis inner = axes.back();
  axes.erase(axes.size() - 1);
  // The value is replicated once into a run buffer, then block-copied into
  // every contiguous run; strided runs are written element by element.
  std::vector<std::byte> run;
  if (inner.ds == w) {
    run.resize(inner.n * width);
    for (std::size_t i = 0; i < inner.n; ++i) std::memcpy(run.data() + i * width, value, width);
  }
  walk_outer(axes.span(), dp, value, [&](std::byte* d, const std::byte*) {
    if (!run.empty()) {
      std::memcpy(d, run.data(), run.size());
      return;
    }
    for (std::size_t i = 0; i < inner.n; ++i)
      std::memcpy(d + static_cast<std::ptrdiff_t>(i) * inner.ds, value, width);
  });
}

}  // namespace npu_utils::nd
