// A span's line of text as pieces worked out once for the spans of one
// callsite: what is the same for all of them (the names, the static values,
// the punctuation) as constant text, and slots between the pieces where
// each span's own values (ids, times, numbers, other texts) are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "oskavel-telemetry/src/exporter/closed_span.h"

namespace oskavel_telemetry {

class TextTemplate {
 public:
  // The room past the text that `write` may write over (and the room the
  // slots take besides).
  static constexpr std::size_t kPad = 32;

  void clear() {
    text_.clear();
    pieces_.clear();
    end_ = 0;
  }
  // Constant text, added as it is or written at its end (`text()`).
  void add(std::string_view text) { text_ += text; }
  std::string& text() { return text_; }
  // Then a value: the writer's slot `slot`, for its `place`.
  void add_slot(std::uint8_t slot, std::uint32_t place) {
    pieces_.push_back(Piece{static_cast<std::uint32_t>(text_.size()), place, slot});
  }
  // Ends the template: no text or slot is added after this.
  void finish() {
    end_ = text_.size();
    text_.append(kPad, '\0');
  }
  // The constant text's length.
  std::size_t size() const { return end_; }

  // The text at `out`, each slot written by `slot(out, slot, place)` (which
  // returns the end); returns the end. `out` has `size() + kPad` bytes of
  // room besides what the slots write.
  template <typename Slot>
  char* write(char* out, Slot&& slot) const {
    const char* const from = text_.data();
    std::uint32_t at = 0;
    for (const Piece& piece : pieces_) {
      out = copy(out, from + at, piece.end - at);
      at = piece.end;
      out = slot(out, piece.slot, piece.place);
    }
    return copy(out, from + at, end_ - at);
  }

 private:
  // Thirty-two bytes, then sixteen a step, past the piece's end: no call,
  // and for most pieces no branch on their length (what follows is written
  // over the surplus).
  static char* copy(char* out, const char* from, std::size_t n) {
    std::memcpy(out, from, 32);
    for (std::size_t i = 32; i < n; i += 16) std::memcpy(out + i, from + i, 16);
    return out + n;
  }

  struct Piece {
    // Where the constant text before the slot ends.
    std::uint32_t end;
    std::uint32_t place;
    std::uint8_t slot;
  };
  std::string text_;
  std::vector<Piece> pieces_;
  std::size_t end_ = 0;
};

// The queued closed spans a template is for: those of one callsite with
// one list of field names, the thread named or not, and the fields whose
// static text the template holds, with the texts.
struct CallsiteKey {
  // None: an empty entry.
  const void* metadata = nullptr;
  std::uint32_t field_count = 0;
  bool named = false;
  std::vector<std::pair<const char*, std::uint32_t>> names;
  struct Baked {
    std::uint32_t field;
    const char* data;
    std::size_t size;
  };
  std::vector<Baked> baked;
  // Fields never baked: their static text changed from span to span.
  std::vector<bool> varying;

  // For the spans like `span` (`varying` left as it is), none baked yet.
  void set(const ClosedSpan& span, bool thread_named) {
    metadata = span.metadata;
    field_count = static_cast<std::uint32_t>(span.field_count());
    named = thread_named;
    names.clear();
    for (std::size_t i = 0; i < field_count; ++i)
      names.emplace_back(span.field(i).name_data, span.field(i).name_size);
    baked.clear();
    varying.resize(field_count, false);
  }
  // Whether `span` has the names (its baked texts aside).
  bool fits(const ClosedSpan& span, bool thread_named) const {
    if (metadata != span.metadata || field_count != span.field_count() || named != thread_named)
      return false;
    for (std::size_t i = 0; i < field_count; ++i) {
      const CompactField& field = span.field(i);
      if (field.name_data != names[i].first || field.name_size != names[i].second) return false;
    }
    return true;
  }
  // The first baked field whose static text is not the span's, or -1.
  std::ptrdiff_t changed_field(const ClosedSpan& span) const {
    for (const Baked& b : baked) {
      const CompactField& field = span.field(b.field);
      if (field.kind != CompactField::Kind::Static || field.value.text.text.data() != b.data ||
          field.value.text.text.size() != b.size)
        return b.field;
    }
    return -1;
  }
  // Field `field`'s static text into `text`, kept as baked, when it has one
  // that never changed.
  bool bake(const ClosedSpan& span, std::size_t field, std::string_view& text) {
    const CompactField& f = span.field(field);
    if (f.kind != CompactField::Kind::Static || varying[field]) return false;
    text = f.value.text.text;
    baked.push_back({static_cast<std::uint32_t>(field), text.data(), text.size()});
    return true;
  }
};

// The entry of `all` (a power of two of them) for the spans of `span`'s
// callsite, field count and naming: theirs, an empty one, or one to make
// anew. A few places are looked at from a hash of the three (where the
// callsites lie is not known in advance: two of them in one place would
// remake it span after span).
template <typename Template>
Template& template_of(const ClosedSpan& span, bool named, std::vector<Template>& all) {
  const auto at = reinterpret_cast<std::uintptr_t>(span.metadata);
  const std::size_t mask = all.size() - 1;
  const std::size_t first =
      ((at >> 4) ^ (at >> 12) ^ (span.field_count() * 0x9Eu) ^ (named ? 1u : 0u)) & mask;
  for (std::size_t k = 0; k < 8; ++k) {
    Template& t = all[(first + k) & mask];
    if (t.metadata == nullptr ||
        (t.metadata == span.metadata && t.field_count == span.field_count() && t.named == named))
      return t;
  }
  return all[first];
}

}  // namespace oskavel_telemetry
