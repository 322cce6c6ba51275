// The second generation's local vector reduce tree: the valid words of each
// slice folded into one value (add through the access-group adder first,
// saturating add, maximum or minimum), written at the start of an aligned
// output row per slice.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

using npu_ir_common::Buffer;
using npu_utils::fail;
using npu_utils::Result;
using Kind = npu_config::ArchitectureKind;

std::string_view mode_name(LvContractionMode m) {
  switch (m) {
    case LvContractionMode::LvAdd:
      return "LvAdd";
    case LvContractionMode::LvAddSat:
      return "LvAddSat";
    case LvContractionMode::LvMax:
      return "LvMax";
    case LvContractionMode::LvMin:
      return "LvMin";
  }
  // Reached only by a value outside the four enumerators, so a bad mode still gives printable text
  // for the error messages below.
  return "?";
}

// Takes 64 bits so that the caller can add first and clamp afterwards: 2147483647 + 1 arrives as
// 2147483648 and leaves as 2147483647.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The float folds: both operands and the result pass the chip's
// canonicalisation; a NaN operand gives their sum; between zeros of both
// signs the minimum takes -0 and the maximum +0.
float fold_min(float acc, float x, Kind kind) {
  const float a = npu_alu::canonicalize_f32(acc, kind);
  const float b = npu_alu::canonicalize_f32(x, kind);
  float m = 0;
  // The NaN test has to come first. Every ordered comparison with a NaN is false, so a NaN would
  // otherwise reach the last branch, where a positive NaN in a and 1 in b would give 1 and lose
  // the NaN.
  if (std::isnan(a) || std::isnan(b)) {
    m = a + b;
  } else if (b < a) {
    m = b;
  } else if (a < b) {
    m = a;
  } else {
    // Here the operands compare equal, and only zeros can do so with different signs. With a = +0
    // and b = -0 this takes b, with a = -0 it takes a, so -0 wins in either order.
    m = std::signbit(a) ? a : b;
  }
  return npu_alu::canonicalize_f32(m, kind);
}
float fold_max(float acc, float x, Kind kind) {
  const float a = npu_alu::canonicalize_f32(acc, kind);
  const float b = npu_alu::canonicalize_f32(x, kind);
  float m = 0;
  if (std::isnan(a) || std::isnan(b)) {
    m = a + b;
  } else if (b > a) {
    m = b;
  } else if (a > b) {
    m = a;
  } else {
    // The mirror of the minimum: a = -0 gives way to b, and a = +0 is kept, so the result is -0
    // only when both operands are.
    m = std::signbit(a) ? b : a;
  }
  return npu_alu::canonicalize_f32(m, kind);
}
float fold_add(float acc, float x, Kind kind) {
  return npu_alu::canonicalize_f32(
      npu_alu::canonicalize_f32(acc, kind) + npu_alu::canonicalize_f32(x, kind), kind);
}

// Reads the masked buffer's words as T.
template <typename T>
std::vector<T> words_of(const Buffer& b) {
  // T must be four bytes wide, since both the count and the copy assume it. The division would
  // drop trailing bytes; execute has already refused an input that is not whole words.
  std::vector<T> out(b.len() / 4);
  std::memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

// Cuts `values` into `slices` runs, folds each from `identity` and writes
// it followed by `alignment` - 1 identities.
template <typename T, typename Fold>
Result<std::vector<T>> fold_slices(const std::vector<T>& values, std::uint64_t slices,
                                   std::uint64_t alignment, T identity, Fold fold) {
  // Must precede the modulo and the division below, which a zero slice count would make undefined.
  if (slices == 0) return fail("local reduce tree: zero slices");
  if (alignment == 0) return fail("local reduce tree: zero tail shape alignment");

  const std::uint64_t m = values.size();
  // The second test catches an empty input, because 0 % slices is 0 and would pass the first. Any
  // other multiple of slices is already at least slices.
  if (m % slices != 0 || m < slices) {
    return fail("local reduce tree: {} values do not split over {} slices", m, slices);
  }
  const std::uint64_t run = m / slices;
  // Filling with the identity up front means only the first element of each row needs writing. For
  // a maximum over {1, 2, 3, 4, 5, 6} with two slices and alignment 4, the rows become 3 and 6,
  // each followed by three identities.
  std::vector<T> out(slices * alignment, identity);
  for (std::uint64_t k = 0; k < slices; ++k) {
    T acc = identity;
    // Strictly left to right from the identity. The order matters for float and saturating
    // addition, which are not associative.
    for (std::uint64_t i = 0; i < run; ++i) acc = fold(acc, values[k * run + i]);
    out[k * alignment] = acc;
  }
  return out;
}

Result<std::vector<float>> reduce_f32(const LocalVectorReduceTree& tree, const Buffer& input,
                                      float identity) {
  const auto& config = npu_config::global_config();
  const Kind kind = config.architecture_kind();
  // The mask receives the same identity that seeds the fold, so a masked word leaves the result of
  // its slice to the valid ones. The two must stay the same value.
  const auto masked = TRY(tree.mask_invalid_f32(input, identity));
  std::vector<float> values = words_of<float>(masked);
  const std::uint64_t slices = config.num_slices;
  const std::uint64_t alignment = tree.input_shape.tail_shape_alignment();
  switch (tree.contraction_mode) {
    case LvContractionMode::LvAdd: {
      // First level: each access group through the vector engine's adder.
      const std::uint64_t g = config.ve_half_access_width();
      // g is a divisor in the reserve and the step of the loop, which would never advance on zero.
      if (g == 0) return fail("local reduce tree: zero access width");
      std::vector<float> groups;
      // Rounds up to count a short last group: 10 values with g = 4 reserve (10 + 3) / 4 = 3
      // entries.
      groups.reserve((values.size() + g - 1) / g);
      for (std::size_t at = 0; at < values.size(); at += g) {
        const std::size_t n = std::min<std::size_t>(g, values.size() - at);
        std::array<std::uint32_t, 4> lanes{};
        // Checked before the copy below, which would otherwise write past the four lanes.
        if (n > lanes.size()) {
          return fail("local reduce tree: access group of {} values for an adder of four", n);
        }
        const std::vector<float> group =
            canonicalized_group_values(std::span<const float>(values.data() + at, n));
        for (std::size_t i = 0; i < n; ++i) lanes[i] = std::bit_cast<std::uint32_t>(group[i]);
        // Only the n filled lanes are passed, as raw bit patterns, while g stays the full width
        // even for a short last group. The first element returned is the group's sum.
        const auto sums =
            TRY(npu_alu::ve_fp_max_exponent(std::span<const std::uint32_t>(lanes.data(), n), g));
        groups.push_back(std::bit_cast<float>(sums[0]));
      }
      // The second level splits the group sums, not the words, so it is their number that must
      // divide by the slices: 32 words with g = 4 give 8 sums, or 4 for each of two slices.
      return fold_slices<float>(groups, slices, alignment, identity,
                                [&](float a, float x) { return fold_add(a, x, kind); });
    }
    case LvContractionMode::LvMax:
      return fold_slices<float>(values, slices, alignment, identity,
                                [&](float a, float x) { return fold_max(a, x, kind); });
    case LvContractionMode::LvMin:
      return fold_slices<float>(values, slices, alignment, identity,
                                [&](float a, float x) { return fold_min(a, x, kind); });
    // execute turns this pairing away beforehand; the break leads to the error below for any other
    // caller.
    case LvContractionMode::LvAddSat:
      break;
  }
  return fail("local reduce tree: no float fold for {}", mode_name(tree.contraction_mode));
}

Result<std::vector<std::int32_t>> reduce_i32(const LocalVectorReduceTree& tree, const Buffer& input,
                                             std::int32_t identity) {
  const auto& config = npu_config::global_config();
  const auto masked = TRY(tree.mask_invalid_i32(input, identity));
  std::vector<std::int32_t> values = words_of<std::int32_t>(masked);
  const std::uint64_t slices = config.num_slices;
  const std::uint64_t alignment = tree.input_shape.tail_shape_alignment();
  switch (tree.contraction_mode) {
    case LvContractionMode::LvAddSat: {
      // First level: each access group summed in 64 bits, clamped once.
      const std::uint64_t g = config.ve_half_access_width();
      if (g == 0) return fail("local reduce tree: zero access width");
      std::vector<std::int32_t> groups;
      groups.reserve((values.size() + g - 1) / g);
      for (std::size_t at = 0; at < values.size(); at += g) {
        // Clamping only after the whole group lets an overflow inside it cancel out: 2147483647,
        // 1, -1 gives 2147483647, where clamping at each step would give 2147483646.
        std::int64_t sum = 0;
        for (std::size_t i = at; i < std::min<std::size_t>(at + g, values.size()); ++i)
          sum += values[i];
        groups.push_back(saturate(sum));
      }
      // Between groups the clamp applies at every step, so group sums 2147483647, 5, -5 end at
      // 2147483642. Widening a before the addition keeps it from overflowing in 32 bits.
      return fold_slices<std::int32_t>(
          groups, slices, alignment, identity,
          [](std::int32_t a, std::int32_t x) { return saturate(std::int64_t{a} + x); });
    }
    case LvContractionMode::LvMax:
      return fold_slices<std::int32_t>(
          values, slices, alignment, identity,
          [](std::int32_t a, std::int32_t x) { return std::max(a, x); });
    case LvContractionMode::LvMin:
      return fold_slices<std::int32_t>(
          values, slices, alignment, identity,
          [](std::int32_t a, std::int32_t x) { return std::min(a, x); });
    case LvContractionMode::LvAdd:
      break;
  }
  return fail("local reduce tree: no integer fold for {}", mode_name(tree.contraction_mode));
}

}  // namespace

Result<npu_ir_common::Tensor> LocalVectorReduceTree::execute(const Buffer& input) const {
  return guard_stops([&]() -> Result<npu_ir_common::Tensor> {
    using npu_ir_common::ElementKind;
    const ElementKind kind = element_type.kind();
    const LvContractionMode m = contraction_mode;
    // Plain addition exists only for floats and saturating addition only for integers; maximum and
    // minimum serve both. The two flags need different element kinds, so they are never both true.
    const bool float_path = kind == ElementKind::Float32 && m != LvContractionMode::LvAddSat;
    const bool int_path = kind == ElementKind::Int32 && m != LvContractionMode::LvAdd;
    if (!float_path && !int_path) {
      return fail("unsupported contraction {} for element type {}", mode_name(m), element_type);
    }
    if (input.len() % 4 != 0) {
      return fail("local reduce tree: input of {} bytes is no whole number of words", input.len());
    }
    // Each slice's aligned tail row comes from at least as many input words.
    std::uint64_t total = 0;
    const std::uint64_t slices = npu_config::global_config().num_slices;
    // The product is compared only if it did not overflow, and it bounds the output that
    // fold_slices allocates. Four slices aligned to 8 need 32 words, or 128 bytes of input. A zero
    // alignment passes here and is refused in fold_slices.
    if (__builtin_mul_overflow(slices, input_shape.tail_shape_alignment(), &total) ||
        total > input.len() / 4) {
      return fail("local reduce tree: {} slices aligned to {} need more than the input's {} words",
                  slices, input_shape.tail_shape_alignment(), input.len() / 4);
    }
    Buffer out;
    if (float_path) {
      constexpr float kInf = std::numeric_limits<float>::infinity();
      // The identity also shows in the output: it pads every row, and a maximum over a slice with
      // nothing but masked words yields minus infinity.
      const float identity = m == LvContractionMode::LvAdd   ? 0.0f
                             : m == LvContractionMode::LvMax ? -kInf
                                                             : kInf;
      out = Buffer::from_vec(TRY(reduce_f32(*this, input, identity)));
    } else {
      // Integers have no infinities, so the ends of the 32-bit range stand in: the smallest value
      // can never beat another in a maximum, nor the largest in a minimum.
      const std::int32_t identity = m == LvContractionMode::LvAddSat ? 0
                                    : m == LvContractionMode::LvMax
                                        ? std::numeric_limits<std::int32_t>::min()
                                        : std::numeric_limits<std::int32_t>::max();
      out = Buffer::from_vec(TRY(reduce_i32(*this, input, identity)));
    }
    return npu_ir_common::Tensor::create(output_shape(), element_type, std::move(out));
  });
}

}  // namespace npu_ir::tu_ops::corvanta
