// `Operator`: one operator of a graph level or execution, its name and its
// kind with parameters (`OperatorOption`).
#pragma once

#include <string>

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

// `Operator { name: "..", option: .. }`.
void debug_fmt(npu_utils::Formatter& f, const Operator& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::Operator);
