// How a family file defines the table of one ATen variant from its record and,
// for the few variants whose fields name tensors, a function listing them.
// Included by the family files under aten/ only.
#pragma once

#include <optional>
#include <type_traits>

#include "npu-ir-common/src/velkops/aten_variant_ops.h"
#include "npu-ir-common/src/velkops/named_field.h"

namespace npu_ir_common::aten {

// Appends the present tensors among `tensors` (optional indices).
template <typename... T>
void add(TensorRefs& out, const std::optional<T>&... tensors) {
  ((tensors ? void(out.emplace_back(*tensors)) : void()), ...);
}

namespace detail {

// The tensor list of a variant whose fields name no tensor.
struct NoTensors {
  template <typename R>
  void operator()(const R&, TensorRefs&) const {}
};

template <typename R>
const R& record(const void* p) {
  return *static_cast<const R*>(p);
}

template <typename R, typename Tensors>
void tensors_of(const void* p, TensorRefs& out) {
  Tensors{}(record<R>(p), out);
}

// The table of variant R; `Tensors` is a captureless lambda
// tensors(const R&, TensorRefs&).
template <AtenRecord R, typename Tensors = NoTensors>
constexpr AtenVariantOps define_variant(Tensors = {}) {
  return AtenVariantOps{
      .index = kAtenVariantIndex<R>,
      .name = R::name,
      .copy = [](const void* p) -> void* { return new R(record<R>(p)); },
      .destroy = [](void* p) noexcept { delete static_cast<R*>(p); },
      .equal = [](const void* a, const void* b) { return record<R>(a) == record<R>(b); },
      .debug = [](npu_utils::Formatter& f, const void* p) { debug_record(f, record<R>(p)); },
      .tensor_inputs = &tensors_of<R, Tensors>,
  };
}

}  // namespace detail

}  // namespace npu_ir_common::aten
