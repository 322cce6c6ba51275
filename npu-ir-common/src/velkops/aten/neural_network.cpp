// Neural-network ATen variants: matrix products, convolution, normalisation, pooling, upsampling,
// sampling: the table of each variant's functions.
#include "npu-ir-common/src/velkops/aten/neural_network.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

// Builds the neural-network rows at compile time. Most need only the variant's type, but five also
// pass a lambda that reports the tensors named inside the record. Those five are exactly the
// records with TensorIndex fields: convolution and the four normalisations. Adding such a field to
// a record means extending its lambda too, or the reference goes unreported. The lambdas capture
// nothing and work only through r and out.
constexpr AtenVariantOps kNeuralNetworkVariants[] = {
    detail::define_variant<NativeDropout>(),
    detail::define_variant<Bmm>(),
    detail::define_variant<Convolution>(
        [](const Convolution& r, TensorRefs& out) { add(out, r.bias); }),
    detail::define_variant<EmbeddingDenseBackward>(),
    detail::define_variant<GridSampler2d>(),
    detail::define_variant<NativeGroupNorm>(
        [](const NativeGroupNorm& r, TensorRefs& out) { add(out, r.weight, r.bias); }),
    detail::define_variant<NativeLayerNorm>(
        [](const NativeLayerNorm& r, TensorRefs& out) { add(out, r.weight, r.bias); }),
    detail::define_variant<Mm>(),
    detail::define_variant<NativeBatchNorm>([](const NativeBatchNorm& r, TensorRefs& out) {
      // Hands over the optionals unopened, so an absent tensor is left to add to deal with. All
      // four are listed in declaration order.
      add(out, r.weight, r.bias, r.running_mean, r.running_var);
    }),
    detail::define_variant<NativeBatchNormLegitNoStats>(
        [](const NativeBatchNormLegitNoStats& r, TensorRefs& out) { add(out, r.weight, r.bias); }),
    detail::define_variant<Addmm>(),
    detail::define_variant<AdaptiveAvgPool2d>(),
    detail::define_variant<AdaptiveAvgPool2dBackward>(),
    detail::define_variant<AvgPool2d>(),
    detail::define_variant<AvgPool2dBackward>(),
    detail::define_variant<MaxPool2dWithIndices>(),
    detail::define_variant<MaxPool2dWithIndicesBackward>(),
    detail::define_variant<MaxPool3dWithIndices>(),
    detail::define_variant<UpsampleBilinear2dVec>(),
    detail::define_variant<UpsampleNearest2dVec>(),
    detail::define_variant<Col2im>(),
};

}  // namespace

std::span<const AtenVariantOps> neural_network_variants() {
  // The span covers all 21 rows, in the order they are written above.
  return kNeuralNetworkVariants;
}

}  // namespace npu_ir_common::aten
