// Pieces of the operator summary forms shared by the operator families
// (kinds/*.cpp): how each field value reads inside a summary line, and the
// bodies that several kinds share. Included by those files only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/common/operator/operator_params.h"
#include "npu-ir/src/common/operator/operator_print.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::op::print {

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

// The shared body of the pooling kinds.
template <typename K>
void pool(std::string& out, std::string_view name, const K& k) {
  out += fmt::format("{}\n{}\nstride: {}\nkernel: {}\nclipping: {}\ndilation: {}", name,
                     npu_utils::debug(k.padding), display(k.stride), display(k.kernel),
                     display(k.clipping), display(k.dilation));
}

// The element-wise low-level kinds with three original shapes.
template <typename K>
void binary_shapes(std::string& out, std::string_view name, const K& k) {
  out +=
      fmt::format("{}\noriginal_lhs_shape: {}\noriginal_rhs_shape: {}\noriginal_output_shape: {}",
                  name, display(k.original_lhs_shape), display(k.original_rhs_shape),
                  display(k.original_output_shape));
}

// The low-level convolutions.
template <typename K>
void low_level_conv(std::string& out, std::string_view name, const K& k) {
  out += fmt::format(
      "{}\nhorizontal_padding: {}\nstride: {}, dilation: {}\noriginal_input_shape: {}\n"
      "original_filter_shape: {}\noriginal_bias_shape: {}\noriginal_output_shape: {}\n"
      "clipping: {}",
      name, pair(k.horizontal_padding), display(k.stride), display(k.dilation),
      display(k.original_input_shape), display(k.original_filter_shape),
      display(k.original_bias_shape), display(k.original_output_shape), display(k.clipping));
}

// The transposes with input and output slices.
template <typename K>
void transpose(std::string& out, std::string_view name, const K& k) {
  out += fmt::format("{}\ninput_slice: {}\noutput_slice: {}", name, list(k.input_slice),
                     list(k.output_slice));
}

// The kinds over the exponentials of a softmax.
template <typename K>
void exps(std::string& out, std::string_view name, const K& k) {
  out += fmt::format("{}\nbeta: {},\ntarget_axis_indices: {}", name, npu_utils::display_f32(k.beta),
                     list(k.target_axis_indices));
}

// "[(a, b), (c, d)]".
inline std::string pad_list(const std::vector<PadPair>& pads) {
  std::string out = "[";
  for (std::size_t i = 0; i < pads.size(); ++i) {
    if (i > 0) out += ", ";
    out += pair(pads[i]);
  }
  out += "]";
  return out;
}

}  // namespace npu_ir::op::print
