// Reading compiler options, and writing them back with libyaml's emitter.
#include "oskavel-compiler/src/options/compiler_config.h"

#include <yaml.h>

#include <vector>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"
#include "npu-utils/src/read_file.h"
#include "npu-utils/src/utf8.h"

namespace oskavel_compiler {

namespace yaml = npu_config::yaml;

// Reads one YAML document from text or a file into a table of nodes, and writes that table back as
// text through libyaml events. from_file checks the bytes for UTF-8 and passes them to from_yaml.
// to_yaml first counts how often a node is referred to, then walks the nodes with its own stack
// and sends events to an Emitter, which gathers the text in a string. The Emitter remembers a
// failure, so the walk tests the result of the last event alone.
std::string CompilerConfigError::to_string() const {
  if (const auto* io = std::get_if<IoError>(&v_)) return io->to_string();
  return "Failed to parse a compiler option, " + std::get<YamlError>(v_).message;
}

std::string CompilerConfigError::debug_string() const {
  if (const auto* io = std::get_if<IoError>(&v_)) return fmt::format("Io({})", io->debug_string());
  return fmt::format("Yaml({})", npu_utils::debug(std::get<YamlError>(v_).message));
}

std::expected<CompilerConfig, CompilerConfigError> CompilerConfig::from_yaml(
    std::string_view text) {
  auto doc = yaml::parse_first_document(text);
  if (!doc) return std::unexpected(CompilerConfigError::yaml(doc.error().to_string()));
  // The parser stops after the first document and flags what follows; without this test later
  // documents would be dropped silently.
  if (doc->more_documents) {
    return std::unexpected(CompilerConfigError::yaml(yaml::kMoreThanOneDocument));
  }
  return CompilerConfig(std::move(*doc));
}

std::expected<CompilerConfig, CompilerConfigError> CompilerConfig::from_file(
    const std::filesystem::path& path) {
  auto text = npu_utils::read_file(path.string());
  if (!text) return std::unexpected(CompilerConfigError::io(IoError::from_errno(text.error())));
  // Checked before parsing, so bad encoding is reported as an I/O error of kind InvalidData and
  // not as a YAML error.
  if (!npu_utils::is_valid_utf8(*text)) {
    return std::unexpected(CompilerConfigError::io(
        IoError::custom(IoError::Kind::InvalidData, "stream did not contain valid UTF-8")));
  }
  return from_yaml(*text);
}

namespace {

// Owns a libyaml emitter and the string it writes to. Once a step fails, ok_ stays false and later
// emits do nothing.
class Emitter {
 public:
  Emitter() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (ok_) {
      yaml_emitter_set_unicode(&emitter_, 1);
      yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    }
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  // libyaml holds the address of out_ and owns buffers inside emitter_, so a copy would write into
  // the other object's string and free the same buffers twice.
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // Emits an event built by `make` (which returns libyaml's success flag).
  template <typename Make>
  bool emit(Make&& make) {
    if (!ok_) return false;
    yaml_event_t event;
    if (make(&event) == 0) return ok_ = false;
    // yaml_emitter_emit takes over the event and destroys it even when it fails, so the event must
    // not be deleted here.
    ok_ = yaml_emitter_emit(&emitter_, &event) != 0;
    return ok_;
  }
  std::string error() const {
    // problem is null when the failure came from building an event, hence the fixed text.
    return emitter_.problem != nullptr ? emitter_.problem : "the YAML writer failed";
  }
  // Call after the stream end event, which flushes what libyaml still holds in its buffer.
  std::string take() { return std::move(out_); }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  yaml_emitter_t emitter_{};
  std::string out_;
  bool ok_ = false;
};

yaml_scalar_style_t style_of(yaml::ScalarStyle s) {
  switch (s) {
    case yaml::ScalarStyle::Plain:
      return YAML_PLAIN_SCALAR_STYLE;
    case yaml::ScalarStyle::SingleQuoted:
      return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case yaml::ScalarStyle::DoubleQuoted:
      return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case yaml::ScalarStyle::Literal:
      return YAML_LITERAL_SCALAR_STYLE;
    case yaml::ScalarStyle::Folded:
      return YAML_FOLDED_SCALAR_STYLE;
  }
  return YAML_ANY_SCALAR_STYLE;
}

// libyaml's event initialisers take non-const pointers but copy the text, so the const_cast leads
// to no write.
yaml_char_t* chars(const std::string& s) {
  return reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.c_str()));
}

}  // namespace

std::expected<std::string, YamlError> CompilerConfig::to_yaml() const {
  const auto& nodes = doc_.nodes;
  // Nodes reached more than once get an anchor on their first appearance.
  std::vector<std::uint32_t> uses(nodes.size(), 0);
  // The root counts as used once by the document itself, so a single reference to it from a
  // descendant makes two and gives it an anchor.
  if (!nodes.empty()) uses[doc_.root] = 1;
  for (const auto& n : nodes) {
    for (yaml::NodeId c : n.children) ++uses[c];
  }
  std::vector<std::string> anchors(nodes.size());
  std::size_t next_anchor = 1;
  std::vector<bool> emitted(nodes.size(), false);

  Emitter e;
  e.emit(
      [](yaml_event_t* ev) { return yaml_stream_start_event_initialize(ev, YAML_UTF8_ENCODING); });
  e.emit([](yaml_event_t* ev) {
    return yaml_document_start_event_initialize(ev, nullptr, nullptr, nullptr, 1);
  });

  struct Frame {
    yaml::NodeId id;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Emits the start of a node (all of a scalar or an alias); a collection
  // is pushed so its children follow.
  auto open = [&](yaml::NodeId id) {
    const yaml::Node& n = nodes[id];
    if (emitted[id] && !anchors[id].empty()) {
      e.emit([&](yaml_event_t* ev) { return yaml_alias_event_initialize(ev, chars(anchors[id])); });
      return;
    }
    // Marked and named before its children are walked, so a child that refers back to an enclosing
    // node becomes an alias and the walk ends.
    emitted[id] = true;
    if (uses[id] > 1) anchors[id] = fmt::format("a{}", next_anchor++);
    yaml_char_t* anchor = anchors[id].empty() ? nullptr : chars(anchors[id]);
    yaml_char_t* tag = n.tag.empty() ? nullptr : chars(n.tag);
    // Without a tag, 1 lets libyaml leave the tag out; with a tag, 0 makes it write the tag.
    const int implicit = n.tag.empty() ? 1 : 0;
    switch (n.kind) {
      case yaml::NodeKind::Scalar:
        e.emit([&](yaml_event_t* ev) {
          return yaml_scalar_event_initialize(ev, anchor, tag, chars(n.text),
                                              static_cast<int>(n.text.size()), implicit, implicit,
                                              style_of(n.style));
        });
        return;
      case yaml::NodeKind::Sequence:
        e.emit([&](yaml_event_t* ev) {
          return yaml_sequence_start_event_initialize(ev, anchor, tag, implicit,
                                                      YAML_ANY_SEQUENCE_STYLE);
        });
        break;
      case yaml::NodeKind::Mapping:
        e.emit([&](yaml_event_t* ev) {
          return yaml_mapping_start_event_initialize(ev, anchor, tag, implicit,
                                                     YAML_ANY_MAPPING_STYLE);
        });
        break;
    }
    stack.push_back({id});
  };
  if (!nodes.empty()) {
    open(doc_.root);
  } else {
    // An empty node table is written as one empty plain scalar, since a document needs a root
    // node.
    e.emit([](yaml_event_t* ev) {
      return yaml_scalar_event_initialize(ev, nullptr, nullptr, chars(""), 0, 1, 1,
                                          YAML_PLAIN_SCALAR_STYLE);
    });
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    const yaml::Node& n = nodes[top.id];
    if (top.next < n.children.size()) {
      // next is advanced before open runs, because open may push onto the stack and leave top
      // dangling; the loop then fetches the top again. Children of a mapping go out in stored
      // order, which libyaml takes as key, value, key, value.
      open(n.children[top.next++]);
      continue;
    }
    // Read before pop_back, which ends the life of top; n points into the node table and stays
    // valid.
    const bool mapping = n.kind == yaml::NodeKind::Mapping;
    stack.pop_back();
    e.emit([&](yaml_event_t* ev) {
      return mapping ? yaml_mapping_end_event_initialize(ev)
                     : yaml_sequence_end_event_initialize(ev);
    });
  }
  e.emit([](yaml_event_t* ev) { return yaml_document_end_event_initialize(ev, 1); });
  // An earlier failure also surfaces here, because emit returns false from then on.
  if (!e.emit([](yaml_event_t* ev) { return yaml_stream_end_event_initialize(ev); })) {
    return std::unexpected(YamlError{e.error()});
  }
  return e.take();
}

}  // namespace oskavel_compiler
