// Shape, view, padding and indexing ATen variants: the table of each variant's functions.
#include "npu-ir-common/src/velkops/aten/shape_and_index.h"

#include "npu-ir-common/src/velkops/aten_variant_define.h"

namespace npu_ir_common::aten {
namespace {

// The order of entries carries no meaning, since gather_variants files each one under its own
// index. The two entries given a function are the records here that hold tensor indices.
constexpr AtenVariantOps kShapeAndIndexVariants[] = {
    detail::define_variant<AsStrided>(),
    detail::define_variant<Cat>([](const Cat& r, TensorRefs& out) {
      // Bound by reference because `out` keeps references: a copy would be gone after each pass.
      // Order and repeats are kept.
      for (const TensorIndex& t : r.tensors) out.emplace_back(t);
    }),
    detail::define_variant<ConstantPadNd>(),
    detail::define_variant<Expand>(),
    detail::define_variant<IndexTensor>([](const IndexTensor& r, TensorRefs& out) {
      // An absent list adds nothing to `out`.
      if (r.indices) {
        for (const auto& t : *r.indices) add(out, t);
      }
    }),
    detail::define_variant<Permute>(),
    detail::define_variant<Repeat>(),
    detail::define_variant<SelectInt>(),
    detail::define_variant<SliceTensor>(),
    detail::define_variant<SliceScatter>(),
    detail::define_variant<SqueezeDim>(),
    detail::define_variant<SqueezeDims>(),
    detail::define_variant<Flip>(),
    detail::define_variant<Unsqueeze>(),
    detail::define_variant<View>(),
    detail::define_variant<ScatterAdd>(),
    detail::define_variant<ScatterReduceTwo>(),
    detail::define_variant<IndexSelect>(),
    detail::define_variant<Gather>(),
    detail::define_variant<ReflectionPad2d>(),
    detail::define_variant<ReplicationPad2d>(),
    detail::define_variant<ReplicationPad3d>(),
};

}  // namespace

// The span views an array of static storage duration; gather_variants keeps pointers to its
// elements, so it must not become a local.
std::span<const AtenVariantOps> shape_and_index_variants() {
  return kShapeAndIndexVariants;
}

}  // namespace npu_ir_common::aten
