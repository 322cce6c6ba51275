// Activation and softmax ATen variants: the table of each variant's functions.
#include "npu-ir-common/src/velkops/aten/activation.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

constexpr AtenVariantOps kActivationVariants[] = {
    detail::define_variant<LogSoftmax>(), detail::define_variant<Relu>(),
    detail::define_variant<Gelu>(),       detail::define_variant<Sigmoid>(),
    detail::define_variant<Softmax>(),    detail::define_variant<Hardtanh>(),
    detail::define_variant<LeakyRelu>(),
};

}  // namespace

std::span<const AtenVariantOps> activation_variants() {
  return kActivationVariants;
}

}  // namespace npu_ir_common::aten
