// The storage width of an element, by its host type.
#include "npu-ir-common/src/tensor/element_width.h"

#include "npu-ir-common/src/tensor/host_type.h"

namespace npu_ir_common {

npu_utils::Result<std::size_t> element_width(const ElementType& t) {
  if (t.kind() == ElementKind::Bool) return npu_utils::fail(kNotImplemented);
  if (t.kind() == ElementKind::Int4) {
    return std::unexpected(type_reference_error(HostType<i4>::name, t));
  }
  return visit_host_type(t,
                         []<typename T>(std::type_identity<T>) -> npu_utils::Result<std::size_t> {
                           return sizeof(T);
                         });
}

}  // namespace npu_ir_common
