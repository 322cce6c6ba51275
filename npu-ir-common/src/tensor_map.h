// `TensorMap`: the tensors of one graph (or task, or operator context) keyed
// by their `TensorIndex`, held by value in ascending index order.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

// The number of a tensor within its graph.
struct TensorIndex {
  std::uint64_t value = 0;
  // The index as 32 bits, or "out of range integral type conversion
  // attempted" above 4294967295.
  [[nodiscard]] npu_utils::Result<std::uint32_t> to_u32() const;
  friend auto operator<=>(const TensorIndex&, const TensorIndex&) = default;
};

// `TensorIndex(7)`.
void debug_fmt(npu_utils::Formatter& f, TensorIndex i);

// Hash maps keyed by tensor index hash multiplicatively: one multiply, no
// seeding (the keys are dense program indices, not outside input).
struct TensorIndexHash {
  std::size_t operator()(TensorIndex i) const noexcept { return i.value * 0x517cc1b727220a95ull; }
};

class TensorMap {
 public:
  using Entries = std::map<TensorIndex, Tensor>;

  // Construction, copies, moves and insertion are compiled once, in
  // tensor_map.cpp: inline, every file that includes this header paid for
  // the map's node copies and tensor moves at its end, used or not.
  TensorMap();
  explicit TensorMap(Entries entries);
  TensorMap(const TensorMap&);
  TensorMap(TensorMap&&) noexcept;
  TensorMap& operator=(const TensorMap&);
  TensorMap& operator=(TensorMap&&) noexcept;
  ~TensorMap();

  // Stores a tensor; a tensor already under the index is replaced.
  void insert(TensorIndex index, Tensor tensor);
  // The tensor under an index, or "no tensor exists for {}".
  [[nodiscard]] npu_utils::Result<const Tensor*> get(TensorIndex index) const;
  [[nodiscard]] npu_utils::Result<Tensor*> get_mut(TensorIndex index);
  // For indexes the graph guarantees: absence stops the operation.
  const Tensor& operator[](TensorIndex index) const;
  Tensor& operator[](TensorIndex index);

  bool contains(TensorIndex index) const { return inner_.contains(index); }
  std::size_t size() const { return inner_.size(); }
  bool empty() const { return inner_.empty(); }
  auto begin() const { return inner_.begin(); }
  auto end() const { return inner_.end(); }
  const Entries& entries() const { return inner_; }

  // Every (index, tensor) pair in ascending index order; the map is left
  // empty.
  std::vector<std::pair<TensorIndex, Tensor>> take_all();

 private:
  Entries inner_;
};

// `TensorMap { inner: IndexedMap({TensorIndex(0): Tensor { .. }, ..}) }`.
void debug_fmt(npu_utils::Formatter& f, const TensorMap& m);

}  // namespace npu_ir_common

template <>
struct fmt::formatter<npu_ir_common::TensorIndex> : fmt::formatter<std::uint64_t> {
  auto format(npu_ir_common::TensorIndex i, fmt::format_context& ctx) const {
    return fmt::formatter<std::uint64_t>::format(i.value, ctx);
  }
};
