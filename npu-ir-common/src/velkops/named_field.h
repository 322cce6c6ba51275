// The field lists of the velkops operator records: each record names its
// fields in declaration order once (`fields()`), and both its debug form and
// its binary codec walk that list.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "npu-utils/src/printed.h"

namespace npu_ir_common {

template <typename Class, typename Member>
struct NamedField {
  std::string_view name;
  Member Class::*member;
};

template <typename Class, typename Member>
constexpr NamedField<Class, Member> named_field(std::string_view name, Member Class::*member) {
  return {name, member};
}

// A field-less variant of an operator set: one type per variant index, named
// through the set's name table.
template <typename Names, std::uint32_t Index>
struct UnitVariant {
  static constexpr std::uint32_t index = Index;
  static constexpr std::string_view name = Names::names[Index];
  static constexpr auto fields() { return std::tuple{}; }
  friend bool operator==(const UnitVariant&, const UnitVariant&) = default;
};

// "Name" for a record without fields, "Name { a: 1, b: [2] }" otherwise (or
// the multi-line form under the alternate flag).
template <typename Record>
void debug_record(npu_utils::Formatter& f, const Record& r) {
  npu_utils::DebugStruct s(f, Record::name);
  std::apply([&](const auto&... field) { (s.field(field.name, r.*(field.member)), ...); },
             Record::fields());
  s.finish();
}

}  // namespace npu_ir_common
