// Wire codecs of element types and their quantisation parameters.
#include <cstdint>
#include <string_view>
#include <utility>

#include "npu-ir/src/common/wire/wire_define.h"
#include "npu-utils/src/invariant.h"

namespace common = npu_ir_common;

namespace npu_ir::codec {

template <>
struct Layout<common::QuantizationParameter> {
  static constexpr std::string_view name = "QuantizationParameter";
  static constexpr auto fields = std::tuple{field("min", &common::QuantizationParameter::min),
                                            field("max", &common::QuantizationParameter::max)};
};

template <>
struct Layout<common::QuantizationInfo> {
  using Q = common::QuantizationInfo;
  static constexpr std::string_view name = "QuantizationInfo";
  static constexpr auto fields = std::tuple{
      field("quantization_parameters", &Q::quantization_parameters), field("axes", &Q::axes)};
};

}  // namespace npu_ir::codec

NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::QuantizationParameter)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::QuantizationInfo)

// ElementType: the kind index (0 Float32 ... 14 Float64), then the
// quantisation information for the quantised kinds only. Parameters are
// taken as they are: a per-tensor type with other than one parameter, or
// axes beyond a tensor's rank, are refused by the queries that use them.
npu_ir::codec::DecodeResult<common::ElementType> npu_ir::codec::Codec<common::ElementType>::read(
    Reader& r) {
  const std::uint32_t index = TRY(r.read_variant_index(common::kElementKindCount));
  const auto kind = common::element_kind_from_index(index);
  NPU_ENSURE(kind.has_value(), "element kinds are numbered without gaps");
  if (!common::is_quantized_kind(*kind)) return common::ElementType(*kind);
  return common::ElementType(*kind, TRY(codec::read<common::QuantizationInfo>(r)));
}
void npu_ir::codec::Codec<common::ElementType>::write(Writer& w, const common::ElementType& v) {
  w.put_variant_index(static_cast<std::uint32_t>(v.variant_index()));
  if (const auto& info = v.quantization_info()) codec::write(w, *info);
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::ElementType)
