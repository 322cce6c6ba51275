// Closed spans for the export queue, and their per-thread pools (the same
// scheme as the span nodes': a thread takes from its own pool, a span
// returned anywhere goes back to the pool of the thread that took it).
#include "oskavel-telemetry/src/exporter/closed_span.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <utility>

#include "oskavel-telemetry/src/thread_pools.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace {

// More spares than this are freed when a thread takes its returned spans:
// after a burst (a full export queue) a pool shrinks back.
constexpr std::ptrdiff_t kKeptClosedSpans = 4096;

struct ClosedSpanPool {
  // Returned on any thread (the export thread). On a line of its own: the
  // owner's spares below are written for every span.
  alignas(64) detail::ReturnedItems<ClosedSpan> returned;
  alignas(64) ClosedSpan* spare = nullptr;
  std::ptrdiff_t spare_count = 0;
  ClosedSpanPool* next_idle = nullptr;
};

ClosedSpanPool& own_closed_span_pool(detail::ThreadState& state) {
  return detail::RetiredPools<ClosedSpanPool>::own(state.closed_span_pool);
}

}  // namespace

namespace detail {
void retire_closed_span_pool(void* retired) {
  RetiredPools<ClosedSpanPool>::retire(retired);
}
}  // namespace detail

namespace {

// Whether the category a "cat" field holds is among `categories`.
bool category_among(const FieldValue& value, const std::vector<std::string>& categories) {
  // Most categories are static texts: no call to find the text.
  if (const StaticText* text = value.get_if<StaticText>())
    return std::ranges::find(categories, text->text) != categories.end();
  const auto held = value.held_text();
  const std::string text = held ? std::string() : value.text();
  const std::string_view cat = held ? *held : std::string_view(text);
  return std::ranges::find(categories, cat) != categories.end();
}

}  // namespace

bool ClosedSpan::fill(SpanNode& span, SystemTime end_time,
                      const std::vector<std::string>* categories) {
  metadata = span.metadata;
  span_id = span.id;
  parent_span_id = span.parent_id();
  thread_number = span.thread_number;
  start = span.start;
  end = end_time;
  trace_id = span.trace_id;
  // Mostly the same name as the span before: nothing to write.
  if (thread_name != span.thread_name) thread_name = span.thread_name;
  if (span.keeps_subjects()) {
    // The node's own line: no other thread writes it while the span closes.
    span.holds.fetch_add(1, std::memory_order_relaxed);
    held_ = &span;
  } else {
    held_ = nullptr;
  }
  // The lists are read only when they were used: their lines were last
  // read on the export thread.
  if (has_others_) others_.clear();
  if (has_more_) more_.clear();
  has_others_ = false;
  has_more_ = false;
  std::size_t deferred = 0;
  std::uint32_t n = 0;
  const Field* category = nullptr;
  for (const Field& field : span.closed_fields()) {
    if (categories != nullptr && field.name == "cat") category = &field;
    CompactField* into;
    if (n < kInlineFields) {
      into = &inline_[n];
    } else {
      into = &more_.emplace_back();
      has_more_ = true;
    }
    ++n;
    into->name_data = field.name.data();
    into->name_size = static_cast<std::uint32_t>(field.name.size());
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            into->kind = CompactField::Kind::Bool;
            into->value.flag = v;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            into->kind = CompactField::Kind::Signed;
            into->value.signed_number = v;
          } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            into->kind = CompactField::Kind::Unsigned;
            into->value.unsigned_number = v;
          } else if constexpr (std::is_same_v<T, u128>) {
            into->kind = CompactField::Kind::Wide;
            into->value.wide = v;
          } else if constexpr (std::is_same_v<T, double>) {
            into->kind = CompactField::Kind::Real;
            into->value.real = v;
          } else if constexpr (std::is_same_v<T, StaticText>) {
            into->kind = CompactField::Kind::Static;
            into->value.text = v;
          } else if constexpr (std::is_same_v<T, DeferredText>) {
            // Without its `keep` (the held node keeps the subject).
            if (deferred < kDeferred) {
              // Member by member: the `keep` here stays null.
              DeferredText& text = deferred_[deferred];
              text.format = v.format;
              text.subject = v.subject;
              text.word = v.word;
              text.display = v.display;
              into->kind = CompactField::Kind::Deferred;
              into->value.other = deferred++;
              return;
            }
            into->kind = CompactField::Kind::Other;
            into->value.other = others_.size();
            has_others_ = true;
            others_.emplace_back(std::in_place_type<DeferredText>,
                                 DeferredText{v.format, v.subject, v.word, nullptr, v.display});
          } else {
            into->kind = CompactField::Kind::Other;
            into->value.other = others_.size();
            has_others_ = true;
            others_.push_back(field.value);
          }
        },
        field.value.storage());
  }
  field_count_ = n;
  return category == nullptr || category_among(category->value, *categories);
}

const std::shared_ptr<const void>* ClosedSpan::subject_of(std::size_t i) const {
  if (held_ == nullptr) return nullptr;
  const DeferredText* text = held_->closed_fields()[i].value.get_if<DeferredText>();
  return text != nullptr && text->keep != nullptr ? &text->keep : nullptr;
}

namespace {
ClosedSpan*& link(ClosedSpan* span) {
  return span->next;
}
}  // namespace

ClosedSpan* take_closed_span(detail::ThreadState& state) {
  ClosedSpanPool& pool = own_closed_span_pool(state);
  if (pool.spare == nullptr) {
    pool.returned.take_into(pool.spare, pool.spare_count, kKeptClosedSpans, link);
  }
  if (ClosedSpan* span = pool.spare) {
    pool.spare = span->next;
    --pool.spare_count;
    // The next spare has left this core's caches (the export thread read
    // it last, and hundreds of spans were queued since): its lines are asked
    // for now, for writing, so the next close finds them here. The header's
    // and those of five fields and a deferred text are enough for most.
    if (pool.spare != nullptr) warm_lines<true>(pool.spare, 5 * 64);
    return span;
  }
  auto* span = new ClosedSpan();
  span->home_ = &pool;
  return span;
}

void put_back_closed_span(ClosedSpan* span, detail::ThreadState& state) {
  // Not the node's last hold: its span is still closing.
  if (SpanNode* node = span->take_held()) let_go(node);
  ClosedSpanPool& pool = own_closed_span_pool(state);
  span->next = pool.spare;
  pool.spare = span;
  ++pool.spare_count;
}

void give_back_all(std::span<ClosedSpan* const> spans) {
  detail::give_back_in_runs(
      spans, [](ClosedSpan*) { return true; },
      [](ClosedSpan* span) -> auto& {
        return static_cast<ClosedSpanPool*>(span->home_)->returned;
      },
      link);
}

std::size_t spare_closed_span_count() {
  ClosedSpanPool& pool = own_closed_span_pool(detail::thread_state());
  return static_cast<std::size_t>(
      pool.spare_count +
      static_cast<std::ptrdiff_t>(pool.returned.count()));
}

}  // namespace oskavel_telemetry
