// Lookups and printed forms of tensor maps.
#include "npu-ir-common/src/tensor_map.h"

#include <type_traits>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

TensorMap::TensorMap() = default;
TensorMap::TensorMap(Entries entries) : inner_(std::move(entries)) {}
static_assert(std::is_nothrow_move_constructible_v<TensorMap::Entries> &&
              std::is_nothrow_move_assignable_v<TensorMap::Entries>);
TensorMap::TensorMap(const TensorMap&) = default;
TensorMap::TensorMap(TensorMap&&) noexcept = default;
TensorMap& TensorMap::operator=(const TensorMap&) = default;
TensorMap& TensorMap::operator=(TensorMap&&) noexcept = default;
TensorMap::~TensorMap() = default;

void TensorMap::insert(TensorIndex index, Tensor tensor) {
  inner_.insert_or_assign(index, std::move(tensor));
}

npu_utils::Result<std::uint32_t> TensorIndex::to_u32() const {
  if (value > 0xFFFFFFFFu)
    return npu_utils::fail("out of range integral type conversion attempted");
  return static_cast<std::uint32_t>(value);
}

void debug_fmt(npu_utils::Formatter& f, TensorIndex i) {
  npu_utils::DebugTuple(f, "TensorIndex").field(i.value).finish();
}

npu_utils::Result<const Tensor*> TensorMap::get(TensorIndex index) const {
  auto it = inner_.find(index);
  if (it == inner_.end()) return npu_utils::fail("no tensor exists for {}", index);
  return &it->second;
}

npu_utils::Result<Tensor*> TensorMap::get_mut(TensorIndex index) {
  auto it = inner_.find(index);
  if (it == inner_.end()) return npu_utils::fail("no tensor exists for {}", index);
  return &it->second;
}

const Tensor& TensorMap::operator[](TensorIndex index) const {
  auto it = inner_.find(index);
  if (it == inner_.end())
    npu_utils::invariant_failed(fmt::format("no tensor exists for {}", index));
  return it->second;
}

Tensor& TensorMap::operator[](TensorIndex index) {
  auto it = inner_.find(index);
  if (it == inner_.end())
    npu_utils::invariant_failed(fmt::format("no tensor exists for {}", index));
  return it->second;
}

std::vector<std::pair<TensorIndex, Tensor>> TensorMap::take_all() {
  std::vector<std::pair<TensorIndex, Tensor>> out;
  out.reserve(inner_.size());
  while (!inner_.empty()) {
    auto node = inner_.extract(inner_.begin());
    out.emplace_back(node.key(), std::move(node.mapped()));
  }
  return out;
}

namespace {
// The wrapper around the ordered map in the debug form.
struct IndexedMap {
  const TensorMap::Entries* entries;
};
void debug_fmt(npu_utils::Formatter& f, const IndexedMap& m) {
  npu_utils::DebugTuple(f, "IndexedMap").field(*m.entries).finish();
}
}  // namespace

void debug_fmt(npu_utils::Formatter& f, const TensorMap& m) {
  npu_utils::DebugStruct(f, "TensorMap").field("inner", IndexedMap{&m.entries()}).finish();
}

}  // namespace npu_ir_common
