// Chrome trace records, their JSON text and the span conversion.
#include "oskavel-telemetry/src/exporter/chrome/trace_event.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "oskavel-telemetry/src/exporter/chrome/json_text.h"

namespace oskavel_telemetry::chrome {
namespace {

template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

void append_args(std::string& out, const std::map<std::string, std::string>& args) {
  out += "\"args\":{";
  bool first = true;
  for (const auto& [key, value] : args) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
  }
  out.push_back('}');
}

double micros_between(SystemTime from, SystemTime to) {
  const i128 nanos = unix_nanos(to) - unix_nanos(from);
  return static_cast<double>(nanos) / 1000.0;
}

std::string_view kind_text(MetadataKind kind) {
  switch (kind) {
    case MetadataKind::ProcessName:
      return "process_name";
    case MetadataKind::ThreadName:
      return "thread_name";
    case MetadataKind::ThreadSortIndex:
      return "thread_sort_index";
  }
  return "process_name";
}

}  // namespace

std::string_view phase_text(TracePhase phase) {
  switch (phase) {
    case TracePhase::Complete:
      return "X";
    case TracePhase::AsyncBegin:
      return "b";
    case TracePhase::AsyncEnd:
      return "e";
    case TracePhase::Metadata:
      return "M";
  }
  return "X";
}

namespace {
// Cached: every record asks for it. A forked child asks the system again.
std::atomic<std::uint32_t> cached_pid{0};
void forget_pid() {
  cached_pid.store(0, std::memory_order_relaxed);
}
}  // namespace

std::uint32_t process_id() {
  std::uint32_t pid = cached_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, forget_pid);
    (void)registered;
    pid = static_cast<std::uint32_t>(::getpid());
    cached_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

std::string TraceSpan::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

void TraceSpan::append_json(std::string& out) const {
  out.push_back('{');
  append_args(out, args);
  out += ",\"cat\":";
  append_json_string(out, cat);
  if (dur) {
    out += ",\"dur\":";
    append_json_number(out, *dur);
  }
  if (id) {
    out += ",\"id\":";
    append_json_string(out, *id);
  }
  out += ",\"name\":";
  append_json_string(out, name);
  out += ",\"ph\":";
  append_json_string(out, phase_text(ph));
  out += ",\"pid\":";
  out += std::to_string(pid);
  out += ",\"tid\":";
  out += std::to_string(tid);
  out += ",\"ts\":";
  append_json_number(out, ts);
  out.push_back('}');
}

TraceMetadata TraceMetadata::process_name(std::uint32_t pid, std::string device_name) {
  return TraceMetadata{MetadataKind::ProcessName,
                       TracePhase::Metadata,
                       pid,
                       std::nullopt,
                       {{"name", std::move(device_name)}}};
}

TraceMetadata TraceMetadata::thread_name(std::uint32_t pid, std::uint64_t tid,
                                         std::string thread_name) {
  return TraceMetadata{
      MetadataKind::ThreadName, TracePhase::Metadata, pid, tid, {{"name", std::move(thread_name)}}};
}

TraceMetadata TraceMetadata::thread_sort_index(std::uint32_t pid, std::uint64_t tid) {
  return TraceMetadata{MetadataKind::ThreadSortIndex,
                       TracePhase::Metadata,
                       pid,
                       tid,
                       {{"sort_index", std::to_string(tid)}}};
}

std::string TraceMetadata::to_json() const {
  std::string out = "{";
  append_args(out, args);
  out += ",\"name\":";
  append_json_string(out, kind_text(name));
  out += ",\"ph\":";
  append_json_string(out, phase_text(ph));
  out += fmt::format(",\"pid\":{}", pid);
  if (tid) out += fmt::format(",\"tid\":{}", *tid);
  out.push_back('}');
  return out;
}

npu_utils::Result<std::vector<TraceSpan>> span_to_chrome_event(const SpanRecord& span,
                                                               SystemTime init_time) {
  TraceSpan event;
  std::uint64_t tid = 0;
  bool async = false;
  for (const auto& [key, value] : span.attributes) {
    std::string text = value.text();
    if (key == "cat") {
      event.cat = text;
    } else if (key == "pid") {
      const auto pid = parse_decimal<std::uint32_t>(text);
      if (!pid) return npu_utils::fail("Invalid pid value");
      event.pid = *pid;
    } else if (key == "tid") {
      const auto parsed = parse_decimal<std::uint64_t>(text);
      if (!parsed) return npu_utils::fail("Invalid tid value");
      tid = *parsed;
    } else if (key == "name") {
      event.name = text;
    } else if (key == "thread.id") {
      if (tid == 0) {
        const auto parsed = parse_decimal<std::uint64_t>(text);
        if (!parsed) return npu_utils::fail("Invalid tid value");
        tid = *parsed;
      }
      event.args.insert_or_assign(std::string(key), std::move(text));
    } else if (key == "thread.name") {
      event.thread_name = std::move(text);
    } else if (key == "device_name") {
      event.device_name = std::move(text);
    } else if (key == "span_type") {
      async = true;
    } else {
      event.args.insert_or_assign(std::string(key), std::move(text));
    }
  }
  event.tid = tid;
  const i128 start = unix_nanos(span.start);
  const i128 end = unix_nanos(span.end);
  if (start < 0 || end < 0)
    return npu_utils::fail("span time is earlier than the Unix epoch: {}", span.debug());
  if (init_time > span.start)
    return npu_utils::fail("base time is eariler than start time: {}", span.debug());
  if (!async && span.start > span.end)
    return npu_utils::fail("end time is eariler than start time: {}", span.debug());
  if (async && init_time > span.end)
    return npu_utils::fail("base time is eariler than end time: {}", span.debug());
  event.args["start_ts"] = i128_text(start);
  event.args["end_ts"] = i128_text(end);
  event.args["trace_id"] = hex_id(span.trace_id, 32);
  event.args["span_id"] = hex_id(span.span_id, 16);
  event.args["parent_span_id"] = hex_id(span.parent_span_id, 16);
  if (async) {
    event.tid = 0;
    event.id = hex_id(span.span_id, 16);
    TraceSpan begin = event;
    begin.ph = TracePhase::AsyncBegin;
    begin.ts = micros_between(init_time, span.start);
    TraceSpan finish = std::move(event);
    finish.ph = TracePhase::AsyncEnd;
    finish.ts = micros_between(init_time, span.end);
    return std::vector<TraceSpan>{std::move(begin), std::move(finish)};
  }
  event.ph = TracePhase::Complete;
  event.ts = micros_between(init_time, span.start);
  event.dur = micros_between(span.start, span.end);
  return std::vector<TraceSpan>{std::move(event)};
}

}  // namespace oskavel_telemetry::chrome

namespace oskavel_telemetry::chrome {
namespace {

// `i128_text` into `buffer` (a time in nanoseconds: 48 characters hold any).
std::string_view i128_into(std::array<char, 48>& buffer, i128 value) {
  if (value >= 0 && value <= static_cast<i128>(UINT64_MAX)) {
    char* const end = buffer.data() + buffer.size();
    const char* start = decimal_digits_before(end, static_cast<std::uint64_t>(value));
    return std::string_view(start, static_cast<std::size_t>(end - start));
  }
  const std::string text = i128_text(value);
  const std::size_t n = std::min(text.size(), buffer.size());
  std::copy_n(text.data(), n, buffer.data());
  return std::string_view(buffer.data(), n);
}

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* decimal_into(char* out, std::uint64_t value) {
  char digits[20];
  const char* start = decimal_digits_before(digits + sizeof digits, value);
  return put_short(
      out, std::string_view(start, static_cast<std::size_t>(digits + sizeof digits - start)));
}

// `key == literal`, with the literal's length known here: no call.
template <std::size_t N>
bool is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// `a < b` as texts, byte by byte: names are short and mostly told apart in
// their first bytes, where a comparison of the whole calls out.
bool key_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// `hex_id(value, width)` into `buffer` (a width of 16 or 32).
std::string_view hex_into(std::array<char, 48>& buffer, u128 value, int width) {
  char* const end = width == 32 ? hex32_into(buffer.data(), value)
                                : hex16_into(buffer.data(), static_cast<std::uint64_t>(value));
  return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// A string that needs no escape (digits, hexadecimal ids), quoted.
char* plain_string_into(char* out, std::string_view text) {
  *out++ = '"';
  out = put_short(out, text);
  *out++ = '"';
  return out;
}

}  // namespace

std::optional<EventNames> append_span_events(const SpanRecord& span, SystemTime init_time,
                                             EventScratch& scratch, std::string& out,
                                             bool& started) {
  // The attributes' texts: a text value is read where it is, other values
  // are written into the scratch texts (sized first: the views stay valid).
  std::vector<std::string>& texts = scratch.texts;
  if (texts.size() < span.attributes.size()) texts.resize(span.attributes.size());
  auto& args = scratch.args;
  args.clear();
  std::string_view cat, name;
  std::optional<std::string_view> thread_name, device_name;
  std::uint32_t pid = process_id();
  std::uint64_t tid = 0;
  bool async = false;
  for (std::size_t i = 0; i < span.attributes.size(); ++i) {
    const auto& [key, value] = span.attributes[i];
    std::string_view text;
    if (const auto held = held_text_of(value)) {
      text = *held;
    } else {
      texts[i] = value.text();
      text = texts[i];
    }
    if (is(key, "cat")) {
      cat = text;
    } else if (is(key, "pid")) {
      const auto parsed = parse_decimal<std::uint32_t>(text);
      if (!parsed) return std::nullopt;
      pid = *parsed;
    } else if (is(key, "tid")) {
      const auto parsed = parse_decimal<std::uint64_t>(text);
      if (!parsed) return std::nullopt;
      tid = *parsed;
    } else if (is(key, "name")) {
      name = text;
    } else if (is(key, "thread.id")) {
      if (tid == 0) {
        const auto parsed = parse_decimal<std::uint64_t>(text);
        if (!parsed) return std::nullopt;
        tid = *parsed;
      }
      args.emplace_back(key, text);
    } else if (is(key, "thread.name")) {
      thread_name = text;
    } else if (is(key, "device_name")) {
      device_name = text;
    } else if (is(key, "span_type")) {
      async = true;
    } else {
      args.emplace_back(key, text);
    }
  }
  const i128 start = unix_nanos(span.start);
  const i128 end = unix_nanos(span.end);
  if (start < 0 || end < 0 || init_time > span.start || (!async && span.start > span.end) ||
      (async && init_time > span.end))
    return std::nullopt;
  // As a map keyed by name: byte order, and the value set last for a name.
  // An insertion sort of the span's own (few) args, stable and in place,
  // then a merge with the five written here, in their byte order: after
  // the span's own, each of these had to be moved past most of the others.
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (std::size_t j = i; j > 0 && key_less(args[j].first, args[j - 1].first); --j)
      std::swap(args[j], args[j - 1]);
  }
  const std::string_view span_id = hex_into(scratch.fixed[3], span.span_id, 16);
  const std::pair<std::string_view, std::string_view> written[] = {
      {"end_ts", i128_into(scratch.fixed[1], end)},
      {"parent_span_id", hex_into(scratch.fixed[4], span.parent_span_id, 16)},
      {"span_id", span_id},
      {"start_ts", i128_into(scratch.fixed[0], start)},
      {"trace_id", hex_into(scratch.fixed[2], span.trace_id, 32)},
  };
  // An arg of the span before one of these of the same name (this one is
  // then the value set last).
  auto& merged = scratch.merged;
  merged.clear();
  for (std::size_t i = 0, k = 0; i < args.size() || k < std::size(written);) {
    if (k == std::size(written) ||
        (i < args.size() && !key_less(written[k].first, args[i].first))) {
      merged.push_back({args[i].first, args[i].second, false});
      ++i;
    } else {
      merged.push_back({written[k].first, written[k].second, true});
      ++k;
    }
  }
  // Times as nanoseconds, written as `micros_between` gives them.
  const i128 since_init = start - unix_nanos(init_time);
  // Each event is written into room taken for it once: every string at its
  // longest escaped form, every number at its longest text.
  std::size_t room = 160 + json_string_room(cat.size()) + json_string_room(name.size()) +
                     json_string_room(span_id.size()) + 2 * kJsonMicrosRoom;
  for (const EventArg& arg : merged)
    room += json_string_room(arg.key.size()) + json_string_room(arg.value.size()) + 2;
  const auto write = [&](TracePhase ph, i128 ts, std::optional<i128> dur) {
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
      char* p = data + at;
      if (started) *p++ = ',';
      p = put_text(p, "{\"args\":{");
      bool first = true;
      for (std::size_t i = 0; i < merged.size(); ++i) {
        if (i + 1 < merged.size() && merged[i + 1].key == merged[i].key) continue;
        if (!first) *p++ = ',';
        first = false;
        if (merged[i].plain) {
          p = plain_string_into(p, merged[i].key);
          *p++ = ':';
          p = plain_string_into(p, merged[i].value);
        } else {
          p = json_string_into(p, merged[i].key);
          *p++ = ':';
          p = json_string_into(p, merged[i].value);
        }
      }
      p = put_text(p, "},\"cat\":");
      p = json_string_into(p, cat);
      if (dur) {
        p = put_text(p, ",\"dur\":");
        p = json_micros_into(p, *dur);
      }
      if (async) {
        p = put_text(p, ",\"id\":");
        p = plain_string_into(p, span_id);
      }
      p = put_text(p, ",\"name\":");
      p = json_string_into(p, name);
      p = put_text(p, ",\"ph\":");
      p = plain_string_into(p, phase_text(ph));
      p = put_text(p, ",\"pid\":");
      p = decimal_into(p, pid);
      p = put_text(p, ",\"tid\":");
      p = decimal_into(p, async ? std::uint64_t{0} : tid);
      p = put_text(p, ",\"ts\":");
      p = json_micros_into(p, ts);
      p = put_text(p, "}\n");
      return static_cast<std::size_t>(p - data);
    });
    started = true;
  };
  if (async) {
    write(TracePhase::AsyncBegin, since_init, std::nullopt);
    write(TracePhase::AsyncEnd, end - unix_nanos(init_time), std::nullopt);
  } else {
    write(TracePhase::Complete, since_init, end - start);
  }
  return EventNames{pid, async ? 0 : tid, thread_name, device_name};
}

}  // namespace oskavel_telemetry::chrome
