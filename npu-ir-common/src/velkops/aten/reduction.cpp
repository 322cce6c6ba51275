// Reduction ATen variants: arg/min/max, sums, means, variances, top-k, non-zero: the table of each
// variant's functions.
#include "npu-ir-common/src/velkops/aten/reduction.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

constexpr AtenVariantOps kReductionVariants[] = {
    detail::define_variant<Argmax>(),  detail::define_variant<Argmin>(),
    detail::define_variant<MaxDim>(),  detail::define_variant<Amax>(),
    detail::define_variant<MeanDim>(), detail::define_variant<MinDim>(),
    detail::define_variant<Amin>(),    detail::define_variant<SumDimIntList>(),
    detail::define_variant<VarDim>(),  detail::define_variant<VarMeanCorrection>(),
    detail::define_variant<Nonzero>(), detail::define_variant<Topk>(),
};

}  // namespace

std::span<const AtenVariantOps> reduction_variants() {
  return kReductionVariants;
}

}  // namespace npu_ir_common::aten
