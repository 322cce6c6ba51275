// What a YAML scalar means: the plain-scalar resolution (null, booleans,
// integers in decimal, hexadecimal, octal and binary, reals, text), the
// explicit core tags, and the printed form of a value in an error message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "npu-config/src/yaml_document.h"
#include "npu-utils/src/error.h"

namespace npu_config::yaml {

struct Null {};
__extension__ typedef unsigned __int128 U128;
// An integer of up to 128 bits of magnitude, with its sign.
struct Integer {
  bool negative = false;
  U128 magnitude = 0;
};
using Scalar = std::variant<Null, bool, Integer, double, std::string>;

// Resolves an untagged plain scalar.
Scalar resolve_plain(std::string_view text);

// Resolves a scalar node by its tag and style. A core tag (int, float, bool,
// null) whose text does not read as that kind fails with "invalid value:
// string \"..\", expected an integer" (or "a float", "a boolean", "null").
[[nodiscard]] npu_utils::Result<Scalar> resolve(const Node& scalar);

// The found part of a type error: "unit value", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Scalar& value);
std::string unexpected(const Document& doc, NodeId id);  // scalars are resolved first

// Decimal text of an integer.
std::string to_string(const Integer& v);

}  // namespace npu_config::yaml
