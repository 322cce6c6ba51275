/*
 * Builds and prints chains of errors, where each record holds a message, its context lines and a
 * shared link to its cause. The one-line and report forms flatten the chain through chain(), while
 * the structure form walks it recursively, one text per step. Contexts are stored innermost first,
 * so the printers read them backwards.
 */
#include "npu-utils/src/error.h"

#include <string_view>

#include "npu-utils/src/printed.h"

namespace npu_utils {

namespace {

// The source tree's root as the compiler names this file's path, so that
// locations print relative to it.
std::string_view source_root() {
  // Must match this file's path in the tree: "/w/npu-utils/src/error.cpp" yields the root "/w/".
  // If the suffix differs, the root is empty and locations keep their full path.
  constexpr std::string_view kSelf = "npu-utils/src/error.cpp";
  static const std::string_view root = [&] {
    std::string_view path = std::source_location::current().file_name();
    return path.ends_with(kSelf) ? path.substr(0, path.size() - kSelf.size()) : std::string_view();
  }();
  return root;
}

// Appends `text` with every line after the first preceded by `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  // On the last line `end` is npos, and substr clamps the oversized count to the rest of the text.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    out.append(text.substr(start, end - start));
    if (end == std::string_view::npos) return;
    out += '\n';
    out.append(indent);
    start = end + 1;
  }
}

// The structure form escapes single quotes as well as the debug escapes.
std::string quoted(std::string_view text) {
  const std::string plain = debug_str(text);
  std::string out;
  out.reserve(plain.size());
  for (char c : plain) {
    if (c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// One record of the chain: an error seen below its first `level` context
// lines.
struct Level {
  const Error& error;
  std::size_t level;
};

// Declared ahead because printing a Level calls write_record, which hands the next Level back as a
// field.
void debug_fmt(Formatter& f, const Level& l);

// Marks a text so that its field prints through quoted() instead of the plain string form.
struct Quoted {
  std::string_view text;
};

void debug_fmt(Formatter& f, const Quoted& q) {
  f.write(quoted(q.text));
}

void write_record(Formatter& f, std::string_view msg, const Level& source) {
  DebugStruct(f, "Error").field("msg", Quoted{msg}).field("source", source).finish();
}

}  // namespace

// Members initialize in declaration order, where_ before source_, so the location is read before
// `source` is moved from.
Error::Error(std::string msg, Error source)
    : msg_(std::move(msg)),
      where_(source.where_),
      source_(std::make_shared<const Error>(std::move(source))) {}

std::string Error::location_text() const {
  std::string_view file = where_.file_name();
  const std::string_view root = source_root();
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  return fmt::format("{}:{}:{}", file, where_.line(), where_.column());
}

// The views point into strings owned by this error and its causes, so they must not outlive it.
// The message is pushed even when empty, so the result has at least one entry.
std::vector<std::string_view> Error::chain() const {
  std::vector<std::string_view> texts;
  for (const Error* e = this; e != nullptr; e = e->source()) {
    for (auto it = e->contexts_.rbegin(); it != e->contexts_.rend(); ++it) texts.push_back(*it);
    texts.push_back(e->msg_);
  }
  return texts;
}

std::string Error::one_line() const {
  std::string out;
  for (std::string_view text : chain()) {
    if (!out.empty()) out += ": ";
    out.append(text);
  }
  return out;
}

std::string Error::report() const {
  const std::vector<std::string_view> texts = chain();
  std::string out(texts.front());
  if (texts.size() == 2) {
    out += "\n\nCaused by:\n    ";
    append_indented(out, texts[1], "    ");
  } else if (texts.size() > 2) {
    out += "\n\nCaused by:";
    // Numbering starts at 0 with the first cause; the number and ": " take six columns for up to
    // four digits, matching the indent of continuation lines.
    for (std::size_t n = 1; n < texts.size(); ++n) {
      out += fmt::format("\n{:>4}: ", n - 1);
      append_indented(out, texts[n], "      ");
    }
  }
  out += "\n\nLocation:\n    ";
  out += location_text();
  return out;
}

std::string Error::chain_string() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += '\n';
  }
  out += msg_;
  // Each cause adds only its display form, so context lines beneath its outermost one do not
  // appear, nor do they count in operator==, which compares these strings.
  for (const Error* cause = source_.get(); cause != nullptr; cause = cause->source()) {
    out += "\n\nCaused by:\n    ";
    out += cause->to_string();
  }
  return out;
}

namespace {

void debug_fmt(Formatter& f, const Level& l) {
  const auto& contexts = l.error.contexts();
  if (l.level < contexts.size()) {
    // With contexts {a, b}, level 0 prints b, level 1 prints a, and level 2 reaches the message.
    write_record(f, contexts[contexts.size() - 1 - l.level], Level{l.error, l.level + 1});
  } else if (l.error.source() == nullptr) {
    f.write(quoted(l.error.message()));
  } else {
    // The cause starts again at level 0, with its own outermost context.
    write_record(f, l.error.message(), Level{*l.error.source(), 0});
  }
}

}  // namespace

void Error::write_debug(Formatter& f) const {
  debug_fmt(f, Level{*this, 0});
}

std::string Error::debug(bool alternate) const {
  Formatter f(alternate);
  write_debug(f);
  return f.take();
}

}  // namespace npu_utils

fmt::format_context::iterator fmt::formatter<npu_utils::Error>::format(
    const npu_utils::Error& e, fmt::format_context& ctx) const {
  return fmt::formatter<std::string>::format(e.to_string(), ctx);
}
