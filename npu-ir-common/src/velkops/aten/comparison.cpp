// Comparison, logic, bitwise and selection ATen variants: the table of each variant's functions.
#include "npu-ir-common/src/velkops/aten/comparison.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

// Builds the rows for the comparison, logic, bitwise and selection variants at compile time. They
// follow the header's ascending numbers, which have gaps: row 4, counting from 0, is Isnan with
// number 43, and row 5 is WhereSelf with 83. A variant declared in the header reaches callers of
// comparison_variants() only through a row here.
constexpr AtenVariantOps kComparisonVariants[] = {
    detail::define_variant<BitwiseNot>(),
    detail::define_variant<LogicalNot>(),
    detail::define_variant<LogicalAnd>(),
    detail::define_variant<LogicalOr>(),
    detail::define_variant<Isnan>(),
    detail::define_variant<WhereSelf>(),
    detail::define_variant<BitwiseAndTensor>(),
    detail::define_variant<BitwiseOrTensor>(),
    detail::define_variant<BitwiseXorTensor>(),
    detail::define_variant<NeScalar>(),
    detail::define_variant<NeTensor>(),
    detail::define_variant<EqScalar>(),
    detail::define_variant<EqTensor>(),
    detail::define_variant<GeScalar>(),
    detail::define_variant<GeTensor>(),
    detail::define_variant<LeScalar>(),
    detail::define_variant<LeTensor>(),
    detail::define_variant<GtScalar>(),
    detail::define_variant<GtTensor>(),
    detail::define_variant<LtScalar>(),
    detail::define_variant<LtTensor>(),
    detail::define_variant<Isinf>(),
};

}  // namespace

std::span<const AtenVariantOps> comparison_variants() {
  // Returns a view of static data, so callers neither copy nor own the rows.
  return kComparisonVariants;
}

}  // namespace npu_ir_common::aten
