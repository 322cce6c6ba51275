// Chrome trace events: the records of the JSON array form (complete "X",
// async "b"/"e" and metadata "M" records), their compact JSON text, and the
// conversion of one finished span into one or two events.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"
#include "oskavel-telemetry/src/exporter/span_record.h"

namespace oskavel_telemetry::chrome {

enum class TracePhase { Complete, AsyncBegin, AsyncEnd, Metadata };
enum class MetadataKind { ProcessName, ThreadName, ThreadSortIndex };

// "X", "b", "e", "M".
std::string_view phase_text(TracePhase phase);

std::uint32_t process_id();

struct TraceSpan {
  std::string name;
  std::string cat;
  TracePhase ph = TracePhase::Complete;
  std::uint32_t pid = process_id();
  std::uint64_t tid = 0;
  double ts = 0.0;  // microseconds since the exporter's start
  std::optional<double> dur;
  std::optional<std::string> id;
  std::map<std::string, std::string> args;
  // Bookkeeping of the exporter, never written.
  std::optional<std::string> thread_name;
  std::optional<std::string> device_name;

  // One line of compact JSON, keys in byte order.
  std::string to_json() const;
  void append_json(std::string& out) const;
};

struct TraceMetadata {
  MetadataKind name = MetadataKind::ProcessName;
  TracePhase ph = TracePhase::Metadata;
  std::uint32_t pid = process_id();
  std::optional<std::uint64_t> tid;
  std::map<std::string, std::string> args;

  static TraceMetadata process_name(std::uint32_t pid, std::string device_name);
  static TraceMetadata thread_name(std::uint32_t pid, std::uint64_t tid, std::string thread_name);
  static TraceMetadata thread_sort_index(std::uint32_t pid, std::uint64_t tid);
  std::string to_json() const;
};

// One event (complete), or two (async begin, then end, for a span with a
// "span_type" attribute). Errors carry the fixed texts: unreadable "pid",
// "tid", "thread.id"; times before `init_time`, out of order, or before the
// Unix epoch.
npu_utils::Result<std::vector<TraceSpan>> span_to_chrome_event(const SpanRecord& span,
                                                               SystemTime init_time);

// What the trace's name records need of a span's events.
struct EventNames {
  std::uint32_t pid = 0;
  std::uint64_t tid = 0;
  std::optional<std::string_view> thread_name;
  std::optional<std::string_view> device_name;
};
// An event's arg: its name and text, and whether both are known to need no
// escape (the args the conversion writes: their names, digits, ids).
struct EventArg {
  std::string_view key;
  std::string_view value;
  bool plain = false;
};
// Buffers `append_span_events` reuses from span to span.
struct EventScratch {
  std::vector<std::string> texts;
  std::vector<std::pair<std::string_view, std::string_view>> args;
  std::vector<EventArg> merged;
  std::array<std::array<char, 48>, 5> fixed{};
};
// The text `span_to_chrome_event` and `TraceSpan::append_json` give, each
// event on a line of its own that starts with a comma unless it is the
// first (`started` tells, and is set), appended to `out` without the
// intermediate events; nothing (and `out` as it was) when the conversion
// refuses the span. The exporter's path: no allocation once the buffers
// have grown.
std::optional<EventNames> append_span_events(const SpanRecord& span, SystemTime init_time,
                                             EventScratch& scratch, std::string& out,
                                             bool& started);

}  // namespace oskavel_telemetry::chrome
