// Labels and letters of the contractions' axes, and axis group volumes.
#include "npu-executor-common/src/operator/calculate/einsum/axis_labels.h"

#include <limits>

#include "npu-utils/src/invariant.h"

namespace npu_executor {

using npu_ir_common::AxisTag;

// Turns subscript characters into axis tags, and label texts into subscript characters. The letter
// map is built first, over the equations of one contraction together, so that a label shared by
// two equations gets the same letter in both; each equation is then spelled with that one map. A
// position or label that cannot be resolved stops the operation, while running out of letters
// comes back as an error.
std::vector<AxisTag> einsum_axis_labels(const npu_ir_common::TensorShape& shape,
                                        std::string_view subscript, std::size_t start,
                                        std::size_t end) {
  std::vector<AxisTag> labels;
  for (std::size_t i = start; i < end; ++i) {
    // The position must exist: the shape's accessor stops otherwise.
    if (const auto projection = shape.as_projection())
      (void)(*projection)->axis_required(i);
    else
      (void)shape.index(i);
    if (i >= subscript.size())
      npu_utils::invariant_failed(
          fmt::format("einsum subscript \"{}\" has no letter for axis {}", subscript, i));
    labels.push_back(AxisTag::from_char(static_cast<unsigned char>(subscript[i])));
  }
  return labels;
}

namespace {
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
}  // namespace

npu_utils::Result<EinsumLetterMap> einsum_letter_map(
    std::initializer_list<std::span<const std::string>> equations) {
  EinsumLetterMap letters;
  std::size_t distinct = 0;
  for (const auto& equation : equations) {
    for (const std::string& label : equation) {
      // A label seen before keeps its first letter: {"x", "y"} followed by {"y", "z"} gives x = a,
      // y = b, z = c.
      if (letters.contains(label)) continue;
      // Tested after the lookup, so repeats still pass once all letters are taken; it also keeps
      // the index into kLetters in range.
      if (distinct == kLetters.size())
        return npu_utils::fail("einsum equations have more than {} distinct axis labels",
                               kLetters.size());
      letters.emplace(label, kLetters[distinct++]);
    }
  }
  return letters;
}

std::string einsum_subscripts(std::span<const std::string> equation,
                              const EinsumLetterMap& letters) {
  std::string out;
  out.reserve(equation.size());
  for (const std::string& label : equation) {
    const auto found = letters.find(label);
    if (found == letters.end()) npu_utils::invariant_failed("no entry found for key");
    out.push_back(found->second);
  }
  return out;
}

}  // namespace npu_executor
