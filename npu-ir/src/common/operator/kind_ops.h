// The table of functions of one operator kind (how its record is made, copied,
// read, written, printed, compared and which tensors it lists), and the kind
// tables of the operator families. Included by the family files and by the
// code that dispatches over every kind.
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

  std::vector<TensorIndex>* in_;
  std::vector<TensorIndex>* out_;
};

// Every function takes the kind's own record (as `const void*`, a record of
// this kind only).
struct KindOps {
  std::uint32_t kind;
  std::string_view name;
  std::size_t field_count;
  // A new record (zero-valued fields, or a copy of `record`), made in the
  // option's `inline_storage` for a kind the option holds inline (see
  // OperatorOption) and on the heap otherwise; where it was made.
  void* (*make)(void* inline_storage);
  void* (*copy)(const void* record, void* inline_storage);
  // Frees a record made on the heap.
  void (*destroy)(void* record) noexcept;
  // Reads the fields that `field_count` covers (see decode_operator_kind_fields).
  codec::DecodeResult<OperatorOption> (*read)(codec::Reader& r, std::size_t field_count);
  void (*write)(codec::Writer& w, const void* record);
  void (*debug)(npu_utils::Formatter& f, const void* record);
  bool (*equal)(const void* a, const void* b);
  // The summary form (see operator_print.h); `name` is the kind's name.
  void (*summary)(std::string& out, std::string_view name, const void* record);
  npu_utils::Result<void> (*tensors)(const void* record, TensorLists& lists);
  const npu_ir_common::Clipping* (*clipping)(const void* record);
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
