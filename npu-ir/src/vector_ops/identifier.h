// Identifier records of the vector-engine pass programs (AluId, BranchId,
// ...): one u64 each, encoded as that u64 and printed as `Name(value)`.
// Each identifier is its own type, so an input index never passes for a pass.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::vector_ops {

// `Tag` supplies `static constexpr std::string_view name`.
template <typename Tag>
struct Identifier {
  std::uint64_t value = 0;

  friend bool operator==(Identifier, Identifier) = default;
  friend auto operator<=>(Identifier, Identifier) = default;
};

#define NPU_VECTOR_OPS_IDENTIFIER(Name)             \
  struct Name##Tag {                                \
    static constexpr std::string_view name = #Name; \
  };                                                \
  using Name = ::npu_ir::vector_ops::Identifier<Name##Tag>

// An ALU of the vector engine.
NPU_VECTOR_OPS_IDENTIFIER(AluId);
// The branch number an element takes.
NPU_VECTOR_OPS_IDENTIFIER(BranchId);
// A group of branches.
NPU_VECTOR_OPS_IDENTIFIER(GroupId);
// A pass of a program (its position in `PassOps::passes`).
NPU_VECTOR_OPS_IDENTIFIER(PassId);
// An input of a program (its position in the input lists).
NPU_VECTOR_OPS_IDENTIFIER(InputId);
// A row of a vector-accumulator result.
NPU_VECTOR_OPS_IDENTIFIER(RowId);
// A constant vector (its position in `PassOps::const_vectors`).
NPU_VECTOR_OPS_IDENTIFIER(ConstVectorId);

}  // namespace npu_ir::vector_ops

// Encoded as the bare u64; the debug form is `Name(value)`.
template <typename Tag>
struct npu_ir::codec::Codec<npu_ir::vector_ops::Identifier<Tag>> {
  using Id = npu_ir::vector_ops::Identifier<Tag>;
  static constexpr std::size_t min_size = 8;
  static DecodeResult<Id> read(Reader& r) { return Id{TRY(r.read_fixed<std::uint64_t>())}; }
  static void write(Writer& w, Id v) { w.put_fixed(v.value); }
  static void debug(npu_utils::Formatter& f, Id v) {
    f.write(Tag::name);
    f.write(fmt::format("({})", v.value));
  }
  static bool equal(Id a, Id b) { return a == b; }
};

template <typename Tag>
struct std::hash<npu_ir::vector_ops::Identifier<Tag>> {
  std::size_t operator()(npu_ir::vector_ops::Identifier<Tag> id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
