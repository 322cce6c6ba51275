// `AtenOperator`: one PyTorch ATen operator with its non-tensor arguments,
// the payload of the operator kind `Aten`. A box that holds one of the 136
// variant records (aten/*.h) by its variant index and the variant's table of
// functions (aten_variant_ops.h). Its printed forms (display: the variant
// name; debug: the record form) and `tensor_inputs`, the tensor indices its
// own fields refer to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir-common/src/velkops/aten_operator_names.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

namespace aten {
struct AtenVariantOps;
// The functions of variant `index` (below kAtenOperatorCount).
const AtenVariantOps& variant_ops(std::uint32_t index);
}  // namespace aten

// Copies are deep. Moving out of an operator leaves it without a variant: it
// may then only be assigned or destroyed; any other use stops with "ATen
// operator without a variant".
class AtenOperator {
 public:
  // `Noop`.
  AtenOperator();
  // Implicit, so that a record can be passed where an operator is held.
  template <AtenRecord R>
  AtenOperator(R record)  // NOLINT
      : AtenOperator(&aten::variant_ops(kAtenVariantIndex<R>), kAtenVariantIndex<R>,
                     new R(std::move(record))) {}

  AtenOperator(const AtenOperator& other);
  AtenOperator(AtenOperator&& other) noexcept;
  AtenOperator& operator=(const AtenOperator& other);
  AtenOperator& operator=(AtenOperator&& other) noexcept;
  ~AtenOperator();

  // The variant index, 0 to 135 (the binary form's order).
  std::uint32_t index() const {
    if (record_ == nullptr) without_variant();
    return index_;
  }
  // The variant name, e.g. "Convolution", "Copy_".
  std::string_view name() const { return AtenOperatorNames::names[index()]; }

  template <AtenRecord R>
  bool holds() const {
    return index() == kAtenVariantIndex<R>;
  }
  // The record if the operator holds variant R, else null.
  template <AtenRecord R>
  const R* get_if() const {
    return holds<R>() ? static_cast<const R*>(record_) : nullptr;
  }
  template <AtenRecord R>
  R* get_if() {
    return holds<R>() ? static_cast<R*>(record_) : nullptr;
  }
  // The record of variant R; another variant stops with "ATen operator holds
  // <name>, not <name of R>".
  template <AtenRecord R>
  const R& as() const {
    if (!holds<R>()) wrong_variant(kAtenVariantIndex<R>);
    return *static_cast<const R*>(record_);
  }
  template <AtenRecord R>
  R& as() {
    if (!holds<R>()) wrong_variant(kAtenVariantIndex<R>);
    return *static_cast<R*>(record_);
  }

  // The variant's functions and the record they take, for per-variant tables.
  const aten::AtenVariantOps& ops() const {
    if (record_ == nullptr) without_variant();
    return *ops_;
  }
  const void* record() const {
    if (record_ == nullptr) without_variant();
    return record_;
  }

  // The tensor indices this operator's own fields hold, in field order:
  // the `tensors` of `Cat`; the present ones of `Convolution.bias`, of
  // `weight` and `bias` of the normalisations (and `running_mean`,
  // `running_var` of `NativeBatchNorm`); the present elements of
  // `IndexTensor.indices`. Empty for every other variant. The references
  // live as long as the operator.
  std::vector<std::reference_wrapper<const TensorIndex>> tensor_inputs() const;

  friend bool operator==(const AtenOperator& a, const AtenOperator& b);
  friend void swap(AtenOperator& a, AtenOperator& b) noexcept {
    std::swap(a.ops_, b.ops_);
    std::swap(a.index_, b.index_);
    std::swap(a.record_, b.record_);
  }

 private:
  // Takes ownership of `record`, a heap record of variant `index`.
  AtenOperator(const aten::AtenVariantOps* ops, std::uint32_t index, void* record) noexcept
      : ops_(ops), index_(index), record_(record) {}
  [[noreturn]] static void without_variant();
  [[noreturn]] void wrong_variant(std::uint32_t wanted) const;

  const aten::AtenVariantOps* ops_;
  std::uint32_t index_;
  void* record_;  // null only after a move
};

// "AddTensor { alpha: Int(1) }"; a field-less variant prints its name.
void debug_fmt(npu_utils::Formatter& f, const AtenOperator& op);

}  // namespace npu_ir_common

// The display form: the variant name alone, whatever the fields.
template <>
struct fmt::formatter<npu_ir_common::AtenOperator> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const npu_ir_common::AtenOperator& op, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(op.name(), ctx);
  }
};
