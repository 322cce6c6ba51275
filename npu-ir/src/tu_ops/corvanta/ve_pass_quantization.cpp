// Codecs of `OptionQuantizationParameters` and its filter element types.
#include "npu-ir/src/tu_ops/corvanta/ve_pass_quantization.h"

#include <array>
#include <string_view>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/vector_ops/unit_payload.h"

namespace cv = npu_ir::tu_ops::corvanta;

namespace npu_ir::codec {

// The layouts come before the codec macros at the end because an explicit specialization must be
// declared before any use that would instantiate the template.
NPU_UNIT_PAYLOAD(cv::option_element_types::None);
template <>
struct Layout<cv::option_element_types::Some> {
  static constexpr std::string_view name = "Some";
  // Pairs the written name with a member pointer, so renaming the member leaves the name in the
  // string as it was.
  static constexpr auto fields =
      std::tuple{field("element_type", &cv::option_element_types::Some::element_type)};
};
template <>
struct Layout<cv::OptionElementTypes> {
  static constexpr std::string_view name = "OptionElementTypes";
  // `None` is a unit variant and carries no fields; `Some` takes its fields from the layout above.
  static constexpr std::array variants = {unit_variant("None"), struct_variant("Some")};
};

NPU_UNIT_PAYLOAD(cv::option_quantization_parameters::None);
template <>
struct Layout<cv::option_quantization_parameters::Some> {
  using S = cv::option_quantization_parameters::Some;
  static constexpr std::string_view name = "Some";
  // The three types stand together: there is no layout here for a partly filled `Some`.
  static constexpr auto fields = std::tuple{field("input_element_type", &S::input_element_type),
                                            field("filter_element_type", &S::filter_element_type),
                                            field("output_element_type", &S::output_element_type)};
};
template <>
struct Layout<cv::OptionQuantizationParameters> {
  static constexpr std::string_view name = "OptionQuantizationParameters";
  static constexpr std::array variants = {unit_variant("None"), struct_variant("Some")};
};

}  // namespace npu_ir::codec

// This record gets its codec from a single macro, while the quantization record names its read,
// debug and equal functions one by one.
NPU_CODEC_DEFINE(cv::OptionElementTypes)
NPU_CODEC_CHECK_MIN_SIZE(cv::OptionQuantizationParameters)
NPU_CODEC_DEFINE_READ_BY(cv::read_option_quantization_parameters, cv::OptionQuantizationParameters)
NPU_CODEC_DEFINE_DEBUG_BY(::npu_ir::codec::LayoutCodec<cv::OptionQuantizationParameters>::debug,
                          cv::OptionQuantizationParameters)
NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::LayoutCodec<cv::OptionQuantizationParameters>::equal,
                          cv::OptionQuantizationParameters)

npu_ir::codec::DecodeResult<cv::OptionQuantizationParameters>
cv::read_option_quantization_parameters(codec::Reader& r) {
  // Named as the reader in the macro above, this function decodes by the layout tables and returns
  // any decoding failure to its caller.
  return codec::LayoutCodec<OptionQuantizationParameters>::read(r);
}

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::corvanta {
NPU_COPIES_DEFINE(OptionElementTypes)
NPU_COPIES_DEFINE(OptionQuantizationParameters)
}  // namespace npu_ir::tu_ops::corvanta
