// Pieces of the operator summary forms shared by the per-range printers
// (operator_print_summary_*.cpp): how each field value reads inside a
// summary line. Included by those files only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/common/operator/operator_print.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::op::print {

// The kind record of kind I inside an option that holds kind I.
template <std::size_t I>
const auto& kind(const OperatorOption& option) {
  return std::get<I>(option.as_variant());
}

// "[a, b]" from the items' debug forms, texts quoted.
template <typename T>
std::string list(const std::vector<T>& items) {
  return codec::debug_string(items);
}

// "(first, second)".
inline std::string pair(std::uint64_t first, std::uint64_t second) {
  return fmt::format("({}, {})", first, second);
}
inline std::string pair(const PadPair& p) {
  return pair(p.first, p.second);
}
inline std::string pair(const std::tuple<std::uint64_t, std::uint64_t>& p) {
  return pair(std::get<0>(p), std::get<1>(p));
}

// The debug form of any value with a codec.
template <typename T>
std::string debug(const T& value) {
  return codec::debug_string(value);
}

// "true" or "false".
inline std::string_view boolean(bool v) {
  return v ? "true" : "false";
}

// "CRD" or "DCR".
std::string_view depth_space(DepthSpaceMode mode);
// One letter per item: B for Broadcast, D for Directcast.
std::string letters(const std::vector<BroadcastMode>& modes);
// "(H: 1, W: 1)", "(Min: -inf, Max: inf)".
std::string display(const HeightWidth& hw);
std::string display(const Clipping& c);
// The shapes' and axis positions' display forms.
std::string display(const LabeledShape& s);
std::string display(const TaggedShape& s);
std::string display(AxisIndex i);
std::string display(const AxisTag& t);
std::string display(const AxisOperations& ops);

// The summary printers of each kind range; each writes the kinds of its range
// (below kOperatorKindCount) and returns false for a kind outside it.
bool write_summary_000_048(std::string& out, const OperatorOption& option);
bool write_summary_049_099(std::string& out, const OperatorOption& option);
bool write_summary_100_138(std::string& out, const OperatorOption& option);

}  // namespace npu_ir::op::print
