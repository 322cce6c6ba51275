// Tensor-creation and copy ATen variants: one record per variant with fields (the operator's
// non-tensor arguments, in declaration order) and an alias of the shared unit
// type for each field-less one. `fields()` is a template so that its list is
// built only where a printer or codec asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir-common/src/velkops/aten_operator_names.h"
#include "npu-ir-common/src/velkops/aten_params.h"
#include "npu-ir-common/src/velkops/named_field.h"

namespace npu_ir_common::aten {

// 0
using Noop = AtenUnit<0>;
// 6
struct Arange {
  static constexpr std::string_view name = "Arange";
  // Exclusive bound. The sequence starts at 0 with step 1, so an end of 5 gives 0, 1, 2, 3, 4.
  AtenScalar end{};
  TensorOptions options{};
  template <typename Self = Arange>
  static constexpr auto fields() {
    return std::tuple{named_field("end", &Self::end), named_field("options", &Self::options)};
  }
  friend bool operator==(const Arange&, const Arange&) = default;
};
// 7
struct ArangeStart {
  static constexpr std::string_view name = "ArangeStart";
  AtenScalar start{};
  // Also exclusive: start 2 and end 5 give 2, 3, 4.
  AtenScalar end{};
  TensorOptions options{};
  template <typename Self = ArangeStart>
  static constexpr auto fields() {
    return std::tuple{named_field("start", &Self::start), named_field("end", &Self::end),
                      named_field("options", &Self::options)};
  }
  friend bool operator==(const ArangeStart&, const ArangeStart&) = default;
};
// 8
struct ArangeStartStep {
  static constexpr std::string_view name = "ArangeStartStep";
  AtenScalar start{};
  AtenScalar end{};
  // Must not be zero, and its sign must lead from start towards end. The length is the rounded-up
  // value of (end - start) / step: 1 to 2.5 by 0.5 gives 3 elements, namely 1, 1.5 and 2.
  AtenScalar step{};
  TensorOptions options{};
  template <typename Self = ArangeStartStep>
  static constexpr auto fields() {
    // The labels follow the declaration order, with step after end. Start, end and step share one
    // type, so a mix-up among them would still compile.
    return std::tuple{named_field("start", &Self::start), named_field("end", &Self::end),
                      named_field("step", &Self::step), named_field("options", &Self::options)};
  }
  friend bool operator==(const ArangeStartStep&, const ArangeStartStep&) = default;
};
// 26
struct Copy_ {
  static constexpr std::string_view name = "Copy_";
  // A request about how the copy is carried out, not about its result. It still counts in
  // operator==, so two copies that differ only in this flag are different records.
  bool non_blocking = false;
  template <typename Self = Copy_>
  static constexpr auto fields() {
    return std::tuple{named_field("non_blocking", &Self::non_blocking)};
  }
  friend bool operator==(const Copy_&, const Copy_&) = default;
};
// 32
struct EmptyMemoryFormat {
  static constexpr std::string_view name = "EmptyMemoryFormat";
  // Gives the shape only. ATen's empty leaves the elements uninitialised, so nothing may rely on
  // their values before they are written.
  std::vector<std::int64_t> size{};
  TensorOptions options{};
  template <typename Self = EmptyMemoryFormat>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("options", &Self::options)};
  }
  friend bool operator==(const EmptyMemoryFormat&, const EmptyMemoryFormat&) = default;
};
// 33
struct EmptyStrided {
  static constexpr std::string_view name = "EmptyStrided";
  std::vector<std::int64_t> size{};
  // Counted in elements, not bytes, with one entry per entry of size. For size {2, 3} and stride
  // {3, 1}, element (1, 2) lies at offset 1 * 3 + 2 * 1 = 5.
  std::vector<std::int64_t> stride{};
  TensorOptions options{};
  template <typename Self = EmptyStrided>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("stride", &Self::stride),
                      named_field("options", &Self::options)};
  }
  friend bool operator==(const EmptyStrided&, const EmptyStrided&) = default;
};
// 37
struct FillScalar {
  static constexpr std::string_view name = "FillScalar";
  // The shape and element type come from the tensor being filled, which is why this record has no
  // size or options, unlike Full.
  AtenScalar value{};
  template <typename Self = FillScalar>
  static constexpr auto fields() {
    return std::tuple{named_field("value", &Self::value)};
  }
  friend bool operator==(const FillScalar&, const FillScalar&) = default;
};
// 39
struct Full {
  static constexpr std::string_view name = "Full";
  // An empty list describes a zero-dimensional tensor with one element, while a list containing 0
  // describes a tensor with none. {2, 3} asks for 6 elements.
  std::vector<std::int64_t> size{};
  AtenScalar fill_value{};
  TensorOptions options{};
  template <typename Self = Full>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size),
                      named_field("fill_value", &Self::fill_value),
                      named_field("options", &Self::options)};
  }
  friend bool operator==(const Full&, const Full&) = default;
};
// 58
struct ScalarTensor {
  static constexpr std::string_view name = "ScalarTensor";
  // Becomes the single element of a zero-dimensional tensor, so no size is stored.
  AtenScalar s{};
  TensorOptions options{};
  template <typename Self = ScalarTensor>
  static constexpr auto fields() {
    return std::tuple{named_field("s", &Self::s), named_field("options", &Self::options)};
  }
  friend bool operator==(const ScalarTensor&, const ScalarTensor&) = default;
};
// 59
struct Rand {
  static constexpr std::string_view name = "Rand";
  // Shape of the uniform samples, which ATen draws from 0 up to but not including 1.
  std::vector<std::int64_t> size{};
  TensorOptions options{};
  template <typename Self = Rand>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("options", &Self::options)};
  }
  // Equal records mean the same request, not the same data: the record holds no seed or generator,
  // so two equal ones may yield different numbers.
  friend bool operator==(const Rand&, const Rand&) = default;
};
// 60
struct Randn {
  static constexpr std::string_view name = "Randn";
  // Shape of samples from the normal distribution with mean 0 and variance 1. The members match
  // those of Rand, so the type alone tells the two requests apart.
  std::vector<std::int64_t> size{};
  TensorOptions options{};
  template <typename Self = Randn>
  static constexpr auto fields() {
    return std::tuple{named_field("size", &Self::size), named_field("options", &Self::options)};
  }
  friend bool operator==(const Randn&, const Randn&) = default;
};
// 84
using Clone = AtenUnit<84>;
// 88
struct ToCopy {
  static constexpr std::string_view name = "ToCopy";
  // Describes the tensor to produce. The source tensor is an operand and is not stored here.
  TensorOptions options{};
  bool non_blocking = false;
  template <typename Self = ToCopy>
  static constexpr auto fields() {
    // Keeps options ahead of the flag, as declared. The order matters to a reader that walks the
    // list by position.
    return std::tuple{named_field("options", &Self::options),
                      named_field("non_blocking", &Self::non_blocking)};
  }
  friend bool operator==(const ToCopy&, const ToCopy&) = default;
};
// 89
using LiftFreshCopy = AtenUnit<89>;
// 119
using Alias = AtenUnit<119>;

}  // namespace npu_ir_common::aten

namespace npu_ir_common {

// A struct added to this header needs a matching line in this block, because the trait is set type
// by type and is not derived from the presence of fields().
template <>
inline constexpr bool kIsAtenRecord<aten::Arange> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ArangeStart> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ArangeStartStep> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Copy_> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::EmptyMemoryFormat> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::EmptyStrided> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::FillScalar> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Full> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ScalarTensor> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Rand> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::Randn> = true;
template <>
inline constexpr bool kIsAtenRecord<aten::ToCopy> = true;

}  // namespace npu_ir_common
