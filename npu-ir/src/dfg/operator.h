// `Operator`: one operator of a graph level or execution, its name and its
// kind with parameters (`OperatorOption`).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/operator_name.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

struct Operator {
  // A path of segments separated by "/".
  OperatorName name;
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

NPU_CODEC_DECLARE(npu_ir::OperatorName);
NPU_CODEC_DECLARE(npu_ir::Operator);

namespace npu_ir::codec {

// Reads an operator as its codec does (a level of nesting, the name, the
// option) and hands the parts to `make(std::string_view name,
// OperatorOption&& option)`, which builds the operator where it is to live
// and returns a DecodeResult: an operator holds its name and a small record
// in its own bytes, so each move of one copies them.
template <typename Make>
auto read_operator_parts(Reader& r, Make make)
    -> decltype(make(std::string_view(), std::declval<OperatorOption&&>())) {
  TRY(r.enter());
  Nested nested(r);
  const auto name = r.read_string_view();
  if (!name) return std::unexpected(name.error());
  auto option = read<OperatorOption>(r);
  if (!option) return std::unexpected(std::move(option).error());
  return make(*name, std::move(*option));
}

// Reads an operator as read_operator_parts does into the operator that
// `place(std::string_view name)` makes where it is to live, with the name and
// an option without a kind, returning a reference to it: the option is read
// in that place (read_operator_option), not moved in from a decoded result.
// After a failure the placed operator holds no kind or a partly read record.
template <typename Place>
DecodeResult<void> read_operator_in_place(Reader& r, Place place) {
  if (!r.try_enter()) [[unlikely]]
    return r.enter();
  Nested nested(r);
  const auto name = r.read_string_view();
  if (!name) return std::unexpected(name.error());
  Operator& op = place(*name);
  return read_operator_option(r, op.option);
}

}  // namespace npu_ir::codec

template <>
struct fmt::formatter<npu_ir::Operator> : fmt::formatter<std::string_view> {
  auto format(const npu_ir::Operator& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_ir::to_string(v), ctx);
  }
};
