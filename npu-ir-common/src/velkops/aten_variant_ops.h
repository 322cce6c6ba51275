// The table of functions of one ATen variant (how its record is copied,
// compared, printed and which tensors its fields name), and the variant
// tables of the ATen families. Included by the family files and by the code
// that dispatches over every variant.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/velkops/aten_operator.h"

namespace npu_ir_common::aten {

using TensorRefs = std::vector<std::reference_wrapper<const TensorIndex>>;

// Every function takes the variant's own record (as `const void*`).
struct AtenVariantOps {
  std::uint32_t index;
  std::string_view name;
  void* (*copy)(const void* record);
  void (*destroy)(void* record) noexcept;
  bool (*equal)(const void* a, const void* b);
  void (*debug)(npu_utils::Formatter& f, const void* record);
  void (*tensor_inputs)(const void* record, TensorRefs& out);
};

// The variants of each family, each family in its own file under aten/.
std::span<const AtenVariantOps> arithmetic_variants();
std::span<const AtenVariantOps> activation_variants();
std::span<const AtenVariantOps> comparison_variants();
std::span<const AtenVariantOps> reduction_variants();
std::span<const AtenVariantOps> neural_network_variants();
std::span<const AtenVariantOps> creation_variants();
std::span<const AtenVariantOps> shape_and_index_variants();

}  // namespace npu_ir_common::aten
