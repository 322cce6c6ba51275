// `chrome::Exporter`: writes finished spans as a Chrome trace event file (a
// JSON array, one record per line): "[" when it begins, the events as they
// come, then the process and thread name records and "]" at shutdown.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "oskavel-telemetry/src/exporter/chrome/trace_event.h"
#include "oskavel-telemetry/src/exporter/closed_span_records.h"
#include "oskavel-telemetry/src/exporter/exporter.h"

namespace oskavel_telemetry::chrome {

class Exporter final : public SpanExporter {
 public:
  // Writes "[" and takes the current time as every event's zero.
  static npu_utils::Result<std::unique_ptr<Exporter>> begin(std::unique_ptr<TraceWriter> writer);
  // The same with a given start instant (tests).
  static npu_utils::Result<std::unique_ptr<Exporter>> begin_at(std::unique_ptr<TraceWriter> writer,
                                                               SystemTime init_time);

  // Spans the conversion refuses are skipped and reported (ERROR event);
  // a write error fails the call.
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override;
  npu_utils::Result<void> shutdown() override;
  std::string debug() const override;
  // Each record is written out during the call.
  bool keeps_records() const override { return false; }
  // Writes the queued spans straight from their fields.
  bool writes_closed_spans() const override { return true; }
  npu_utils::Result<void> export_closed(std::span<ClosedSpan* const> batch) override;

  SystemTime init_time() const { return init_time_; }

 private:
  Exporter(std::unique_ptr<TraceWriter> writer, SystemTime init_time)
      : writer_(std::move(writer)), init_time_(init_time) {}
  npu_utils::Result<void> write_event(TraceSpan& event);
  // A span the fast path refused, after the text gathered before it:
  // converted again for its text, or left out and reported.
  npu_utils::Result<void> write_refused(const SpanRecord& span);
  void note_names(const EventNames& names);
  // Writes the event text gathered so far.
  npu_utils::Result<void> write_kept();

  std::unique_ptr<TraceWriter> writer_;
  SystemTime init_time_;
  bool started_ = false;
  bool shut_down_ = false;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::string> thread_names_;
  std::map<std::uint32_t, std::string> device_names_;
  // The thread of the last span, among `thread_names_`.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> last_thread_;
  std::string line_;
  EventScratch scratch_;
  // The record of a refused closed span.
  RecordFilling filling_;
  SpanRecord refused_;
};

}  // namespace oskavel_telemetry::chrome
