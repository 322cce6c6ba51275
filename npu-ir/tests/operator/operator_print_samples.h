// Test support for the operator printed-form and input-list tests: an
// option of any kind number with zero-valued fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/reader.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::testing {

// The option of kind `kind` (below kOperatorKindCount) whose fields all read
// as zero: zero numbers, empty lists and texts, absent optionals, the first
// variant of every enumeration. Read from zero bytes rather than built, so
// that the tests do not instantiate the 139 alternatives' constructors.
inline OperatorOption default_option(std::uint32_t kind) {
  static const std::vector<std::uint8_t> zeros(4096, 0);
  codec::Reader reader(zeros);
  auto option = decode_operator_kind_fields(kind, reader, operator_kind_field_count(kind));
  if (!option) npu_utils::invariant_failed("zero fields of kind " + std::to_string(kind));
  return std::move(*option);
}

// The tensor of index `v`: short, as the tests write many of them.
inline npu_ir_common::TensorIndex t(std::uint64_t v) {
  return npu_ir_common::TensorIndex{v};
}

}  // namespace npu_ir::testing
