// Tensor-unit program kinds (low-level unit programs, the contraction and
// the virtual unit): codecs, summary forms, tensor lists and their kind table.

#include "npu-ir/src/common/operator/kinds/device_command.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-ir/src/tu_ops/tamrel/command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-ir/src/tu_ops/virtual_tu/virtual_tensor_unit.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_ir::codec {
// inner holds the unit program and is encoded last. It is part of the record only; the kind table
// below reports inputs and output but does not pass inner to the tensor lists.
template <>
struct Layout<op::LowLevelTuOps> {
  static constexpr std::string_view name = "LowLevelTuOps";
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelTuOps::inputs),
                                            field("output", &op::LowLevelTuOps::output),
                                            field("inner", &op::LowLevelTuOps::inner)};
};

// The tensor fields come first, with bias_opt between filter and output, and inner, tail_padding
// and slidings follow. The tuple order is the order in which the fields are listed to the codec,
// so a new field's position matters.
template <>
struct Layout<op::LowLevelTuContraction> {
  static constexpr std::string_view name = "LowLevelTuContraction";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTuContraction::input),
                 field("filter", &op::LowLevelTuContraction::filter),
                 field("bias_opt", &op::LowLevelTuContraction::bias_opt),
                 field("output", &op::LowLevelTuContraction::output),
                 field("inner", &op::LowLevelTuContraction::inner),
                 field("tail_padding", &op::LowLevelTuContraction::tail_padding),
                 field("slidings", &op::LowLevelTuContraction::slidings)};
};

// inputs is listed here although the kind table reports none of them, so the list still belongs to
// the encoded record.
template <>
struct Layout<op::VirtualTensorUnit> {
  static constexpr std::string_view name = "VirtualTensorUnit";
  static constexpr auto fields = std::tuple{field("inputs", &op::VirtualTensorUnit::inputs),
                                            field("output", &op::VirtualTensorUnit::output),
                                            field("inner", &op::VirtualTensorUnit::inner)};
};

}  // namespace npu_ir::codec

// These lines follow the Layout specializations, which have to be declared before anything
// instantiates Layout for the three types.
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTuOps)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTuContraction)

NPU_CODEC_DEFINE(npu_ir::op::VirtualTensorUnit)

npu_ir::op::LowLevelTuOps::LowLevelTuOps() = default;
// Defaulted outside the class, so the member-by-member code is generated in this source file,
// where the tu_ops headers are included. This also makes the special members user-provided, so the
// type is not trivially copyable.
npu_ir::op::LowLevelTuOps::LowLevelTuOps(const LowLevelTuOps&) = default;
npu_ir::op::LowLevelTuOps::LowLevelTuOps(LowLevelTuOps&&) noexcept = default;
npu_ir::op::LowLevelTuOps& npu_ir::op::LowLevelTuOps::operator=(const LowLevelTuOps&) = default;
npu_ir::op::LowLevelTuOps& npu_ir::op::LowLevelTuOps::operator=(LowLevelTuOps&&) noexcept = default;
// Destroying the members needs their complete types at this point, so the headers that define them
// must stay included.
npu_ir::op::LowLevelTuOps::~LowLevelTuOps() = default;

npu_ir::op::LowLevelTuContraction::LowLevelTuContraction() = default;
npu_ir::op::LowLevelTuContraction::LowLevelTuContraction(const LowLevelTuContraction&) = default;
// With noexcept a growing std::vector moves the record instead of copying it; a member move that
// threw would end in std::terminate.
npu_ir::op::LowLevelTuContraction::LowLevelTuContraction(LowLevelTuContraction&&) noexcept =
    default;
// Assigns member by member, so if copying one member throws, the members before it already hold
// their new values.
npu_ir::op::LowLevelTuContraction& npu_ir::op::LowLevelTuContraction::operator=(
    const LowLevelTuContraction&) = default;
npu_ir::op::LowLevelTuContraction& npu_ir::op::LowLevelTuContraction::operator=(
    LowLevelTuContraction&&) noexcept = default;
npu_ir::op::LowLevelTuContraction::~LowLevelTuContraction() = default;

npu_ir::op::VirtualTensorUnit::VirtualTensorUnit() = default;
npu_ir::op::VirtualTensorUnit::VirtualTensorUnit(const VirtualTensorUnit&) = default;
npu_ir::op::VirtualTensorUnit::VirtualTensorUnit(VirtualTensorUnit&&) noexcept = default;
npu_ir::op::VirtualTensorUnit& npu_ir::op::VirtualTensorUnit::operator=(const VirtualTensorUnit&) =
    default;
npu_ir::op::VirtualTensorUnit& npu_ir::op::VirtualTensorUnit::operator=(
    VirtualTensorUnit&&) noexcept = default;
npu_ir::op::VirtualTensorUnit::~VirtualTensorUnit() = default;

namespace npu_ir::op {
namespace {

using namespace print;

// Being constexpr, the table needs no run-time setup. Only the contraction passes a second lambda
// for its summary.
constexpr KindOps kTensorUnitCommandKinds[] = {

    detail::define_kind<LowLevelTuOps>([](const LowLevelTuOps& k, TensorLists& t) {
      // The whole list is handed over in one call, so the number of inputs can differ from record
      // to record.
      t.in(k.inputs);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelTuContraction>(
        [](const LowLevelTuContraction& k, TensorLists& t) {
          // bias_opt is passed on without a test, so any handling of an absent bias rests with
          // TensorLists::in.
          t.in(k.input, k.filter, k.bias_opt);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelTuContraction& k) {
          // Adds the padding and the slidings below the name; inner is not printed.
          out += fmt::format("{}\ntail_padding: {}\nslidings: {}", name, pair(k.tail_padding),
                             list(k.slidings));
        }),

    detail::define_kind<VirtualTensorUnit>([](const VirtualTensorUnit& k, TensorLists& t) {
      // Carries an inputs list but reads no tensor the graph builder or the
      // readiness check must wait for: no inputs are reported.
      t.out(k.output);
    }),

};

}  // namespace

std::span<const KindOps> tensor_unit_command_kinds() {
  // The view refers to static storage and stays valid after the call.
  return kTensorUnitCommandKinds;
}

}  // namespace npu_ir::op
