// The second-generation fetch stage's element conversions: the eight kinds a
// fetch can convert its elements by (integer widening with zero points per
// block, float widening and narrowing), and the choice of kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/element_type.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops::corvanta {

enum class FetchConversionKind : std::uint8_t {
  kDoubleInt4ToInt32 = 1,
  kInt8ToInt32 = 2,
  kInt16ToInt32 = 3,
  kFloat8e4m3ToFloat32 = 4,
  kFloat8e5m2ToFloat32 = 5,
  kBfloat16ToFloat32 = 6,
  kFloat16ToFloat32 = 7,
  kFloat32ToBfloat16 = 8,
};

// The kind that converts `input` elements into `output` elements (their
// parameters aside); nothing for any other pair, equal kinds included.
std::optional<FetchConversionKind> fetch_conversion_kind(const npu_ir_common::ElementType& input,
                                                         const npu_ir_common::ElementType& output);

// Converts the little-endian input elements in `input` (bytes) into output
// elements (bytes). The integer kinds subtract zero point ((i / B') mod 2)
// from value i, B' = `block_length` (twice that for DoubleInt4, whose bytes
// each give two values, the low half first), wrapping in 32 bits. Fails on a
// zero block length, on too few zero points and on a partial element.
[[nodiscard]] npu_utils::Result<std::vector<std::byte>> convert_fetched_elements(
    FetchConversionKind kind, std::span<const std::byte> input,
    std::span<const std::int32_t> zero_points, std::uint64_t block_length);

}  // namespace npu_ir::tu_ops::corvanta
