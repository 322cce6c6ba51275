// `OptionQuantizationParameters`: the element types of the operands and the
// result of a second-generation vector-engine stage when it computes on
// quantised values. Both options here use a 4-byte index, not a tag byte.
#pragma once

#include <variant>
#include <vector>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::corvanta {

namespace option_element_types {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Some {
  std::vector<npu_ir_common::ElementType> element_type;
  friend bool operator==(const Some&, const Some&) = default;
};
}  // namespace option_element_types

// `None` or `Some { element_type }`: the filter element types.
struct OptionElementTypes : std::variant<option_element_types::None, option_element_types::Some> {
  NPU_COPIES_OUT_OF_LINE(OptionElementTypes);
  using variant::variant;
  using None = option_element_types::None;
  using Some = option_element_types::Some;
  friend bool operator==(const OptionElementTypes&, const OptionElementTypes&) = default;
};

namespace option_quantization_parameters {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Some {
  npu_ir_common::ElementType input_element_type = npu_ir_common::ElementType::float32();
  OptionElementTypes filter_element_type;
  npu_ir_common::ElementType output_element_type = npu_ir_common::ElementType::float32();
  friend bool operator==(const Some&, const Some&) = default;
};
}  // namespace option_quantization_parameters

struct OptionQuantizationParameters
    : std::variant<option_quantization_parameters::None, option_quantization_parameters::Some> {
  NPU_COPIES_OUT_OF_LINE(OptionQuantizationParameters);
  using variant::variant;
  using None = option_quantization_parameters::None;
  using Some = option_quantization_parameters::Some;
  // The parameters, if any.
  const Some* get() const { return std::get_if<Some>(static_cast<const variant*>(this)); }
  friend bool operator==(const OptionQuantizationParameters&,
                         const OptionQuantizationParameters&) = default;
};

// Reads the `quantization_parameters` field of a `VectorEngine` stage.
[[nodiscard]] codec::DecodeResult<OptionQuantizationParameters> read_option_quantization_parameters(
    codec::Reader& r);

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionElementTypes);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionQuantizationParameters);
