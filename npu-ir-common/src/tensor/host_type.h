// The host element types through which tensor data is read and written:
// which element types each may stand for (with the one mismatch message),
// the one dispatch from an element type to its host type, and the fill
// values (`PadValue`) that whole-tensor operations write into new slots.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/bool8.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_ir_common {

using npu_utils::bf16;
using npu_utils::bool8;
using npu_utils::di4;
using npu_utils::f16;
using npu_utils::f8_e4;
using npu_utils::f8_e5;
using npu_utils::i4;

// What a host type is called in messages and which element kinds its
// typed accesses accept. No host type accepts the packed Int4.
template <typename T>
struct HostType;

#define NPU_HOST_TYPE(T, NAME, ...)                \
  template <>                                      \
  struct HostType<T> {                             \
    static constexpr std::string_view name = NAME; \
    static constexpr bool accepts(ElementKind k) { \
      for (ElementKind a : {__VA_ARGS__})          \
        if (a == k) return true;                   \
      return false;                                \
    }                                              \
  };

NPU_HOST_TYPE(float, "f32", ElementKind::Float32)
NPU_HOST_TYPE(std::uint8_t, "u8", ElementKind::Uint8)
NPU_HOST_TYPE(std::int8_t, "i8", ElementKind::Int8, ElementKind::Int4Decoded)
NPU_HOST_TYPE(std::int32_t, "i32", ElementKind::Int32)
NPU_HOST_TYPE(std::int64_t, "i64", ElementKind::Int64)
NPU_HOST_TYPE(bf16, "npu_utils::bf16", ElementKind::Bfloat16)
NPU_HOST_TYPE(bool8, "bool", ElementKind::Bool)
NPU_HOST_TYPE(i4, "ziv_ide::types::i4", ElementKind::Int4Decoded)
NPU_HOST_TYPE(f8_e4, "ziv_ide::types::f8_e4", ElementKind::Float8e4m3)
NPU_HOST_TYPE(f8_e5, "ziv_ide::types::f8_e5", ElementKind::Float8e5m2)
NPU_HOST_TYPE(di4, "ziv_ide::types::di4", ElementKind::DoubleInt4)
NPU_HOST_TYPE(std::int16_t, "i16", ElementKind::Int16)
NPU_HOST_TYPE(f16, "npu_utils::f16", ElementKind::Float16)
NPU_HOST_TYPE(double, "f64", ElementKind::Float64)

#undef NPU_HOST_TYPE

template <typename T>
concept HostElement = requires { HostType<T>::name; };

// "Invalid type reference of `{}` to tensor of type `{}`": the host type's
// name and the element type's debug form.
npu_utils::Error type_reference_error(std::string_view host_name, const ElementType& t);

// Whether T may stand for the element type; only its kind is looked at.
template <HostElement T>
npu_utils::Result<void> check_host_type(const ElementType& t) {
  if (HostType<T>::accepts(t.kind())) return {};
  return std::unexpected(type_reference_error(HostType<T>::name, t));
}

// The error of every whole-tensor operation on a Bool tensor.
inline constexpr const char* kNotImplemented = "not implemented";

// Runs `body(std::type_identity<T>{})` with the host type T of the element
// type: both 4-bit kinds give `i4`; Bool has none and fails with
// "not implemented". `body` returns a Result.
template <typename F>
auto visit_host_type(const ElementType& t, F&& body)
    -> decltype(body(std::type_identity<float>{})) {
  switch (t.kind()) {
    case ElementKind::Float32:
      return body(std::type_identity<float>{});
    case ElementKind::Uint8:
      return body(std::type_identity<std::uint8_t>{});
    case ElementKind::Int8:
      return body(std::type_identity<std::int8_t>{});
    case ElementKind::Int32:
      return body(std::type_identity<std::int32_t>{});
    case ElementKind::Int64:
      return body(std::type_identity<std::int64_t>{});
    case ElementKind::Bfloat16:
      return body(std::type_identity<bf16>{});
    case ElementKind::Int4:
    case ElementKind::Int4Decoded:
      return body(std::type_identity<i4>{});
    case ElementKind::Float8e4m3:
      return body(std::type_identity<f8_e4>{});
    case ElementKind::Float8e5m2:
      return body(std::type_identity<f8_e5>{});
    case ElementKind::DoubleInt4:
      return body(std::type_identity<di4>{});
    case ElementKind::Int16:
      return body(std::type_identity<std::int16_t>{});
    case ElementKind::Float16:
      return body(std::type_identity<f16>{});
    case ElementKind::Float64:
      return body(std::type_identity<double>{});
    case ElementKind::Bool:
      break;
  }
  return npu_utils::fail(kNotImplemented);
}

// The value a whole-tensor operation writes into slots it adds: for `Zero`
// the first zero point of a quantised type (clamped to -8..7 for the 4-bit
// kinds, in both halves for DoubleInt4) and all-zero bits otherwise; for
// `Min` the host type's smallest value (negative infinity where the format
// has one, -448 for f8_e4). Fails when a quantised type has no parameter or
// its zero point does not fit u8, i8 or i16.
template <typename T>
npu_utils::Result<T> fill_value(const ElementType& t, PadValue pad);

// Fails with "all the zero-points should be the same" unless every zero
// point of the element type equals the first.
npu_utils::Result<void> check_uniform_zero_points(const ElementType& t);

}  // namespace npu_ir_common
