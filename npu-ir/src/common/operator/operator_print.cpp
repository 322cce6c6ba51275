// Debug form of OperatorOption, the summary form through each kind's table,
// the display form of a named operator, and the value forms the
// summary lines share.
#include "npu-ir/src/common/operator/operator_print.h"

#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/common/operator/kind_ops.h"
#include "npu-ir/src/common/operator/operator_print_detail.h"

namespace npu_ir {

void debug_fmt(npu_utils::Formatter& f, const OperatorOption& option) {
  codec::Codec<OperatorOption>::debug(f, option);
}

void write_summary(std::string& out, const OperatorOption& option) {
  const op::KindOps& ops = option.ops();
  ops.summary(out, ops.name, option.record());
}

std::string summary(const OperatorOption& option) {
  std::string out;
  write_summary(out, option);
  return out;
}

void write_operator_display(std::string& out, std::string_view name, const OperatorOption& option) {
  write_summary(out, option);
  out += '\n';
  // Every "/" starts a new segment, so empty segments (an empty name, "a//b",
  // a leading or trailing "/") print as lines of their own.
  bool first = true;
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = name.find('/', begin);
    const std::string_view segment = name.substr(
        begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    out += first ? "name: " : "  /";
    out += segment;
    out += '\n';
    first = false;
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
}

std::string operator_display(std::string_view name, const OperatorOption& option) {
  std::string out;
  write_operator_display(out, name, option);
  return out;
}

}  // namespace npu_ir

namespace npu_ir::op::print {

std::string_view depth_space(DepthSpaceMode mode) {
  return mode == DepthSpaceMode::ColumnRowDepth ? "CRD" : "DCR";
}

std::string letters(const std::vector<BroadcastMode>& modes) {
  std::string out;
  out.reserve(modes.size());
  for (BroadcastMode m : modes) out += m == BroadcastMode::Broadcast ? 'B' : 'D';
  return out;
}

std::string display(const HeightWidth& hw) {
  return npu_ir_common::to_string(hw);
}
std::string display(const Clipping& c) {
  return npu_ir_common::to_string(c);
}
std::string display(const LabeledShape& s) {
  return npu_ir_common::to_string(s);
}
std::string display(const TaggedShape& s) {
  return npu_ir_common::to_string(s);
}
std::string display(AxisIndex i) {
  return fmt::format("{}", i.value());
}
std::string display(const AxisTag& t) {
  return npu_ir_common::to_string(t);
}
std::string display(const AxisOperations& ops) {
  return npu_ir_common::to_string(ops);
}

}  // namespace npu_ir::op::print
