// The ATen operator box: the table of every variant's functions gathered from
// the ATen families, the box's copies, moves and checked downcasts, its
// printed forms and tensor list.
#include "npu-ir-common/src/velkops/aten_operator.h"

#include <array>
#include <span>

#include "npu-ir-common/src/velkops/aten_variant_ops.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace aten {
namespace {

using VariantTable = std::array<const AtenVariantOps*, kAtenOperatorCount>;

// Every variant exactly once, by index, under the name the index has.
VariantTable gather_variants() {
  // Value-initialised to null, which marks an index as not yet filled.
  VariantTable table{};
  for (std::span<const AtenVariantOps> family :
       {arithmetic_variants(), activation_variants(), comparison_variants(), reduction_variants(),
        neural_network_variants(), creation_variants(), shape_and_index_variants()}) {
    for (const AtenVariantOps& ops : family) {
      // The range test comes first so that table[ops.index] is not read out of bounds.
      NPU_ENSURE(ops.index < kAtenOperatorCount && table[ops.index] == nullptr,
                 "ATen variant listed twice or out of range");
      NPU_ENSURE(ops.name == AtenOperatorNames::names[ops.index], "ATen variant misnamed");
      table[ops.index] = &ops;
    }
  }
  // Catches gaps, so variant_ops can dereference any entry below the count.
  for (const AtenVariantOps* ops : table)
    NPU_ENSURE(ops != nullptr, "ATen variant without a table");
  return table;
}

}  // namespace

const AtenVariantOps& variant_ops(std::uint32_t index) {
  // Built once, on the first call; a failed check in gather_variants therefore shows up at first
  // use.
  static const VariantTable table = gather_variants();
  NPU_ENSURE(index < kAtenOperatorCount, "ATen variant out of range");
  return *table[index];
}

}  // namespace aten

// Even the default operator owns a heap record, since a null one means moved from.
AtenOperator::AtenOperator() : AtenOperator(AtenUnit<0>{}) {}

// other.ops() stops on a moved-from source. `ops_` is declared before `record_`, so it is already
// set when copy is called through it.
AtenOperator::AtenOperator(const AtenOperator& other)
    : ops_(&other.ops()), index_(other.index_), record_(ops_->copy(other.record_)) {}

AtenOperator::AtenOperator(AtenOperator&& other) noexcept
    : ops_(other.ops_), index_(other.index_), record_(other.record_) {
  other.record_ = nullptr;
}

AtenOperator& AtenOperator::operator=(const AtenOperator& other) {
  // Copying before the swap leaves this operator unchanged if the copy throws, and makes
  // self-assignment harmless.
  AtenOperator fresh(other);
  swap(*this, fresh);
  return *this;
}

AtenOperator& AtenOperator::operator=(AtenOperator&& other) noexcept {
  swap(*this, other);
  return *this;
}

AtenOperator::~AtenOperator() {
  // Null after a move, when the record belongs to another box.
  if (record_ != nullptr) ops_->destroy(record_);
}

void AtenOperator::without_variant() {
  npu_utils::invariant_failed("ATen operator without a variant");
}

void AtenOperator::wrong_variant(std::uint32_t wanted) const {
  npu_utils::invariant_failed(
      fmt::format("ATen operator holds {}, not {}", name(), AtenOperatorNames::names[wanted]));
}

std::vector<std::reference_wrapper<const TensorIndex>> AtenOperator::tensor_inputs() const {
  aten::TensorRefs out;
  ops().tensor_inputs(record(), out);
  return out;
}

bool operator==(const AtenOperator& a, const AtenOperator& b) {
  // The indices are compared first because equal takes untyped pointers and both records must be
  // of the same variant. A moved-from operand stops in index().
  return a.index() == b.index() && a.ops().equal(a.record(), b.record());
}

void debug_fmt(npu_utils::Formatter& f, const AtenOperator& op) {
  op.ops().debug(f, op.record());
}

}  // namespace npu_ir_common
