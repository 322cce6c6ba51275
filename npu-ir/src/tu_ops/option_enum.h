// The named option enumerations of the tensor-unit records (OptionGlobalAdderTree
// and its kin): variant 0 `None`, variant 1 `Some` with named fields, encoded
// with a 4-byte index and printed `None` or `Some { field: .. }`.
#pragma once

#include <utility>
#include <variant>

namespace npu_ir::tu_ops {

// `Some` is a record whose printed name is "Some" and whose fields are the
// named fields of the variant.
template <typename Some>
struct OptionEnum : std::variant<std::monostate, Some> {
  using some_type = Some;
  using std::variant<std::monostate, Some>::variant;
  OptionEnum() = default;

  bool is_some() const { return this->index() == 1; }
  bool is_none() const { return this->index() == 0; }
  // The fields of `Some`, or null for `None`.
  const Some* some() const { return std::get_if<1>(this); }
  Some* some() { return std::get_if<1>(this); }
};

}  // namespace npu_ir::tu_ops
