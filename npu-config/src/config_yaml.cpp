// Reading and writing the YAML forms of a chip configuration.
#include "npu-config/src/config_yaml.h"

#include <bitset>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "npu-config/src/yaml_document.h"
#include "npu-config/src/yaml_scalar.h"

namespace npu_config {

namespace {

using npu_utils::Result;
using yaml::Document;
using yaml::Node;
using yaml::NodeId;
using yaml::NodeKind;

constexpr std::uint32_t kRecursionLimit = 128;
constexpr std::uint32_t kDefaultValidLength = 184;
constexpr std::array<std::uint32_t, 3> kDefaultVersion{1, 0, 0};

std::unexpected<npu_utils::Error> fail_at(std::string_view path, std::string_view msg,
                                          yaml::Mark m) {
  std::string text = path.empty() ? std::string() : std::string(path) + ": ";
  text += msg;
  text += yaml::at(m);
  return std::unexpected(npu_utils::Error(std::move(text)));
}

std::string type_error(const Document& doc, NodeId id, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", yaml::unexpected(doc, id), expected);
}

// The value of an unsigned integer field, at most `max`. Errors carry no
// position; callers add it where the form has one.
Result<std::uint64_t> read_unsigned(const Document& doc, NodeId id, FieldKind kind) {
  const std::uint64_t max = kind == FieldKind::U64 ? UINT64_MAX : UINT32_MAX;
  const std::string_view expected = kind == FieldKind::U64 ? "u64" : "u32";
  const Node& n = doc.node(id);
  if (n.kind != NodeKind::Scalar) return npu_utils::fail(type_error(doc, id, expected));
  const yaml::Scalar value = TRY(yaml::resolve(n));
  const auto* integer = std::get_if<yaml::Integer>(&value);
  if (integer == nullptr) {
    return npu_utils::fail("invalid type: {}, expected {}", yaml::unexpected(value), expected);
  }
  if (integer->negative || integer->magnitude > max) {
    return npu_utils::fail("invalid value: {}, expected {}", yaml::unexpected(value), expected);
  }
  return static_cast<std::uint64_t>(integer->magnitude);
}

constexpr std::string_view kVersionExpected = "an array of length 3";

// Error texts and positions of the version reader differ between the forms.
struct VersionStyle {
  bool with_position;
  std::string_view too_long_expected;  // "sequence of 3 elements" or "fewer elements in sequence"
};

Result<std::array<std::uint32_t, 3>> read_version(const Document& doc, NodeId id,
                                                  std::string_view path, VersionStyle style) {
  const Node& n = doc.node(id);
  auto error = [&](std::string_view item_path, std::string_view msg, yaml::Mark m) {
    if (style.with_position) return fail_at(item_path, msg, m);
    return std::unexpected(npu_utils::Error(std::string(msg)));
  };
  if (n.kind != NodeKind::Sequence) {
    return error(path, type_error(doc, id, kVersionExpected), n.start);
  }
  std::array<std::uint32_t, 3> version{};
  const std::size_t count = n.children.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= count) {
      return error(path, fmt::format("invalid length {}, expected {}", count, kVersionExpected),
                   n.start);
    }
    auto part = read_unsigned(doc, n.children[i], FieldKind::U32);
    if (!part) {
      return error(fmt::format("{}[{}]", path, i), part.error().message(),
                   doc.node(n.children[i]).start);
    }
    version[i] = static_cast<std::uint32_t>(*part);
  }
  if (count > 3) {
    return error(path,
                 fmt::format("invalid length {}, expected {}", count, style.too_long_expected),
                 n.start);
  }
  return version;
}

// One field's value from its node, the direct reader's way.
Result<void> read_field_direct(const Document& doc, NodeId id, std::size_t field,
                               std::string_view path, Config& out) {
  const FieldInfo& info = config_fields()[field];
  if (info.kind == FieldKind::Version) {
    out.version = TRY(read_version(doc, id, path, {true, "sequence of 3 elements"}));
    return {};
  }
  auto value = read_unsigned(doc, id, info.kind);
  if (!value) return fail_at(path, value.error().message(), doc.node(id).start);
  set_numeric_field(out, field, *value);
  return {};
}

Config with_defaults() {
  Config c;
  for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
    if (auto d = config_fields()[i].default_value) set_numeric_field(c, i, *d);
  }
  return c;
}

Result<Config> read_record_mapping(const Document& doc, NodeId id) {
  const Node& map = doc.node(id);
  Config c = with_defaults();
  std::bitset<kConfigFieldCount> seen;
  for (std::size_t k = 0; k + 1 < map.children.size(); k += 2) {
    const Node& key = doc.node(map.children[k]);
    if (key.kind != NodeKind::Scalar) {
      return fail_at("", type_error(doc, map.children[k], "field identifier"), key.start);
    }
    const auto field = field_index(key.text);
    if (!field) continue;  // unknown keys are skipped with their values
    if (seen[*field]) {
      return fail_at("", fmt::format("duplicate field `{}`", key.text), map.start);
    }
    seen[*field] = true;
    TRY(read_field_direct(doc, map.children[k + 1], *field, key.text, c));
  }
  for (std::size_t i = 0; i < kRequiredFieldCount; ++i) {
    if (!seen[i]) {
      return fail_at("", fmt::format("missing field `{}`", config_fields()[i].name), map.start);
    }
  }
  return c;
}

Result<Config> read_record_sequence(const Document& doc, NodeId id) {
  const Node& seq = doc.node(id);
  Config c = with_defaults();
  const std::size_t count = seq.children.size();
  for (std::size_t i = 0; i < kConfigFieldCount && i < count; ++i) {
    TRY(read_field_direct(doc, seq.children[i], i, fmt::format("[{}]", i), c));
  }
  if (count < kRequiredFieldCount) {
    return fail_at("",
                   fmt::format("invalid length {}, expected struct Config with {} elements", count,
                               kConfigFieldCount),
                   seq.start);
  }
  if (count > kConfigFieldCount) {
    return fail_at("",
                   fmt::format("invalid length {}, expected sequence of {} elements", count,
                               kConfigFieldCount),
                   seq.start);
  }
  return c;
}

// --- The file form's text stage -------------------------------------------

// A key path kept as parent links, turned into text only for a message.
struct PathPart {
  std::int64_t parent;  // -1 at the top
  enum class Kind : std::uint8_t { Key, Index, Unknown } kind;
  NodeId key;
  std::size_t index;
};

std::string path_text(const Document& doc, const std::vector<PathPart>& parts, std::int64_t at) {
  std::vector<const PathPart*> chain;
  for (std::int64_t i = at; i >= 0; i = parts[static_cast<std::size_t>(i)].parent) {
    chain.push_back(&parts[static_cast<std::size_t>(i)]);
  }
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const PathPart& p = **it;
    switch (p.kind) {
      case PathPart::Kind::Key:
        if (!out.empty()) out += '.';
        out += doc.node(p.key).text;
        break;
      case PathPart::Kind::Unknown:
        if (!out.empty()) out += '.';
        out += '?';
        break;
      case PathPart::Kind::Index:
        out += fmt::format("[{}]", p.index);
        break;
    }
  }
  return out;
}

// Checks every node under a top-level value: nesting within the limit and
// explicit core tags that read as their kind. Each node is inspected once
// (nodes shared through aliases are not walked again unless reached deeper
// than before), so alias-heavy input costs time linear in its size.
class ValueChecker {
 public:
  explicit ValueChecker(const Document& doc) : doc_(doc), clean_(doc.nodes.size(), false) {}

  Result<void> check(NodeId value, NodeId key) {
    parts_.push_back({-1, PathPart::Kind::Key, key, 0});
    stack_.push_back({value, 2, static_cast<std::int64_t>(parts_.size() - 1), false});
    while (!stack_.empty()) {
      const Item item = stack_.back();
      stack_.pop_back();
      const Node& n = doc_.node(item.id);
      if (item.finish) {
        clean_[item.id] = true;
        continue;
      }
      if (n.kind == NodeKind::Scalar) {
        auto r = yaml::resolve(n);
        if (!r) return fail_at(path_text(doc_, parts_, item.path), r.error().message(), n.start);
        clean_[item.id] = true;
        continue;
      }
      // A document-level error: no path, no position.
      if (item.level > kRecursionLimit) return npu_utils::fail("recursion limit exceeded");
      if (clean_[item.id] && item.level + n.height - 1 <= kRecursionLimit) continue;
      stack_.push_back({item.id, item.level, item.path, true});
      push_children(item, n);
    }
    return {};
  }

 private:
  struct Item {
    NodeId id;
    std::uint32_t level;
    std::int64_t path;
    bool finish;
  };

  void push_children(const Item& item, const Node& n) {
    // Pushed in reverse so that they are inspected in document order.
    const std::size_t count = n.children.size();
    for (std::size_t r = 0; r < count; ++r) {
      const std::size_t i = count - 1 - r;
      std::int64_t path = item.path;
      if (n.kind == NodeKind::Sequence) {
        parts_.push_back({item.path, PathPart::Kind::Index, 0, i});
        path = static_cast<std::int64_t>(parts_.size() - 1);
      } else if (i % 2 == 1) {
        const NodeId key = n.children[i - 1];
        const bool scalar_key = doc_.node(key).kind == NodeKind::Scalar;
        parts_.push_back(
            {item.path, scalar_key ? PathPart::Kind::Key : PathPart::Kind::Unknown, key, 0});
        path = static_cast<std::int64_t>(parts_.size() - 1);
      }
      stack_.push_back({n.children[i], item.level + 1, path, false});
    }
  }

  const Document& doc_;
  std::vector<bool> clean_;
  std::vector<PathPart> parts_;
  std::vector<Item> stack_;
};

}  // namespace

Result<Config> Config::from_yaml_str(std::string_view text) {
  const Document doc = TRY(yaml::parse_first_document(text));
  const Node& root = doc.node(doc.root);
  Config c;
  switch (root.kind) {
    case NodeKind::Mapping:
      c = TRY(read_record_mapping(doc, doc.root));
      break;
    case NodeKind::Sequence:
      c = TRY(read_record_sequence(doc, doc.root));
      break;
    case NodeKind::Scalar: {
      auto r = yaml::resolve(root);
      if (!r) return fail_at("", r.error().message(), root.start);
      return fail_at("", type_error(doc, doc.root, "struct Config"), root.start);
    }
  }
  if (doc.more_documents) return npu_utils::fail(yaml::kMoreThanOneDocument);
  return c;
}

Result<Config> config_from_file_text(std::string_view text, const Config& base,
                                     const VersionCheck& check_version) {
  const Document doc = TRY(yaml::parse_first_document(text));
  const Node& root = doc.node(doc.root);
  if (root.kind != NodeKind::Mapping) {
    if (root.kind == NodeKind::Scalar) {
      auto r = yaml::resolve(root);
      if (!r) return fail_at("", r.error().message(), root.start);
    }
    return fail_at("", type_error(doc, doc.root, "a map"), root.start);
  }
  // Text stage: every node, in document order; a later key replaces an
  // earlier one.
  std::unordered_map<std::string_view, NodeId> entries;
  ValueChecker checker(doc);
  for (std::size_t k = 0; k + 1 < root.children.size(); k += 2) {
    const NodeId key_id = root.children[k];
    const Node& key = doc.node(key_id);
    if (key.kind != NodeKind::Scalar) {
      return fail_at("", type_error(doc, key_id, "a string"), key.start);
    }
    TRY(checker.check(root.children[k + 1], key_id));
    entries[key.text] = root.children[k + 1];
  }
  if (doc.more_documents) return npu_utils::fail(yaml::kMoreThanOneDocument);

  // Value stage: no paths or positions from here on.
  std::array<std::uint32_t, 3> version = kDefaultVersion;
  if (auto it = entries.find("version"); it != entries.end()) {
    version = TRY(read_version(doc, it->second, "", {false, "fewer elements in sequence"}));
  }
  TRY(check_version(version));

  Config c = base;
  c.version = version;
  c.valid_length = kDefaultValidLength;
  for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
    const FieldInfo& info = config_fields()[i];
    if (info.kind == FieldKind::Version) continue;
    auto it = entries.find(info.name);
    if (it == entries.end()) continue;
    set_numeric_field(c, i, TRY(read_unsigned(doc, it->second, info.kind)));
  }
  return c;
}

std::string config_to_yaml(const Config& c) {
  std::string out;
  for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
    const FieldInfo& info = config_fields()[i];
    if (info.kind == FieldKind::Version) {
      out += fmt::format("{}:\n- {}\n- {}\n- {}\n", info.name, c.version[0], c.version[1],
                         c.version[2]);
    } else {
      out += fmt::format("{}: {}\n", info.name, numeric_field(c, i));
    }
  }
  return out;
}

}  // namespace npu_config
