// Quantisation, table-lookup and cast kinds: one record per kind (its fields in declaration order,
// which is also their order on the wire and in printed forms) and its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 12.
struct Quantize {
  static constexpr std::uint32_t kKind = 12;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 13.
struct Dequantize {
  static constexpr std::uint32_t kKind = 13;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 14.
struct Requantize {
  static constexpr std::uint32_t kKind = 14;
  TensorIndex input{};
  TensorIndex output{};
  Clipping clipping{};
};

// Kind 15.
struct LowLevelRequantize {
  static constexpr std::uint32_t kKind = 15;
  TensorIndex input{};
  TensorIndex output{};
  Clipping clipping{};
};

// Kind 38.
struct TableLookup {
  static constexpr std::uint32_t kKind = 38;
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex output{};
};

// Kind 39.
struct LowLevelTableLookup {
  static constexpr std::uint32_t kKind = 39;
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex output{};
  std::optional<std::uint64_t> table_duplications{};
};

// Kind 41.
struct LowerTable {
  static constexpr std::uint32_t kKind = 41;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 51.
struct Retype {
  static constexpr std::uint32_t kKind = 51;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 52.
struct LowLevelRetype {
  static constexpr std::uint32_t kKind = 52;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 86.
struct Cast {
  static constexpr std::uint32_t kKind = 86;
  TensorIndex input{};
  TensorIndex output{};
};

}  // namespace npu_ir::op

NPU_CODEC_DECLARE(npu_ir::op::Quantize);
NPU_CODEC_DECLARE(npu_ir::op::Dequantize);
NPU_CODEC_DECLARE(npu_ir::op::Requantize);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelRequantize);
NPU_CODEC_DECLARE(npu_ir::op::TableLookup);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTableLookup);
NPU_CODEC_DECLARE(npu_ir::op::LowerTable);
NPU_CODEC_DECLARE(npu_ir::op::Retype);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelRetype);
NPU_CODEC_DECLARE(npu_ir::op::Cast);
