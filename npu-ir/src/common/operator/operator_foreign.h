// The nested records that operator kinds hold and that other parts of the IR
// own (vector-engine pass programs, tensor-unit commands, ATen and primitive
// operators, nested graphs). Operator headers name them here only, so that
// they stay light; the kinds hold them in boxes.
#pragma once

#include <cstddef>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir {
struct OperatorOption;
}  // namespace npu_ir

namespace npu_ir::op::pending {
// Stand-in for a nested record whose own header is not part of the build
// yet: holds nothing and never decodes.
template <int Id>
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
}  // namespace npu_ir::op::pending

template <int Id>
struct npu_ir::codec::Codec<npu_ir::op::pending::Pending<Id>> {
  static constexpr std::size_t min_size = 1;
  static DecodeResult<npu_ir::op::pending::Pending<Id>> read(Reader&) {
    return std::unexpected(DecodeError::invalid_value(0, "a nested record this build reads"));
  }
  static void write(Writer&, const npu_ir::op::pending::Pending<Id>&) {}
  static void debug(npu_utils::Formatter& f, const npu_ir::op::pending::Pending<Id>&) {
    f.write("Pending");
  }
  static bool equal(const npu_ir::op::pending::Pending<Id>&,
                    const npu_ir::op::pending::Pending<Id>&) {
    return true;
  }
};

namespace npu_ir::op {

// Vector-engine pass program and its pass numbers.
using PassOps = pending::Pending<0>;
using PassId = pending::Pending<1>;
// Tensor-unit records of the second generation, the first generation's
// command, and the generation-independent virtual tensor unit.
using TensorUnit = pending::Pending<2>;
using TamrelTuCommand = pending::Pending<3>;
using CorvantaTuCommand = pending::Pending<4>;
using TuContraction = pending::Pending<5>;
using VirtualTensorUnitRecord = pending::Pending<6>;
// The graph record nested in the `SubGraph` kind.
using SubGraphRecord = pending::Pending<7>;
using AtenOperator = pending::Pending<8>;
using PrimitiveOperator = pending::Pending<9>;

}  // namespace npu_ir::op
