// Closed spans for the export queue: the copy of a closing span's record.
#include "oskavel-telemetry/src/exporter/closed_span.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace {

// Whether the category a "cat" field holds is among `categories`.
bool category_among(const FieldValue& value, const CategorySet& categories) {
  // Most categories are static texts: no call to find the text.
  if (const StaticText* text = value.get_if<StaticText>()) return categories.admits(*text);
  const auto held = value.held_text();
  const std::string text = held ? std::string() : value.text();
  return categories.admits(held ? *held : std::string_view(text));
}

}  // namespace

bool in_categories(const SpanNode& span, const CategorySet& categories) {
  // As a category filter reads the record: the last "cat" field decides.
  for (std::size_t i = span.closed_field_count(); i-- > 0;) {
    const CompactField& f = span.closed_field(i);
    // Names are short: "cat" is told without a call.
    if (f.name_size != 3 || f.name_data[0] != 'c' || f.name_data[1] != 'a' || f.name_data[2] != 't')
      continue;
    if (f.kind == CompactField::Kind::Static) return categories.admits(f.value.text);
    if (f.kind == CompactField::Kind::Other)
      return category_among(span.closed_other(f), categories);
    return category_among(f.held_value(), categories);
  }
  return true;
}

bool ClosedSpan::fill(SpanNode& span, SystemTime end_time, bool may_take_hold) {
  // First: a locked step waits for the stores before it, and this span's
  // lines were last read on the exporter thread's core. A single hold is
  // the closing thread's own: no other thread can let go of one meanwhile,
  // so the layer's is counted without a locked step (the usual case: one
  // export layer), or is that one. The queue's release orders it before
  // the export thread's let-go.
  bool took = false;
  if (span.keeps_subjects()) {
    if (span.holds.load(std::memory_order_relaxed) != 1) {
      span.holds.fetch_add(1, std::memory_order_relaxed);
    } else if (may_take_hold) {
      took = true;
    } else {
      span.holds.store(2, std::memory_order_relaxed);
    }
    held_ = &span;
  } else {
    held_ = nullptr;
  }
  metadata = span.metadata;
  span_id = span.id;
  parent_span_id = span.parent_id();
  thread_number = span.thread_number;
  start = span.start;
  end = end_time;
  trace_id = span.trace_id;
  // Mostly the same name as the span before: nothing to write.
  if (thread_name != span.thread_name) thread_name = span.thread_name;
  // The lists are read only when they were used: their lines were last
  // read on the export thread.
  if (has_others_) others_.clear();
  if (has_more_) more_.clear();
  has_others_ = false;
  has_more_ = false;
  // The node's fields are in this form already: numbers and static texts
  // are copied as they are, the other values looked at one by one. The
  // first four in one copy of a fixed size, which takes no call; the fifth
  // only when there is one, so a span of four fields or fewer leaves the
  // line past them unwritten.
  const std::size_t n = span.closed_field_count();
  static_assert(SpanNode::kInlineFields >= kInlineFields && kInlineFields == 5);
  const CompactField* from = span.closed_inline_fields();
  std::memcpy(static_cast<void*>(inline_), from, 4 * sizeof(CompactField));
  if (n > 4) inline_[4] = from[4];
  if (n > kInlineFields) [[unlikely]] {
    has_more_ = true;
    for (std::size_t i = kInlineFields; i < n; ++i) more_.push_back(span.closed_field(i));
  }
  field_count_ = static_cast<std::uint32_t>(n);
  if (span.has_other_fields()) [[unlikely]]
    copy_others(span);
  return took;
}

void ClosedSpan::copy_others(const SpanNode& span) {
  std::size_t deferred = 0;
  for (std::size_t i = 0; i < field_count_; ++i) {
    CompactField& into = i < kInlineFields ? inline_[i] : more_[i - kInlineFields];
    if (into.kind != CompactField::Kind::Other) continue;
    const FieldValue& value = span.closed_other(into);
    if (const DeferredText* v = value.get_if<DeferredText>()) {
      // Without its `keep` (the held node keeps the subject).
      if (deferred < kDeferred) {
        // Member by member: the `keep` here stays null.
        DeferredText& text = deferred_[deferred];
        text.format = v->format;
        text.subject = v->subject;
        text.word = v->word;
        text.display = v->display;
        into.kind = CompactField::Kind::Deferred;
        into.value.other = deferred++;
        continue;
      }
      into.value.other = others_.size();
      has_others_ = true;
      others_.emplace_back(std::in_place_type<DeferredText>,
                           DeferredText{v->format, v->subject, v->word, nullptr, v->display});
      continue;
    }
    into.value.other = others_.size();
    has_others_ = true;
    others_.push_back(value);
  }
}

const std::shared_ptr<const void>* ClosedSpan::subject_of(std::size_t i) const {
  if (held_ == nullptr) return nullptr;
  return held_->closed_subject(i);
}

}  // namespace oskavel_telemetry
