// The value members of `AtenOperator` (copy, move, comparison), compiled
// here once: each walks the 136 alternatives and is slow to compile, so no
// other file instantiates them.
#include "npu-ir-common/src/velkops/aten_operator.h"

#include <utility>

namespace npu_ir_common {

AtenOperator::AtenOperator() = default;
AtenOperator::AtenOperator(const AtenOperator&) = default;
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

}  // namespace npu_ir_common
