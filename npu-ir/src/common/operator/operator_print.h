// Printed forms of operators: the debug form of an `OperatorOption` and of
// each kind record (every field in declaration order), the summary form (the
// kind name and its parameters, without tensor indices; the display form of
// `OperatorOption`) and the display form of a named operator.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/common/operator/operator_params.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

// `Conv2d { input: TensorIndex(0), ... }`; the alternate form puts each field
// on its own indented line.
void debug_fmt(npu_utils::Formatter& f, const OperatorOption& option);

// The summary form, e.g. "Softmax\nbeta: 1\naxis: 3".
void write_summary(std::string& out, const OperatorOption& option);
std::string summary(const OperatorOption& option);

// The display form of an operator: the summary of its option, a line feed,
// then "name: " and the first segment of the "/"-separated name, and each
// further segment as "  /segment", every line ended by a line feed.
void write_operator_display(std::string& out, std::string_view name, const OperatorOption& option);
std::string operator_display(std::string_view name, const OperatorOption& option);

// The debug forms of the operator parameter types, e.g. "(0, 3)" for a
// PadPair and "Custom { snoop_bitmap: TensorIndex(7) }".
template <typename T>
concept OperatorParamType =
    std::is_same_v<T, PadPair> || std::is_same_v<T, BroadcastType> ||
    std::is_same_v<T, BroadcastMode> || std::is_same_v<T, DepthSpaceMode> ||
    std::is_same_v<T, CoordinateTransformationMode> || std::is_same_v<T, ResizeMode> ||
    std::is_same_v<T, NearestMode> || std::is_same_v<T, ScatterReduction> ||
    std::is_same_v<T, LayoutConversionType> || std::is_same_v<T, TrfMode> ||
    std::is_same_v<T, ActivationFunction>;

template <OperatorParamType T>
void debug_fmt(npu_utils::Formatter& f, const T& value) {
  codec::Codec<T>::debug(f, value);
}

}  // namespace npu_ir

namespace npu_ir::op {

// The debug form of one kind record, as it reads inside its OperatorOption.
template <OperatorKindRecord K>
void debug_fmt(npu_utils::Formatter& f, const K& record) {
  codec::Codec<K>::debug(f, record);
}

}  // namespace npu_ir::op

// Display form of an OperatorOption: its summary form.
template <>
struct fmt::formatter<npu_ir::OperatorOption> : fmt::formatter<std::string_view> {
  auto format(const npu_ir::OperatorOption& option, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir::summary(option), ctx);
  }
};
