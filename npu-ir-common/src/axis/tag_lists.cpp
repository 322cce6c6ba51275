// Operations over lists of tagged axis entries.
#include "npu-ir-common/src/axis/tag_lists.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

// Each function walks its input once from front to back and builds a new container. Mismatched
// tags and negative strides come back as failed results the caller can handle, whereas an
// unlabeled axis or an overflowing size product stops through the invariant helpers.
npu_utils::Result<std::vector<AxisTagSize>> merge_sizes_by_tag(std::span<const AxisTagSize> left,
                                                               std::span<const AxisTagSize> right) {
  std::vector<AxisTagSize> out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() || j < right.size()) {
    // The two end tests come first so that neither list is indexed past its end; lists of unequal
    // length therefore fail even when one is a prefix of the other.
    if (i == left.size() || j == right.size() || left[i].tag != right[j].tag) {
      return npu_utils::fail("invalid axis match");
    }
    out.push_back({left[i].tag, std::min(left[i].size, right[j].size)});
    ++i;
    ++j;
  }
  return out;
}

std::map<std::string, std::vector<const AxisTagSizeStride*>> group_by_base_label(
    std::span<const AxisTagSizeStride> entries) {
  std::map<std::string, std::vector<const AxisTagSizeStride*>> groups;
  for (const AxisTagSizeStride& e : entries) {
    NPU_ENSURE(!e.tag.is_none(), "assertion failed: all axis should be labeled");
    // The pointers refer to the caller's entries, so the groups must not outlive that storage.
    groups[std::string(base_label_text(e.tag.label_text()))].push_back(&e);
  }
  return groups;
}

namespace {
std::uint64_t mul_size(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    npu_utils::invariant_failed("attempt to multiply with overflow");
  }
  return out;
}

template <class Entry>
std::vector<Entry> merge_runs(std::span<const Entry> entries) {
  std::vector<Entry> out;
  for (const Entry& e : entries) {
    // Only the last output entry is compared, so equal tags that are apart stay apart: A:2, A:3,
    // B:4, A:5 gives A:6, B:4, A:5.
    if (!out.empty() && out.back().tag == e.tag) {
      out.back().size = mul_size(out.back().size, e.size);
    } else {
      out.push_back(e);
    }
  }
  return out;
}
}  // namespace

std::vector<AxisTagSize> merge_equal_tag_runs(std::span<const AxisTagSize> entries) {
  return merge_runs(entries);
}

std::vector<AxisTagSizeStride> merge_equal_tag_runs(std::span<const AxisTagSizeStride> entries) {
  return merge_runs(entries);
}

npu_utils::Result<std::vector<std::uint64_t>> to_unsigned_strides(
    std::span<const std::int64_t> strides) {
  std::vector<std::uint64_t> out;
  out.reserve(strides.size());
  for (std::int64_t s : strides) {
    // Tested before the cast, which would turn -1 into 2^64 - 1; zero passes.
    if (s < 0) return npu_utils::fail("Only supports stride >= 0, but got {}", s);
    out.push_back(static_cast<std::uint64_t>(s));
  }
  return out;
}

}  // namespace npu_ir_common
