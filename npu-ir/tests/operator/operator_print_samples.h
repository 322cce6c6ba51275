// Test support for the operator printed-form and input-list tests: a
// default-valued option of any kind number.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "npu-ir/src/common/operator/operator_option.h"

namespace npu_ir::testing {

// The option of kind `kind` (below kOperatorKindCount) with default fields.
inline OperatorOption default_option(std::uint32_t kind) {
  static constexpr auto makers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<OperatorOption (*)(), sizeof...(I)>{
        +[] { return OperatorOption(std::in_place_index<I>); }...};
  }
  (std::make_index_sequence<kOperatorKindCount>{});
  return makers.at(kind)();
}

}  // namespace npu_ir::testing
