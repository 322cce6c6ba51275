// `Operator`: one operator of a graph level or execution, its name and its
// kind with parameters (`OperatorOption`).
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

struct Operator {
  // A path of segments separated by "/".
  std::string name;
  OperatorOption option;
};

// Field by field, floats as numbers.
bool operator==(const Operator& a, const Operator& b);

// `Operator { name: "..", option: .. }`, the option in its own debug form.
void debug_fmt(npu_utils::Formatter& f, const Operator& v);

// The display form: the option's summary, a line feed, then "name: " and
// the first "/"-separated segment of the name, and each further segment as
// "  /segment", every line ended by a line feed.
std::string to_string(const Operator& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::Operator);

template <>
struct fmt::formatter<npu_ir::Operator> : fmt::formatter<std::string_view> {
  auto format(const npu_ir::Operator& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir::to_string(v), ctx);
  }
};
