// Where a kind lists its tensors, and the kind tables of the operator
// families (the table of one kind, KindOps, is in operator_option.h). Included by the family files
// and by the code that dispatches over every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/small_vec.h"

namespace npu_ir::op {

using npu_ir_common::TensorIndex;

// Where a kind appends the tensors it reads and writes (either list may be
// null: it then takes nothing).
class TensorLists {
 public:
  TensorLists(std::vector<TensorIndex>* in, std::vector<TensorIndex>* out) : in_(in), out_(out) {}

  // Single indices, optional ones when present, or each of a list.
  template <typename... T>
  void in(const T&... tensors) {
    if (in_ != nullptr) (add(*in_, tensors), ...);
  }
  template <typename... T>
  void out(const T&... tensors) {
    if (out_ != nullptr) (add(*out_, tensors), ...);
  }
  // The lists of a nested option, through its own kind.
  [[nodiscard]] npu_utils::Result<void> nested(const OperatorOption& option);

 private:
  static void add(std::vector<TensorIndex>& dst, const TensorIndex& t) { dst.push_back(t); }
  static void add(std::vector<TensorIndex>& dst, const std::optional<TensorIndex>& t) {
    if (t) dst.push_back(*t);
  }
  static void add(std::vector<TensorIndex>& dst, const std::vector<TensorIndex>& ts) {
    dst.insert(dst.end(), ts.begin(), ts.end());
  }
  template <std::size_t N>
  static void add(std::vector<TensorIndex>& dst,
                  const npu_utils::nd::SmallVec<TensorIndex, N>& ts) {
    dst.insert(dst.end(), ts.begin(), ts.end());
  }

  std::vector<TensorIndex>* in_;
  std::vector<TensorIndex>* out_;
};

// The kinds of each operator family, each family in its own file under kinds/.
std::span<const KindOps> convolution_kinds();
std::span<const KindOps> elementwise_kinds();
std::span<const KindOps> reduction_kinds();
std::span<const KindOps> tensor_layout_kinds();
std::span<const KindOps> data_movement_kinds();
std::span<const KindOps> table_and_cast_kinds();
std::span<const KindOps> sub_model_kinds();
std::span<const KindOps> device_command_kinds();
std::span<const KindOps> tensor_unit_command_kinds();
std::span<const KindOps> tamrel_command_kinds();
std::span<const KindOps> corvanta_command_kinds();

}  // namespace npu_ir::op
