// Records of closed spans as the exporters receive them: made on the
// export layer's thread from the compact copies the closing threads queued
// (or from a live span's node).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oskavel-telemetry/src/exporter/closed_span.h"
#include "oskavel-telemetry/src/exporter/span_record.h"

namespace oskavel_telemetry {

// The exporter thread's "thread.name" values, by the name object they were
// made from (held, so its address is not reused meanwhile).
class ThreadNames {
 public:
  const FieldValue& value(const std::shared_ptr<const std::string>& name) {
    for (auto& [held, value] : names_)
      if (held == name) return value;
    // Names change seldom; a thread renamed over and over must not grow this.
    if (names_.size() >= 64) names_.clear();
    names_.emplace_back(name, to_field_value(*name));
    return names_.back().second;
  }

 private:
  std::vector<std::pair<std::shared_ptr<const std::string>, FieldValue>> names_;
};

// What the export thread keeps from record to record: the thread names, and
// the names of the attributes its exporter reads (all when it gives none).
class RecordFilling {
 public:
  explicit RecordFilling(const std::vector<std::string>* attribute_names = nullptr);

  ThreadNames names;
  bool wants(std::string_view name) {
    if (all_) return true;
    // Names are static texts: a name seen before is known by its place.
    const auto at = reinterpret_cast<std::uintptr_t>(name.data());
    Seen& seen = seen_[((at >> 2) ^ (at >> 9)) % kSeen];
    if (seen.data != name.data() || seen.size != name.size())
      seen = Seen{name.data(), name.size(), looks_up(name)};
    return seen.wanted;
  }
  bool wants_thread_name() const { return thread_name_; }
  bool wants_thread_id() const { return thread_id_; }

 private:
  bool looks_up(std::string_view name) const;

  bool all_ = true;
  // The wanted names by their length.
  std::vector<std::vector<std::string>> by_length_;
  bool thread_name_ = true;
  bool thread_id_ = true;
  // The names last looked up, by their place.
  struct Seen {
    const char* data = nullptr;
    std::size_t size = 0;
    bool wanted = false;
  };
  static constexpr std::size_t kSeen = 128;
  std::array<Seen, kSeen> seen_{};
};

// The record of a queued closed span into `record`, reusing its buffers: the
// attributes `filling` wants. A `borrowed` record keeps no deferred text's
// subject alive: the span's held node keeps it while the record is read.
void fill_record(const ClosedSpan& span, SpanRecord& record, RecordFilling& filling, bool borrowed);
// Lets go what exported records' deferred texts kept alive (they stay as
// spares whose buffers are reused).
void release_subjects(std::span<SpanRecord> records);

// An attribute's value as a writer reads it: a text where it is held (one
// that needs no escape or quotes: `Plain`), an integer as its number, any
// other value's text (`FieldValue::text`) written into a buffer.
struct AttributeText {
  enum class Kind : std::uint8_t { Text, Plain, Unsigned, Signed };
  std::string_view text;
  std::uint64_t number = 0;
  Kind kind = Kind::Text;
};

// `value` into `out`, another value's text written into `buffer`.
inline void attribute_text(const FieldValue& value, AttributeText& out, std::string& buffer) {
  using Kind = AttributeText::Kind;
  if (held_text_in(value, out.text)) {
    out.kind = Kind::Text;
  } else if (const auto* u = value.get_if<std::uint64_t>()) {
    out.kind = Kind::Unsigned;
    out.number = *u;
  } else if (const auto* s = value.get_if<std::int64_t>()) {
    out.kind = Kind::Signed;
    out.number = static_cast<std::uint64_t>(*s);
  } else if (const bool* b = value.get_if<bool>()) {
    out.kind = Kind::Plain;
    out.text = *b ? "true" : "false";
  } else {
    buffer = value.text();
    out.kind = Kind::Text;
    out.text = buffer;
  }
}

// A record's attributes (names and values), times and ids, as the writers
// read them.
struct RecordAttributes {
  const SpanRecord& span;

  std::size_t size() const { return span.attributes.size(); }
  std::string_view key(std::size_t i) const { return span.attributes[i].first; }
  void value(std::size_t i, AttributeText& out, std::string& buffer) const {
    attribute_text(span.attributes[i].second, out, buffer);
  }
  SystemTime start() const { return span.start; }
  SystemTime end() const { return span.end; }
  u128 trace_id() const { return span.trace_id; }
  std::uint64_t span_id() const { return span.span_id; }
  std::uint64_t parent_span_id() const { return span.parent_span_id; }
};

// The same read from a queued closed span itself, as `fill_record` would
// make its record with every attribute: "thread.name" (when it has one),
// "thread.id", then its fields. A deferred text's subject is kept by the
// span's held node until the export returns.
struct ClosedAttributes {
  static constexpr std::string_view kThreadName = "thread.name";
  static constexpr std::string_view kThreadId = "thread.id";

  explicit ClosedAttributes(const ClosedSpan& span)
      : span(span), named(span.thread_name && !span.thread_name->empty()), lead(named ? 2 : 1) {}

  const ClosedSpan& span;
  bool named;
  std::size_t lead;

  std::size_t size() const { return lead + span.field_count(); }
  std::string_view key(std::size_t i) const {
    if (i >= lead) return span.field(i - lead).name();
    return named && i == 0 ? kThreadName : kThreadId;
  }
  void value(std::size_t i, AttributeText& out, std::string& buffer) const {
    using Kind = AttributeText::Kind;
    if (i < lead) {
      if (named && i == 0) {
        out.kind = Kind::Text;
        out.text = *span.thread_name;
      } else {
        out.kind = Kind::Unsigned;
        out.number = span.thread_number;
      }
      return;
    }
    const CompactField& field = span.field(i - lead);
    switch (field.kind) {
      case CompactField::Kind::Bool:
        out.kind = Kind::Plain;
        out.text = field.value.flag ? "true" : "false";
        return;
      case CompactField::Kind::Signed:
        out.kind = Kind::Signed;
        out.number = static_cast<std::uint64_t>(field.value.signed_number);
        return;
      case CompactField::Kind::Unsigned:
        out.kind = Kind::Unsigned;
        out.number = field.value.unsigned_number;
        return;
      case CompactField::Kind::Static:
        out.kind = Kind::Text;
        out.text = field.value.text.text;
        return;
      case CompactField::Kind::Deferred: {
        const DeferredText& deferred = span.deferred(field);
        buffer = deferred.format(deferred.subject, deferred.word);
        out.kind = Kind::Text;
        out.text = buffer;
        return;
      }
      case CompactField::Kind::Other:
        attribute_text(span.other(field), out, buffer);
        return;
      case CompactField::Kind::Wide:
      case CompactField::Kind::Real:
        break;
    }
    buffer = field.held_value().text();
    out.kind = Kind::Text;
    out.text = buffer;
  }
  SystemTime start() const { return span.start; }
  SystemTime end() const { return span.end; }
  u128 trace_id() const { return span.trace_id; }
  std::uint64_t span_id() const { return span.span_id; }
  std::uint64_t parent_span_id() const { return span.parent_span_id; }
};

// The record of a closing span as the export layer sends it.
SpanRecord make_span_record(const SpanNode& span);
// The same into `record`, reusing its buffers.
void fill_span_record(const SpanNode& span, SpanRecord& record);

}  // namespace oskavel_telemetry
