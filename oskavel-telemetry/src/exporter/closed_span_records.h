// Records of closed spans as the exporters receive them: made on the
// export layer's thread from the compact copies the closing threads queued
// (or from a live span's node).
#pragma once

#include <memory>
#include <span>
#include <string>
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

// The record of a queued closed span into `record`, reusing its buffers. A
// `borrowed` record keeps no deferred text's subject alive: the span's held
// node keeps it while the record is read.
void fill_record(const ClosedSpan& span, SpanRecord& record, ThreadNames& names, bool borrowed);
// Lets go what exported records' deferred texts kept alive (they stay as
// spares whose buffers are reused).
void release_subjects(std::span<SpanRecord> records);

// The record of a closing span as the export layer sends it.
SpanRecord make_span_record(const SpanNode& span);
// The same into `record`, reusing its buffers.
void fill_span_record(const SpanNode& span, SpanRecord& record);

}  // namespace oskavel_telemetry
