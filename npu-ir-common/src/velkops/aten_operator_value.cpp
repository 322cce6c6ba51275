// The value members of `AtenOperator` (copy, move, comparison), compiled
// here once: each walks the 136 alternatives and is slow to compile, so no
// other file instantiates them.
#include "npu-ir-common/src/velkops/aten_operator.h"

#include <array>
#include <cstddef>
#include <utility>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

// A copy built by moving a copied alternative into place: the variant's own
// copy constructor would compile a second construction path for every
// alternative besides the one the move constructor already needs.
template <std::size_t I>
AtenOperatorVariant copy_alternative(const AtenOperatorVariant& v) {
  auto alternative = std::get<I>(v);
  return AtenOperatorVariant(std::in_place_index<I>, std::move(alternative));
}

AtenOperatorVariant copy_of(const AtenOperatorVariant& v) {
  static constexpr auto copiers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<AtenOperatorVariant (*)(const AtenOperatorVariant&), sizeof...(I)>{
        &copy_alternative<I>...};
  }
  (std::make_index_sequence<kAtenOperatorCount>{});
  NPU_ASSERT(v.index() < kAtenOperatorCount);
  return copiers[v.index()](v);
}

}  // namespace

AtenOperator::AtenOperator() = default;
AtenOperator::AtenOperator(const AtenOperator& other) : AtenOperatorVariant(copy_of(other)) {}
AtenOperator::AtenOperator(AtenOperator&&) noexcept = default;
AtenOperator& AtenOperator::operator=(AtenOperator&&) noexcept = default;
AtenOperator::~AtenOperator() = default;

// Through a copy and a move: the variant's own copy assignment builds a
// temporary through the converting constructor for every alternative, which
// costs far more to compile and does the same.
AtenOperator& AtenOperator::operator=(const AtenOperator& other) {
  if (this != &other) {
    AtenOperator copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const AtenOperator& a, const AtenOperator& b) {
  return static_cast<const AtenOperatorVariant&>(a) == static_cast<const AtenOperatorVariant&>(b);
}

template <std::size_t I>
AtenOperator AtenOperator::from_alternative(
    std::variant_alternative_t<I, AtenOperatorVariant>&& value) {
  return AtenOperator(std::in_place_index<I>, std::move(value));
}

// clang-format off
#define NPU_ATEN_FROM(I) \
  template AtenOperator AtenOperator::from_alternative<I>( \
      std::variant_alternative_t<I, AtenOperatorVariant>&&);
#define NPU_ATEN_FROM_TEN(D) \
  NPU_ATEN_FROM(D##0) NPU_ATEN_FROM(D##1) NPU_ATEN_FROM(D##2) NPU_ATEN_FROM(D##3) \
  NPU_ATEN_FROM(D##4) NPU_ATEN_FROM(D##5) NPU_ATEN_FROM(D##6) NPU_ATEN_FROM(D##7) \
  NPU_ATEN_FROM(D##8) NPU_ATEN_FROM(D##9)
// clang-format on
// Variants 0 to 135.
NPU_ATEN_FROM_TEN()
NPU_ATEN_FROM_TEN(1)
NPU_ATEN_FROM_TEN(2)
NPU_ATEN_FROM_TEN(3)
NPU_ATEN_FROM_TEN(4)
NPU_ATEN_FROM_TEN(5)
NPU_ATEN_FROM_TEN(6)
NPU_ATEN_FROM_TEN(7)
NPU_ATEN_FROM_TEN(8)
NPU_ATEN_FROM_TEN(9)
NPU_ATEN_FROM_TEN(10)
NPU_ATEN_FROM_TEN(11)
NPU_ATEN_FROM_TEN(12)
NPU_ATEN_FROM(130)
NPU_ATEN_FROM(131)
NPU_ATEN_FROM(132)
NPU_ATEN_FROM(133)
NPU_ATEN_FROM(134)
NPU_ATEN_FROM(135)
#undef NPU_ATEN_FROM_TEN
#undef NPU_ATEN_FROM

}  // namespace npu_ir_common
