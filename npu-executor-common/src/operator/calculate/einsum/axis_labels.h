// Argument builders of the contractions: the letter labels of an operand's
// axes (einsum), the letters LowLevelEinsum gives its axis label texts, and
// the element counts of groups of axis lists (tensor-unit contraction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// One `Label` tag per axis position start .. end-1 of `shape`: the
// subscript's character at that position. A subscript shorter than `end`,
// or a position outside the shape, stops the operation.
std::vector<npu_ir_common::AxisTag> einsum_axis_labels(const npu_ir_common::TensorShape& shape,
                                                       std::string_view subscript,
                                                       std::size_t start, std::size_t end);

// Label text -> subscript letter.
using EinsumLetterMap = std::unordered_map<std::string, char>;

// The letters "a".."z", "A".."Z" given to the distinct labels of the
// equations in order of first appearance; more than 52 distinct labels is an
// error.
[[nodiscard]] npu_utils::Result<EinsumLetterMap> einsum_letter_map(
    std::initializer_list<std::span<const std::string>> equations);

// The letters of an equation's labels, in order. A label without a letter
// stops with "no entry found for key".
std::string einsum_subscripts(std::span<const std::string> equation,
                              const EinsumLetterMap& letters);

// Per group, the product of the sizes of every entry of its axis lists (an
// empty list or group counts 1); a product beyond 64 bits is an error. The
// entries are a shape's axis entries unless the caller names another record
// with a `size`, such as the tensor-unit contraction's axes.
using AxisList = std::span<const npu_ir_common::AxisTagSizeStride>;
template <class Entry = npu_ir_common::AxisTagSizeStride>
[[nodiscard]] npu_utils::Result<std::vector<std::uint64_t>> axis_group_volumes(
    std::span<const std::vector<std::span<const std::type_identity_t<Entry>>>> groups) {
  std::vector<std::uint64_t> volumes;
  volumes.reserve(groups.size());
  for (const auto& group : groups) {
    std::uint64_t volume = 1;
    for (const auto& list : group) {
      for (const auto& entry : list) {
        if (__builtin_mul_overflow(volume, entry.size, &volume))
          return npu_utils::fail("the element count of an axis group overflows 64 bits");
      }
    }
    volumes.push_back(volume);
  }
  return volumes;
}

}  // namespace npu_executor
