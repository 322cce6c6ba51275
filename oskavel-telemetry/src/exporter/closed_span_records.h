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

// The record of a closing span as the export layer sends it.
SpanRecord make_span_record(const SpanNode& span);
// The same into `record`, reusing its buffers.
void fill_span_record(const SpanNode& span, SpanRecord& record);

}  // namespace oskavel_telemetry
