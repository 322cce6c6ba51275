// Building the node arena of one YAML document from libyaml's events.
#include "npu-config/src/yaml_document.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>
#include <yaml.h>

namespace npu_config::yaml {

std::string at(Mark m) {
  return fmt::format(" at line {} column {}", m.line + 1, m.column + 1);
}

namespace {

Mark mark_of(const yaml_mark_t& m) {
  return Mark{m.line, m.column};
}

// The parser's message: its problem with position, then its context.
std::string parser_error(const yaml_parser_t& p) {
  std::string out = p.problem != nullptr ? p.problem : "unknown YAML error";
  const yaml_mark_t& pm = p.problem_mark;
  if (pm.line != 0 || pm.column != 0) {
    out += at(mark_of(pm));
  } else if (p.problem_offset != 0) {
    out += fmt::format(" at position {}", p.problem_offset);
  }
  if (p.context != nullptr) {
    out += ", ";
    out += p.context;
    const yaml_mark_t& cm = p.context_mark;
    if ((cm.line != 0 || cm.column != 0) && (cm.line != pm.line || cm.column != pm.column)) {
      out += at(mark_of(cm));
    }
  }
  return out;
}

struct Parser {
  yaml_parser_t parser;
  Parser() { yaml_parser_initialize(&parser); }
  ~Parser() { yaml_parser_delete(&parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t event{};
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&event);
  }
};

ScalarStyle style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

std::string c_text(const yaml_char_t* s) {
  return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// The handles of the explicit tags, in document order, from a second pass
// of libyaml's scanner: its events carry only the resolved tag, which does
// not tell `!!int` from `!<tag:yaml.org,2002:int>` or from a `%TAG` handle
// bound to the same prefix. Started on the first tag, so untagged documents
// are scanned once.
class TagHandles {
 public:
  explicit TagHandles(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The handle of the next tag; empty when the scanner finds none (it has
  // already read this far once, so it does not fail before a tag the
  // parser saw).
  std::string next() {
    if (!scanner_) {
      scanner_ = std::make_unique<Parser>();
      yaml_parser_set_input_string(&scanner_->parser, data_, size_);
      yaml_parser_set_encoding(&scanner_->parser, YAML_UTF8_ENCODING);
    }
    for (;;) {
      yaml_token_t token;
      if (!yaml_parser_scan(&scanner_->parser, &token)) return {};
      const yaml_token_type_t type = token.type;
      std::string handle;
      if (type == YAML_TAG_TOKEN) handle = c_text(token.data.tag.handle);
      yaml_token_delete(&token);
      if (type == YAML_TAG_TOKEN) return handle;
      if (type == YAML_STREAM_END_TOKEN || type == YAML_NO_TOKEN) return {};
    }
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::unique_ptr<Parser> scanner_;
};

}  // namespace

npu_utils::Result<Document> parse_first_document(std::string_view text) {
  Parser p;
  // libyaml wants a non-null pointer even for an empty text, and would
  // otherwise guess UTF-16 from a byte-order mark.
  static const unsigned char kEmpty[1] = {0};
  const auto* data = text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data());
  yaml_parser_set_input_string(&p.parser, data, text.size());
  yaml_parser_set_encoding(&p.parser, YAML_UTF8_ENCODING);
  TagHandles tag_handles(data, text.size());
  Document doc;
  std::unordered_map<std::string, NodeId> anchors;
  std::vector<NodeId> open;  // collections being filled
  bool have_root = false;

  auto attach = [&](NodeId id) {
    if (open.empty()) {
      doc.root = id;
      have_root = true;
    } else {
      doc.nodes[open.back()].children.push_back(id);
    }
  };
  auto add_node = [&](Node node) -> npu_utils::Result<NodeId> {
    if (doc.nodes.size() >= std::numeric_limits<NodeId>::max()) {
      return npu_utils::fail("document has too many nodes");
    }
    doc.nodes.push_back(std::move(node));
    return static_cast<NodeId>(doc.nodes.size() - 1);
  };

  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&p.parser, &ev.event)) return npu_utils::fail(parser_error(p.parser));
    ev.live = true;
    const yaml_event_t& e = ev.event;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        if (!have_root) return npu_utils::fail(kNoDocument);
        return doc;
      case YAML_DOCUMENT_START_EVENT:
        if (have_root) {
          doc.more_documents = true;
          return doc;
        }
        break;
      case YAML_DOCUMENT_END_EVENT: {
        // Anything but the end of the stream means a second document (or a
        // broken one): either way more than one.
        Event next;
        if (!yaml_parser_parse(&p.parser, &next.event)) {
          doc.more_documents = true;
          return doc;
        }
        next.live = true;
        if (next.event.type != YAML_STREAM_END_EVENT) doc.more_documents = true;
        return doc;
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = c_text(e.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return npu_utils::fail("unknown anchor" + at(mark_of(e.start_mark)));
        }
        attach(it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        Node n;
        n.kind = NodeKind::Scalar;
        n.style = style_of(e.data.scalar.style);
        n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n.tag = c_text(e.data.scalar.tag);
        if (e.data.scalar.tag != nullptr) n.tag_handle = tag_handles.next();
        n.start = mark_of(e.start_mark);
        const NodeId id = TRY(add_node(std::move(n)));
        attach(id);
        if (e.data.scalar.anchor != nullptr) anchors[c_text(e.data.scalar.anchor)] = id;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        Node n;
        n.kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
        const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        n.tag = c_text(tag);
        if (tag != nullptr) n.tag_handle = tag_handles.next();
        n.start = mark_of(e.start_mark);
        const NodeId id = TRY(add_node(std::move(n)));
        attach(id);
        open.push_back(id);
        // The anchor names the collection once it is complete (an alias
        // inside it to itself is unknown, so no cycle can form).
        const yaml_char_t* anchor =
            seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        if (anchor != nullptr) anchors.erase(c_text(anchor));
        doc.nodes[id].text = c_text(anchor);  // remembered until the end event
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (open.empty()) return npu_utils::fail("unbalanced collection end");
        const NodeId id = open.back();
        open.pop_back();
        Node& n = doc.nodes[id];
        std::uint32_t below = 0;
        for (NodeId c : n.children) below = std::max(below, doc.nodes[c].height);
        n.height = below + 1;
        if (!n.text.empty()) {
          anchors[n.text] = id;
          n.text.clear();
        }
        break;
      }
    }
  }
}

}  // namespace npu_config::yaml
