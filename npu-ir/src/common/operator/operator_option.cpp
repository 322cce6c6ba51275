// The operator kind box: the table of every kind's functions gathered from the
// operator families, the box's copies, moves and checked downcasts, and the
// operator codec (the 4-byte kind number, then the kind's fields).
#include "npu-ir/src/common/operator/operator_option.h"

#include <array>
#include <span>
#include <string>

#include <fmt/format.h>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/operator/kind_ops.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir {

namespace op {
namespace {

using KindTable = std::array<const KindOps*, kOperatorKindCount>;

// Every kind exactly once, by kind number. Not inlined: the lookup, made
// twice per decoded operator, stays a few instructions.
[[gnu::noinline]] KindTable gather_kinds() {
  KindTable table{};
  for (std::span<const KindOps> family :
       {convolution_kinds(), elementwise_kinds(), reduction_kinds(), tensor_layout_kinds(),
        data_movement_kinds(), table_and_cast_kinds(), sub_model_kinds(), device_command_kinds(),
        tensor_unit_command_kinds(), tamrel_command_kinds(), corvanta_command_kinds()}) {
    for (const KindOps& ops : family) {
      NPU_ENSURE(ops.kind < kOperatorKindCount && table[ops.kind] == nullptr,
                 "operator kind listed twice or out of range");
      table[ops.kind] = &ops;
    }
  }
  for (const KindOps* ops : table) NPU_ENSURE(ops != nullptr, "operator kind without a table");
  return table;
}

}  // namespace

const KindOps* const* kind_table() {
  static const KindTable table = gather_kinds();
  return table.data();
}

const KindOps& kind_ops(std::uint32_t kind) {
  NPU_ENSURE(kind < kOperatorKindCount, "operator kind out of range");
  return checked_kind_ops(kind);
}

npu_utils::Result<void> TensorLists::nested(const OperatorOption& option) {
  return option.ops().tensors(option.record(), *this);
}

namespace detail {

codec::DecodeResult<void> read_kind_fields(codec::Reader& r, std::uint32_t kind,
                                           std::size_t field_count,
                                           std::span<const codec::detail::FieldEntry> fields,
                                           OperatorOption& into) {
  const KindOps& ops = checked_kind_ops(kind);
  // The fields are read into the option's own record, freed with it on an
  // error.
  into.start(&ops);
  if (field_count < ops.field_count) {
    TRY(codec::detail::read_fields(r, into.mutable_record(), fields.first(field_count)));
    return std::unexpected(codec::DecodeError::invalid_length(
        field_count,
        codec::Expectation::record_variant("OperatorOption", ops.name, ops.field_count)));
  }
  TRY(r.enter());
  codec::Nested nested(r);
  return codec::detail::read_fields(r, into.mutable_record(), fields);
}

}  // namespace detail

}  // namespace op

OperatorOption::OperatorOption() : OperatorOption(&op::kind_ops(0)) {}

// The table is set once the record is made: a throwing make leaves nothing to
// end.
OperatorOption::OperatorOption(const op::KindOps* ops) {
  start(ops);
}

void OperatorOption::start(const op::KindOps* ops) {
  ops->make(storage_);
  ops_ = ops;
}

OperatorOption::OperatorOption(const OperatorOption& other) {
  const op::KindOps& ops = other.ops();
  ops.copy(other.record(), storage_);
  ops_ = &ops;
}

OperatorOption& OperatorOption::operator=(const OperatorOption& other) {
  // Copy first, so that assigning an option its own descendant stays valid.
  OperatorOption fresh(other);
  swap(*this, fresh);
  return *this;
}

void OperatorOption::without_kind() {
  npu_utils::invariant_failed("operator option without a kind");
}

void OperatorOption::wrong_kind(std::uint32_t wanted) const {
  npu_utils::invariant_failed(
      fmt::format("operator option holds {}, not {}", name(), operator_kind_name(wanted)));
}

std::string_view OperatorOption::name() const {
  return ops().name;
}

const npu_ir_common::Clipping* OperatorOption::clipping() const {
  return ops().clipping(record());
}

bool operator==(const OperatorOption& a, const OperatorOption& b) {
  return codec::equal(a, b);
}

std::string_view operator_kind_name(std::uint32_t kind) {
  return op::kind_ops(kind).name;
}

std::size_t operator_kind_field_count(std::uint32_t kind) {
  return op::kind_ops(kind).field_count;
}

codec::DecodeResult<OperatorOption> decode_operator_kind_fields(std::uint32_t kind,
                                                                codec::Reader& r,
                                                                std::size_t field_count) {
  OperatorOption option(OperatorOption::WithoutKind{});
  TRY(op::kind_ops(kind).read(r, field_count, option));
  return option;
}

}  // namespace npu_ir

namespace oo = npu_ir;

npu_ir::codec::DecodeResult<oo::OperatorOption> npu_ir::codec::Codec<oo::OperatorOption>::read(
    Reader& r) {
  oo::OperatorOption option(oo::OperatorOption::WithoutKind{});
  TRY(read_operator_option(r, option));
  return option;
}

void npu_ir::codec::Codec<oo::OperatorOption>::write(Writer& w, const oo::OperatorOption& v) {
  w.put_variant_index(v.kind());
  v.ops().write(w, v.record());
}

void npu_ir::codec::Codec<oo::OperatorOption>::debug(npu_utils::Formatter& f,
                                                     const oo::OperatorOption& v) {
  v.ops().debug(f, v.record());
}

bool npu_ir::codec::Codec<oo::OperatorOption>::equal(const oo::OperatorOption& a,
                                                     const oo::OperatorOption& b) {
  return a.kind() == b.kind() && a.ops().equal(a.record(), b.record());
}
