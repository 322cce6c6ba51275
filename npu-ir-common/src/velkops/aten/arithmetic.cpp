// Arithmetic and elementwise-math ATen variants: the table of each variant's functions.
#include "npu-ir-common/src/velkops/aten/arithmetic.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

// Gathers one AtenVariantOps row per arithmetic variant at compile time, each built by
// define_variant from the variant's type. The rows rise by the numbers noted in the header, but a
// row's position is not its number: row 4, counting from 0, is Acosh, whose number is 11. Plain
// define_variant calls are enough here because no record in this group has a TensorIndex field.
constexpr AtenVariantOps kArithmeticVariants[] = {
    detail::define_variant<Abs>(),
    detail::define_variant<Acos>(),
    detail::define_variant<AddTensor>(),
    detail::define_variant<AddScalar>(),
    detail::define_variant<Acosh>(),
    detail::define_variant<Asinh>(),
    detail::define_variant<Atanh>(),
    detail::define_variant<Asin>(),
    detail::define_variant<Atan>(),
    detail::define_variant<Clamp>(),
    detail::define_variant<Cos>(),
    detail::define_variant<Cosh>(),
    detail::define_variant<DivTensor>(),
    detail::define_variant<DivScalar>(),
    detail::define_variant<Erf>(),
    detail::define_variant<Exp>(),
    detail::define_variant<Floor>(),
    detail::define_variant<Log>(),
    detail::define_variant<MulTensor>(),
    detail::define_variant<MulScalar>(),
    detail::define_variant<Reciprocal>(),
    detail::define_variant<Neg>(),
    detail::define_variant<Rsqrt>(),
    detail::define_variant<Sin>(),
    detail::define_variant<Sinh>(),
    detail::define_variant<Sqrt>(),
    detail::define_variant<Tanh>(),
    detail::define_variant<SubTensor>(),
    detail::define_variant<SubScalar>(),
    detail::define_variant<Sign>(),
    detail::define_variant<FmodTensor>(),
    detail::define_variant<RemainderTensor>(),
    detail::define_variant<Maximum>(),
    detail::define_variant<Minimum>(),
    detail::define_variant<PowTensorTensor>(),
    detail::define_variant<PowTensorScalar>(),
};

}  // namespace

// Gives the only way to reach the table from outside, since the array sits in an unnamed
// namespace.
std::span<const AtenVariantOps> arithmetic_variants() {
  // The span takes its length from the array, so a new row needs no change here. It stays valid
  // after the return because the array has static storage.
  return kArithmeticVariants;
}

}  // namespace npu_ir_common::aten
