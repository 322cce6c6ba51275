// The shared list and stream computations of the stage models.
#include "npu-ir/src/tu_ops/stage_helpers.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "npu-alu/src/bf16_conversion.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"

namespace npu_ir::tu_ops {

using npu_ir_common::AxisSelector;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::ElementKind;

npu_utils::Result<std::vector<std::uint64_t>> partition_sizes_at(
    const npu_ir_common::BufferShape& shape, std::span<const std::uint64_t> positions) {
  const auto& p = shape.partitioning_shape();
  std::vector<std::uint64_t> out;
  out.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    if (position >= p.size()) {
      return npu_utils::fail("partitioning axis {} of {}", position, p.size());
    }
    out.push_back(p[position].size);
  }
  return out;
}

std::vector<std::uint64_t> buffer_shape_sizes(const npu_ir_common::BufferShape& shape) {
  return shape.sizes();
}

std::vector<std::uint64_t> dot_product_output_sizes(const npu_ir_common::BufferShape& shape,
                                                    std::span<const AxisTagSize> tail) {
  std::vector<std::uint64_t> out;
  for (const auto& a : shape.partitioning_shape()) out.push_back(a.size);
  for (const auto& a : shape.in_slice_shape()) out.push_back(a.size);
  for (const auto& a : tail) out.push_back(a.size);
  return out;
}

std::vector<std::uint64_t> level_sizes(std::span<const std::uint64_t> counts, std::uint64_t total,
                                       std::uint64_t first_divisor) {
  std::vector<std::uint64_t> out;
  out.reserve(counts.size() + 1);
  std::uint64_t inner = first_divisor;
  for (const std::uint64_t c : counts) {
    out.push_back(c / inner);
    inner = c;
  }
  out.push_back(total / inner);
  return out;
}

std::vector<std::uint64_t> unlisted_positions(std::uint64_t start, std::uint64_t end,
                                              std::span<const std::uint64_t> listed) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p = start; p < end; ++p) {
    if (std::ranges::find(listed, p) == listed.end()) out.push_back(p);
  }
  return out;
}

std::vector<std::pair<std::size_t, AxisTagSize>> matching_axes(std::span<const AxisTagSize> axes,
                                                               const AxisTag& tag) {
  std::vector<std::pair<std::size_t, AxisTagSize>> out;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const AxisTag& t = axes[i].tag;
    if (!tag.is_none() && !t.is_none() && t.label_text() == tag.label_text()) {
      out.emplace_back(i, axes[i]);
    }
  }
  return out;
}

std::vector<float> canonicalized_group_values(std::span<const float> group) {
  std::vector<float> out(group.size());
  std::ranges::transform(group, out.begin(), [](float x) { return npu_alu::canonicalize_f32(x); });
  return out;
}

std::vector<float> f8_e4_bytes_to_f32(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size());
  std::ranges::transform(bytes, out.begin(),
                         [](std::uint8_t b) { return npu_utils::f8_e4::from_bits(b).to_f32(); });
  return out;
}

UnalignedAxisPairs::UnalignedAxisPairs(std::span<const Axis> axes, std::uint64_t alignment) {
  if (alignment == 0) npu_utils::invariant_failed(npu_utils::kRemainderByZero);
  const auto a = static_cast<std::int64_t>(alignment);
  const Axis* it = axes.data();
  const Axis* const stop = axes.data() + axes.size();
  // An alignment beyond the signed range divides no stride but 0.
  while (it != stop && (a < 0 ? it->stride == 0 : it->stride % a == 0)) ++it;
  // With no entry or one left there is no pair: an empty range.
  first_ = it;
  last_ = it == stop ? stop : stop - 1;
}

namespace {

// The padded group stream of `words` with rows of `width` elements of T,
// as bytes.
template <typename T, typename F>
std::vector<std::byte> rows_of(std::span<const std::uint32_t> words, std::size_t slice_len,
                               std::size_t row_len, std::size_t width, F&& convert) {
  std::vector<T> rows;
  const std::size_t per_slice = (slice_len + row_len - 1) / row_len;
  const std::size_t rest = words.size() % slice_len;
  rows.reserve((words.size() / slice_len * per_slice + (rest + row_len - 1) / row_len) * width);
  collect_padded_groups(
      words, slice_len, row_len, std::forward<F>(convert), T{0},
      [width](std::size_t n) { return width - n; }, rows);
  std::vector<std::byte> out(rows.size() * sizeof(T));
  if (!rows.empty()) std::memcpy(out.data(), rows.data(), out.size());
  return out;
}

float as_f32(std::uint32_t w) {
  return std::bit_cast<float>(w);
}

}  // namespace

npu_utils::Result<std::vector<std::byte>> cast_and_pad_chunks(
    const npu_ir_common::ElementType& output, std::span<const std::uint32_t> words,
    std::size_t slice_len, std::size_t row_len, std::size_t width) {
  if (slice_len == 0) return npu_utils::fail("slices of 0 words");
  if (row_len == 0) return npu_utils::fail("rows of 0 words");
  if (width < std::min({row_len, slice_len, words.size()})) {
    return npu_utils::fail("rows of {} words do not fit rows of {} elements", row_len, width);
  }
  switch (output.kind()) {
    case ElementKind::Int8:
      return rows_of<std::uint8_t>(words, slice_len, row_len, width,
                                   [](std::uint32_t w) { return static_cast<std::uint8_t>(w); });
    case ElementKind::Int16:
      return rows_of<std::uint16_t>(words, slice_len, row_len, width,
                                    [](std::uint32_t w) { return static_cast<std::uint16_t>(w); });
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
      return rows_of<std::int8_t>(words, slice_len, row_len, width, [](std::uint32_t w) {
        return static_cast<std::int8_t>(static_cast<std::int8_t>((w & 0xFu) << 4) >> 4);
      });
    case ElementKind::Bfloat16:
      return rows_of<std::uint16_t>(words, slice_len, row_len, width, [](std::uint32_t w) {
        return npu_alu::f32_to_bf16_bits(as_f32(w));
      });
    case ElementKind::Float16:
      return rows_of<std::uint16_t>(words, slice_len, row_len, width, [](std::uint32_t w) {
        if ((w & 0x7FFFFFFFu) > 0x7F800000u) return std::uint16_t{0x7E00};
        return npu_utils::f16::from_f32(as_f32(w)).to_bits();
      });
    case ElementKind::Float8e4m3:
      return rows_of<std::uint8_t>(words, slice_len, row_len, width, [](std::uint32_t w) {
        return npu_utils::f8_e4::from_f32(as_f32(w)).to_bits();
      });
    case ElementKind::Float8e5m2:
      return rows_of<std::uint8_t>(words, slice_len, row_len, width, [](std::uint32_t w) {
        return npu_utils::f8_e5::from_f32(as_f32(w)).to_bits();
      });
    default:
      return npu_utils::fail("unsupported output element type {}", output.name());
  }
}

void remove_interleave_tags(std::vector<AxisSelector>& selectors) {
  const AxisTag interleave = AxisTag::label("interleave");
  std::erase_if(selectors, [&](const AxisSelector& s) {
    const AxisTag* t = s.as_tag();
    return t != nullptr && *t == interleave;
  });
}

void remove_axes_at_positions(std::vector<AxisTagSize>& axes,
                              std::span<const std::uint64_t> positions) {
  std::vector<AxisTagSize> kept;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    if (std::ranges::find(positions, i) == positions.end()) kept.push_back(std::move(axes[i]));
  }
  axes = std::move(kept);
}

void remove_axes_with_tags(std::vector<AxisTagSize>& axes, std::span<const AxisTag> tags) {
  std::erase_if(axes,
                [&](const AxisTagSize& a) { return std::ranges::find(tags, a.tag) != tags.end(); });
}

npu_utils::Result<std::vector<AxisSelector>> keep_axes_from_position(
    std::vector<AxisSelector> selectors, const npu_ir_common::StridedShape& shape, std::size_t n) {
  std::vector<AxisSelector> kept;
  for (auto& s : selectors) {
    const auto p = npu_ir_common::resolve_axis_position(s, shape.axes());
    if (!p) return npu_utils::fail("axis selector {} names no axis", npu_utils::debug(s));
    if (*p >= n) kept.push_back(std::move(s));
  }
  return kept;
}

void add_streams_f32(std::span<const float> a, std::span<const float> b, std::vector<float>& out) {
  const std::size_t at = out.size();
  out.resize(at + std::min(a.size(), b.size()));
  for (std::size_t i = at; i < out.size(); ++i) out[i] = a[i - at] + b[i - at];
}

void mul_streams_f32(std::span<const float> a, std::span<const float> b, std::vector<float>& out) {
  const std::size_t at = out.size();
  out.resize(at + std::min(a.size(), b.size()));
  for (std::size_t i = at; i < out.size(); ++i) out[i] = a[i - at] * b[i - at];
}

std::vector<float> add_streams_f32(std::span<const float> a, std::span<const float> b) {
  std::vector<float> out;
  add_streams_f32(a, b, out);
  return out;
}

std::vector<float> mul_streams_f32(std::span<const float> a, std::span<const float> b) {
  std::vector<float> out;
  mul_streams_f32(a, b, out);
  return out;
}

std::vector<std::int32_t> fused_add_mul_add_i32(std::vector<std::int32_t> a,
                                                std::span<const std::int32_t> b,
                                                std::span<const std::int32_t> c,
                                                std::span<const std::int32_t> d) {
  const std::size_t n = std::min({a.size(), b.size(), c.size(), d.size()});
  a.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t sum = static_cast<std::uint32_t>(a[i]) + static_cast<std::uint32_t>(b[i]);
    a[i] = static_cast<std::int32_t>(sum * static_cast<std::uint32_t>(c[i]) +
                                     static_cast<std::uint32_t>(d[i]));
  }
  return a;
}

float accumulate_f32(float a, float b) {
  return npu_alu::canonicalize_f32(a + b);
}

std::int32_t accumulate_i32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace npu_ir::tu_ops
