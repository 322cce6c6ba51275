// One YAML document read with libyaml's event parser into a flat node arena.
// Aliases share the node they name, so a document is a graph without cycles;
// nothing here recurses, so deep or alias-heavy input costs no stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"

namespace npu_config::yaml {

// Zero-based position as the parser reports it; printed one-based.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};
// " at line {} column {}", both counted from 1.
std::string at(Mark m);

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

using NodeId = std::uint32_t;

struct Node {
  NodeKind kind = NodeKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;
  std::string text;  // a scalar's value
  std::string tag;   // the resolved tag, empty when the node has none
  // The handle the tag was written with ("!!", "!", "!e!"); empty for a
  // verbatim tag and for a node without one.
  std::string tag_handle;
  Mark start;
  // Sequence: the items. Mapping: key, value, key, value, ...
  std::vector<NodeId> children;
  // Levels of nested collections below and including this node (0 for a scalar).
  std::uint32_t height = 0;
};

struct Document {
  std::vector<Node> nodes;
  NodeId root = 0;
  // Set when more follows the first document; reported only after the
  // first document has been read without error.
  bool more_documents = false;

  const Node& node(NodeId id) const { return nodes[id]; }
};

inline constexpr const char* kNoDocument = "EOF while parsing a value";
inline constexpr const char* kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";

// Parses the first document of `text`. Fails with kNoDocument when there is
// none and with the parser's message and position on a syntax error.
[[nodiscard]] npu_utils::Result<Document> parse_first_document(std::string_view text);

}  // namespace npu_config::yaml
