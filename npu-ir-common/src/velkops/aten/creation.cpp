// Tensor-creation and copy ATen variants: the table of each variant's functions.
#include "npu-ir-common/src/velkops/aten/creation.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

// Builds the creation and copy rows at compile time. Read the two columns left to right, then
// down, to follow the header's ascending numbers: Noop 0, Arange 6, ArangeStart 7.
constexpr AtenVariantOps kCreationVariants[] = {
    detail::define_variant<Noop>(),          detail::define_variant<Arange>(),
    detail::define_variant<ArangeStart>(),   detail::define_variant<ArangeStartStep>(),
    detail::define_variant<Copy_>(),         detail::define_variant<EmptyMemoryFormat>(),
    detail::define_variant<EmptyStrided>(),  detail::define_variant<FillScalar>(),
    detail::define_variant<Full>(),          detail::define_variant<ScalarTensor>(),
    detail::define_variant<Rand>(),          detail::define_variant<Randn>(),
    detail::define_variant<Clone>(),         detail::define_variant<ToCopy>(),
    detail::define_variant<LiftFreshCopy>(), detail::define_variant<Alias>(),
};

}  // namespace

std::span<const AtenVariantOps> creation_variants() {
  // Converts the array to a span of 16 rows, the count coming from the array type and not from a
  // constant kept by hand.
  return kCreationVariants;
}

}  // namespace npu_ir_common::aten
