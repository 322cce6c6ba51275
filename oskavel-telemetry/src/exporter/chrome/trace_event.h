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
#include "oskavel-telemetry/src/exporter/closed_span_records.h"
#include "oskavel-telemetry/src/exporter/span_record.h"
#include "oskavel-telemetry/src/exporter/text_template.h"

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
  std::string_view thread_name;
  std::string_view device_name;
  bool has_thread_name = false;
  bool has_device_name = false;
};
// An arg's value from a span's attribute: a text, one that needs no escape,
// or an integer, whose digits are written in place.
using EventArg = AttributeText;
// How the events of spans whose attributes have one list of names are
// written, worked out once for the list: what each attribute is to the
// conversion, and the args in the order they are written (an attribute's
// place, or one of the five the conversion writes) with their names' JSON
// text. Names are static texts: a list is known again by their places.
struct EventShape {
  enum class Role : std::uint8_t {
    Arg,
    ThreadId,
    Cat,
    Pid,
    Tid,
    Name,
    ThreadName,
    DeviceName,
    SpanType
  };
  // The written order's entries from here on are the conversion's five.
  static constexpr std::uint32_t kWritten = 1u << 31;

  bool made = false;
  std::uint64_t hash = 0;
  std::vector<std::pair<const char*, std::size_t>> keys;
  std::vector<Role> roles;
  std::vector<std::uint32_t> written_order;
  // `"name":` of each in the written order, one after the other, and where
  // each ends.
  std::string key_texts;
  std::vector<std::uint32_t> key_ends;
};
// The event text of the queued closed spans of one callsite, worked out
// once for their list of names and the static texts among their values:
// the constant text (names, static values, the process id) between slots
// for each span's own values (ids, times, other values). Static values
// that differ from span to span are read for each span instead.
struct EventTemplate : CallsiteKey {
  // Slots: an arg's value (`place`: the attribute's); the digits of the
  // five args the conversion writes, of the thread's number as the
  // "thread.id" arg (their quotes are constant text); the "cat" and "name"
  // texts, the duration, the id, the phase letter, the "tid" and the time.
  enum class Slot : std::uint8_t {
    Arg,
    EndTs,
    ParentSpanId,
    SpanId,
    StartTs,
    TraceId,
    ThreadId,
    Cat,
    Name,
    Dur,
    Id,
    Ph,
    Tid,
    Ts
  };
  // Whether the spans' events are written from it: not when a field names
  // their "pid" or "tid", or another "thread.id" (the conversion reads those).
  bool usable = false;
  bool async = false;
  std::uint32_t pid = 0;
  // The attributes read for each span, with what they are to the conversion.
  std::vector<std::pair<std::uint32_t, EventShape::Role>> reads;
  // The names records' thread and device names when static (`has_*`: the
  // spans have one).
  std::string_view thread_name, device_name;
  bool has_thread_name = false, has_device_name = false;
  bool reads_thread_name = false, reads_device_name = false;
  TextTemplate text;
};
// Buffers `append_span_events` reuses from span to span.
struct EventScratch {
  // The templates of the callsites seen, by a hash of the callsite.
  std::vector<EventTemplate> templates = std::vector<EventTemplate>(256);
  EventShape template_shape;
  std::vector<std::string> texts;
  // The attributes' values, by place.
  std::vector<EventArg> args;
  // The shapes of the lists of names last seen, by a hash of the list.
  std::vector<EventShape> shapes = std::vector<EventShape>(64);
  TimeDigits times;
  // The digits of the last process id written (every event has one).
  std::uint32_t pid = 0;
  std::size_t pid_size = 0;
  std::array<char, 10> pid_text{};
};
// The text `span_to_chrome_event` and `TraceSpan::append_json` give, each
// event on a line of its own that starts with a comma unless it is the
// first (`started` tells, and is set), appended to `out` without the
// intermediate events, and what the name records need in `names`; false
// (and `out` as it was) when the conversion refuses the span. The
// exporter's path: no allocation once the buffers have grown.
bool append_span_events(const SpanRecord& span, SystemTime init_time, EventScratch& scratch,
                        std::string& out, bool& started, EventNames& names);
// The same for the record `fill_record` makes of a queued closed span (with
// every attribute), read from the span itself: the export layer's path.
bool append_span_events(const ClosedSpan& span, SystemTime init_time, EventScratch& scratch,
                        std::string& out, bool& started, EventNames& names);

}  // namespace oskavel_telemetry::chrome
