// Chrome trace records, their JSON text and the span conversion.
#include "oskavel-telemetry/src/exporter/chrome/trace_event.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "oskavel-telemetry/src/exporter/chrome/json_text.h"

namespace oskavel_telemetry::chrome {
namespace {

// The whole text has to be the number: "12x", "", "+7" and a value too large for T ("4294967296"
// for 32 bits) give nothing, and so does "-1" for an unsigned T. std::from_chars skips no leading
// blanks either.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The map's order is the order in the file: by key, byte by byte. `make_shape` arranges its names
// the same way, so both paths give the same text. An empty map still writes an empty object.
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

// The difference is taken in whole nanoseconds and only then made a double. Nanoseconds since 1970
// are past the 53 bits a double holds exactly, so subtracting doubles would lose the last digits.
// A gap of 1500 ns gives 1.5; the result is negative when `to` is the earlier time.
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
  // Reached only by a value that is none of the enumerators.
  return "process_name";
}

}  // namespace

// The letters of the Chrome trace event format: "X" is one event with its own duration, "b" and
// "e" are two events that belong together by their id, "M" is a record that names or sorts a
// track.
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
// Runs in the child of a fork, where the inherited number is the parent's. Zero stands for "not
// asked yet".
void forget_pid() {
  cached_pid.store(0, std::memory_order_relaxed);
}
}  // namespace

// Relaxed order is enough: threads that find zero at the same time all store the same number. The
// handler is registered before the number is stored, so a child never inherits a cached number
// without the handler that clears it.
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

// The members come in the byte order of their names: args, cat, dur, id, name, ph, pid, tid, ts.
// `append_events` and `make_template` write this same layout by hand, so a change here has to be
// made there too. An absent `dur` or `id` leaves out the whole member, not just its value.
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

// Names a whole process, so there is no thread number, and `to_json` then leaves the "tid" member
// out.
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

// The thread's own number is its sort key, written as a string like the other args: thread 42 gets
// "sort_index":"42".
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

// The plain form of the conversion, one event for an ordinary span and two for an async one. The
// exporter comes here when `append_span_events` refuses a span, to get either the events or the
// text of the error. The checks and the meaning of each attribute name must therefore match those
// in `append_events`.
npu_utils::Result<std::vector<TraceSpan>> span_to_chrome_event(const SpanRecord& span,
                                                               SystemTime init_time) {
  TraceSpan event;
  std::uint64_t tid = 0;
  bool async = false;
  // The attributes are read in list order and a later one replaces an earlier one of the same
  // name.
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
      // "thread.id" gives the thread only while no other number is known; a "tid" attribute wins
      // wherever it stands in the list. With tid=7 before it, "thread.id" is not even parsed, but
      // it is kept as an arg in either case.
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
      // The attribute's presence alone makes the span async: its value is not looked at and does
      // not appear among the args.
      async = true;
    } else {
      event.args.insert_or_assign(std::string(key), std::move(text));
    }
  }
  event.tid = tid;
  const i128 start = unix_nanos(span.start);
  const i128 end = unix_nanos(span.end);
  // Equal times pass each of these checks, so a span of no length that starts at the base time is
  // written with ts 0.0 and dur 0.0. An async span's end is held against the base time and not
  // against its start, because its two events carry separate times.
  if (start < 0 || end < 0)
    return npu_utils::fail("span time is earlier than the Unix epoch: {}", span.debug());
  if (init_time > span.start)
    return npu_utils::fail("base time is eariler than start time: {}", span.debug());
  if (!async && span.start > span.end)
    return npu_utils::fail("end time is eariler than start time: {}", span.debug());
  if (async && init_time > span.end)
    return npu_utils::fail("base time is eariler than end time: {}", span.debug());
  // Set after the loop so that these five replace attributes of the same names.
  event.args["start_ts"] = i128_text(start);
  event.args["end_ts"] = i128_text(end);
  event.args["trace_id"] = hex_id(span.trace_id, 32);
  event.args["span_id"] = hex_id(span.span_id, 16);
  event.args["parent_span_id"] = hex_id(span.parent_span_id, 16);
  // Both halves carry the same id, args and name, and thread 0 in place of the span's own. With
  // the base at 1000 ns, a start at 3500 and an end at 6000, the "b" event gets ts 2.5 and the "e"
  // event ts 5.0. The copy has to be made before `event` is moved from.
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

char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// `key == literal`, with the literal's length known here: no call.
template <std::size_t N>
bool is(std::string_view key, const char (&literal)[N]) {
  // N counts the literal's closing zero: "cat" has N = 4 and matches names of 3 bytes. The length
  // is compared first, so the memcmp stays within the name.
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// `a < b` as texts, byte by byte: names are short and mostly told apart in
// their first bytes, where a comparison of the whole calls out.
bool key_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  // The bytes are compared unsigned, as std::string does it in the map of the plain conversion.
  // With a signed char, a name with a byte from 0x80 up would sort before the ASCII ones and the
  // two paths would order their args differently.
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// A string that needs no escape (digits, hexadecimal ids), quoted.
char* plain_string_into(char* out, std::string_view text) {
  *out++ = '"';
  // Nothing is checked or escaped here, so a quote or a backslash in `text` would end or garble
  // the JSON string.
  out = put_short(out, text);
  *out++ = '"';
  return out;
}

using Kind = EventArg::Kind;

// Whether two names are the same text, in line (names are short).
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The arg's value as `FieldValue::text` gives it, for the names whose text
// the conversion reads: an integer's digits are written into `buffer`.
std::string_view text_of(EventArg& arg, std::string& buffer) {
  // The returned view may point into `buffer`, so it lasts only until that string changes. The arg
  // becomes `Plain`, which makes a second call return the same text.
  if (arg.kind == Kind::Unsigned || arg.kind == Kind::Signed) {
    const bool negative = arg.kind == Kind::Signed && static_cast<std::int64_t>(arg.number) < 0;
    // A signed value is held as its 64 bits, so unsigned subtraction gives its size without
    // overflow, for the smallest value too: -5 is held as 2^64 - 5, and 0 minus that is 5. A sign
    // and up to 20 digits fit the 21 bytes below.
    const std::uint64_t magnitude = negative ? 0 - arg.number : arg.number;
    buffer.resize_and_overwrite(21, [&](char* data, std::size_t) {
      char* p = data;
      if (negative) *p++ = '-';
      return static_cast<std::size_t>(decimal_into(p, magnitude) - data);
    });
    arg.kind = Kind::Plain;
    arg.text = buffer;
  }
  return arg.text;
}

// The arg's value as the number its text reads as (`parse_decimal`) into
// `number`; false when it reads as none. (An optional result was built on
// the stack and read back.)
template <typename T>
bool number_of(const EventArg& arg, T& number) {
  // Gives what parsing the digits would give, without writing them: a negative number is refused,
  // as its minus sign would be, and so is one too large for T, such as 4294967296 for a 32-bit
  // pid.
  if (arg.kind == Kind::Unsigned || arg.kind == Kind::Signed) {
    if (arg.kind == Kind::Signed && static_cast<std::int64_t>(arg.number) < 0) return false;
    if (arg.number > std::numeric_limits<T>::max()) return false;
    number = static_cast<T>(arg.number);
    return true;
  }
  const auto parsed = parse_decimal<T>(arg.text);
  if (parsed) number = *parsed;
  return parsed.has_value();
}

// An arg's value, quoted: a text escaped, an integer's digits.
char* arg_value_into(char* p, const EventArg& arg) {
  // Integers are quoted as well, because the args of a `TraceSpan` are strings: 42 is written as
  // "42". An integer takes at most 22 bytes here, two quotes and 20 characters, which the callers'
  // allowance of 23 covers.
  switch (arg.kind) {
    case Kind::Text:
      return json_string_into(p, arg.text);
    case Kind::Plain:
      return plain_string_into(p, arg.text);
    case Kind::Unsigned:
      *p++ = '"';
      p = decimal_into(p, arg.number);
      break;
    case Kind::Signed:
      *p++ = '"';
      if (static_cast<std::int64_t>(arg.number) < 0) {
        *p++ = '-';
        p = decimal_into(p, 0 - arg.number);
      } else {
        p = decimal_into(p, arg.number);
      }
      break;
  }
  *p++ = '"';
  return p;
}

// The args the conversion writes, in byte order of their names; each is the
// value set last for its name.
enum class Written : std::uint8_t { EndTs, ParentSpanId, SpanId, StartTs, TraceId };
// Kept in byte order and in the order of `Written`: `make_shape` merges this list with the sorted
// names, and a key's place in it is used as the `Written` value.
constexpr std::string_view kWrittenKeys[] = {"end_ts", "parent_span_id", "span_id", "start_ts",
                                             "trace_id"};

using Role = EventShape::Role;

// What an attribute of this name is to the conversion.
Role role_of(std::string_view key) {
  // The length picks the few names worth comparing, so most other names cost no comparison at all.
  // A new special name needs a case for its length here, and a branch in `span_to_chrome_event`.
  switch (key.size()) {
    case 3:
      if (is(key, "cat")) return Role::Cat;
      if (is(key, "pid")) return Role::Pid;
      if (is(key, "tid")) return Role::Tid;
      break;
    case 4:
      if (is(key, "name")) return Role::Name;
      break;
    case 9:
      if (is(key, "thread.id")) return Role::ThreadId;
      if (is(key, "span_type")) return Role::SpanType;
      break;
    case 11:
      if (is(key, "thread.name")) return Role::ThreadName;
      if (is(key, "device_name")) return Role::DeviceName;
      break;
    default:
      break;
  }
  return Role::Arg;
}

// A hash of the places and lengths of the attributes' names.
template <typename Source>
std::uint64_t shape_hash(const Source& span) {
  // The addresses are hashed, not the characters, so the cost does not grow with the names. The
  // multiplication at each step makes the order count: the same names in another order give
  // another hash.
  const std::size_t count = span.size();
  std::uint64_t hash = count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = span.key(i);
    hash =
        (hash ^ (reinterpret_cast<std::uintptr_t>(key.data()) + key.size())) * 0x9E3779B97F4A7C15u;
  }
  return hash;
}

// The hash only turns most mismatches away early; two lists may share one, so each address and
// length is compared too. The characters are not, which means a name has to stay unchanged at its
// address for as long as a shape refers to it.
template <typename Source>
bool same_shape(const EventShape& shape, std::uint64_t hash, const Source& span) {
  if (!shape.made || shape.hash != hash || shape.keys.size() != span.size()) return false;
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    const std::string_view key = span.key(i);
    if (shape.keys[i].first != key.data() || shape.keys[i].second != key.size()) return false;
  }
  return true;
}

// The shape of the span's list of names: its args as a map keyed by name
// (byte order, the value set last for a name), the five the conversion
// writes among them (the value set last for theirs).
template <typename Source>
void make_shape(EventShape& shape, std::uint64_t hash, const Source& span) {
  // Does the work that depends on the names alone, so that spans with the same list of names need
  // no sorting and no escaping of keys. The vectors are cleared, not replaced, and keep their
  // memory for the next shape.
  shape.made = true;
  shape.hash = hash;
  shape.keys.clear();
  shape.roles.clear();
  std::vector<std::uint32_t> sorted;
  for (std::size_t i = 0; i < span.size(); ++i) {
    const std::string_view key = span.key(i);
    shape.keys.emplace_back(key.data(), key.size());
    shape.roles.push_back(role_of(key));
    // The other roles go into members of the event itself or into the name records. "thread.id" is
    // both the thread's number and an arg, so it stays in the list.
    if (shape.roles.back() != Role::Arg && shape.roles.back() != Role::ThreadId) continue;
    // Stable: of names alike, the later stays later.
    auto at = sorted.end();
    while (at != sorted.begin() && key_less(key, span.key(*(at - 1)))) --at;
    // An insertion sort of places, not of names. For the names b, a, b at places 0, 1, 2 it leaves
    // 1, 0, 2: the two b stay in list order, and the merge below relies on that to find the last
    // one.
    sorted.insert(at, static_cast<std::uint32_t>(i));
  }
  shape.written_order.clear();
  shape.key_texts.clear();
  shape.key_ends.clear();
  // Appends the key as it will stand in the event, quoted and with its colon, and notes where it
  // ends. A first key a takes 4 bytes ("a":), so key_ends[0] is 4 and the second key's text starts
  // there.
  const auto add_key = [&](std::string_view key, bool plain) {
    const std::size_t at = shape.key_texts.size();
    shape.key_texts.resize_and_overwrite(
        at + json_string_room(key.size()) + 1, [&](char* data, std::size_t) {
          char* p = data + at;
          p = plain ? plain_string_into(p, key) : json_string_into(p, key);
          *p++ = ':';
          return static_cast<std::size_t>(p - data);
        });
    shape.key_ends.push_back(static_cast<std::uint32_t>(shape.key_texts.size()));
  };
  const std::size_t n = sorted.size();
  const auto key_at = [&](std::size_t i) { return span.key(sorted[i]); };
  // Merges two sorted lists, the span's names and the five written ones, taking the smaller each
  // time. Places 1, 0, 2 for a, b, b give the order 1, 2 and then the written keys. `key_less` is
  // asked for k only while k is in range, and the loop ends when both lists are used up.
  for (std::size_t i = 0, k = 0; i < n || k < std::size(kWrittenKeys);) {
    if (i < n && (k == std::size(kWrittenKeys) || key_less(key_at(i), kWrittenKeys[k]))) {
      const std::size_t place = sorted[i++];
      // The next entry has the same name and was set later, so this one is dropped.
      if (i < n && same_key(key_at(i), span.key(place))) continue;
      shape.written_order.push_back(static_cast<std::uint32_t>(place));
      add_key(span.key(place), false);
    } else if (i < n && same_key(key_at(i), kWrittenKeys[k])) {
      ++i;  // the written one is set last
    } else {
      // Adding `kWritten` tells a written arg from a place in the attribute list: the writer takes
      // items from that value up as `Written` and smaller ones as places.
      shape.written_order.push_back(EventShape::kWritten + static_cast<std::uint32_t>(k));
      add_key(kWrittenKeys[k++], true);
    }
  }
}

// Writes a span's one or two events straight into `out`. Each `return false` comes before the
// first write, so a refused span leaves `out` and `started` as they were and the caller can
// convert it again. `names` may be half filled by then and counts only after true.
template <typename Source>
bool append_events(const Source& span, SystemTime init_time, EventScratch& scratch,
                   std::string& out, bool& started, EventNames& names) {
  const std::uint64_t hash = shape_hash(span);
  // The top six bits, 0 to 63, choose the entry, since the multiplication mixes the high bits
  // best. Two shapes that fall on one entry replace each other, which costs a rebuild and nothing
  // else.
  EventShape& shape = scratch.shapes[hash >> 58];
  if (!same_shape(shape, hash, span)) make_shape(shape, hash, span);
  // The attributes' values: a text is read where it is held, an integer
  // kept as its number (its digits written where the arg is), other values
  // written into the scratch texts (sized first: the views stay valid).
  // Each value is written in its place in the list: a copy of one just
  // written waits for its bytes.
  const std::size_t count = span.size();
  std::vector<std::string>& texts = scratch.texts;
  if (texts.size() < count) texts.resize(count);
  auto& args = scratch.args;
  if (args.size() < count) args.resize(count);
  std::string_view cat, name;
  names.has_thread_name = false;
  names.has_device_name = false;
  // The process's own number stands unless a "pid" attribute replaces it.
  std::uint32_t pid = process_id();
  std::uint64_t tid = 0;
  bool async = false;
  // Every value at its longest text, quoted (those of the roles below too).
  std::size_t values_room = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Role role = shape.roles[i];
    if (role == Role::SpanType) {
      // The value is not fetched, so args[i] keeps what an earlier span left there. That does no
      // harm, as the shape's order has no place with this role.
      async = true;
      continue;
    }
    EventArg& arg = args[i];
    span.value(i, arg, texts[i]);
    switch (role) {
      case Role::Arg:
        break;
      case Role::ThreadId:
        // Parsed only while no number is known, as in `span_to_chrome_event`. The break, where the
        // other roles continue, lets the value be counted below, because it is written as an arg
        // too.
        if (tid == 0 && !number_of(arg, tid)) return false;
        break;
      case Role::Cat:
        cat = text_of(arg, texts[i]);
        continue;
      case Role::Pid:
        if (!number_of(arg, pid)) return false;
        continue;
      case Role::Tid:
        if (!number_of(arg, tid)) return false;
        continue;
      case Role::Name:
        name = text_of(arg, texts[i]);
        continue;
      case Role::ThreadName:
        names.thread_name = text_of(arg, texts[i]);
        names.has_thread_name = true;
        continue;
      default:
        names.device_name = text_of(arg, texts[i]);
        names.has_device_name = true;
        continue;
    }
    values_room +=
        arg.kind == Kind::Text ? json_string_room(arg.text.size()) : arg.text.size() + 23;
  }
  const i128 start = unix_nanos(span.start());
  const i128 end = unix_nanos(span.end());
  if (start < 0 || end < 0 || init_time > span.start() || (!async && span.start() > span.end()) ||
      (async && init_time > span.end()))
    return false;
  // The digits are kept from span to span, as the number rarely differs. A size of 0 means none
  // have been written yet.
  if (pid != scratch.pid || scratch.pid_size == 0) {
    scratch.pid = pid;
    scratch.pid_size = static_cast<std::size_t>(decimal_into(scratch.pid_text.data(), pid) -
                                                scratch.pid_text.data());
  }
  const std::string_view pid_text(scratch.pid_text.data(), scratch.pid_size);
  // Both times are past the start (checked above), as nanoseconds, written
  // as `micros_between` gives them.
  const i128 init = unix_nanos(init_time);
  const auto since_init = static_cast<std::uint64_t>(start - init);
  // Each event is written into room taken for it once: every string at its
  // longest escaped form, every number at its longest text (the five
  // written args' values take 160 at most).
  const std::size_t room = 320 + json_string_room(cat.size()) + json_string_room(name.size()) +
                           2 * kJsonMicrosRoom + shape.key_texts.size() +
                           shape.written_order.size() + values_room;
  // The quotes go around whatever the switch writes, since times and ids are string args. None of
  // these values can hold a character that needs an escape.
  const auto write_written = [&](char* p, std::uint32_t k) {
    *p++ = '"';
    switch (static_cast<Written>(k)) {
      case Written::EndTs:
        p = scratch.times.into(p, static_cast<std::uint64_t>(end));
        break;
      case Written::ParentSpanId:
        p = hex16_into(p, span.parent_span_id());
        break;
      case Written::SpanId:
        p = hex16_into(p, span.span_id());
        break;
      case Written::StartTs:
        p = scratch.times.into(p, static_cast<std::uint64_t>(start));
        break;
      case Written::TraceId:
        p = hex32_into(p, span.trace_id());
        break;
    }
    *p++ = '"';
    return p;
  };
  // Unchecked in the loop below: the shape's places are the span's.
  const EventArg* const arg_at = args.data();
  const std::uint32_t* const order = shape.written_order.data();
  const std::uint32_t* const key_ends = shape.key_ends.data();
  const char* const key_texts = shape.key_texts.data();
  const std::size_t written = shape.written_order.size();
  const auto write = [&](char ph, std::uint64_t ts, bool has_dur, std::uint64_t dur) {
    const std::size_t at = out.size();
    // The string grows once to the upper bound and is then cut to the returned length. Nothing
    // checks the bound while writing, so text added below must be added to `room` as well. The
    // fixed pieces with comma, pid, tid and id take at most 118 bytes, which together with the 160
    // for the written args fit in the 320.
    out.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
      char* p = data + at;
      // The comma goes before an event, so the file never ends in one. `started` is set after each
      // write, and an async span's second event therefore gets its comma even when its first one
      // opened the file.
      if (started) *p++ = ',';
      p = put_text(p, "{\"args\":{");
      for (std::size_t i = 0; i < written; ++i) {
        if (i > 0) *p++ = ',';
        const std::uint32_t from = i == 0 ? 0 : key_ends[i - 1];
        p = put_short(p, std::string_view(key_texts + from, key_ends[i] - from));
        const std::uint32_t item = order[i];
        p = item >= EventShape::kWritten ? write_written(p, item - EventShape::kWritten)
                                         : arg_value_into(p, arg_at[item]);
      }
      p = put_text(p, "},\"cat\":");
      p = json_string_into(p, cat);
      if (has_dur) {
        p = put_text(p, ",\"dur\":");
        p = json_micros_into(p, dur);
      }
      if (async) {
        p = put_text(p, ",\"id\":\"");
        p = hex16_into(p, span.span_id());
        *p++ = '"';
      }
      p = put_text(p, ",\"name\":");
      p = json_string_into(p, name);
      p = put_text(p, ",\"ph\":\"");
      *p++ = ph;
      p = put_text(p, "\",\"pid\":");
      p = put_short(p, pid_text);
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
    write('b', since_init, false, 0);
    write('e', static_cast<std::uint64_t>(end - init), false, 0);
  } else {
    write('X', since_init, true, static_cast<std::uint64_t>(end - start));
  }
  // The thread's name is noted under the number the event was written with, or the name record
  // would belong to a track without events. For async spans that number is 0.
  names.pid = pid;
  names.tid = async ? 0 : tid;
  return true;
}

using Slot = EventTemplate::Slot;
// `make_template` turns a `Written` value into a slot by adding it to `Slot::EndTs`, so the five
// slots must follow one another in the order of `Written`. This compares the distance between the
// first and the last.
static_assert(static_cast<int>(Slot::TraceId) - static_cast<int>(Slot::EndTs) ==
              static_cast<int>(Written::TraceId));

// The template of the events of spans like `span` (`t.varying` set), the
// text `append_events` writes for them with its constant parts in place.
void make_template(EventTemplate& t, const ClosedAttributes& span, EventShape& shape,
                   std::uint32_t pid) {
  // Everything that is the same for each span of the callsite becomes text here, and the rest
  // becomes slots filled by `append_closed_events`. The layout has to stay that of
  // `append_events`, which takes over when a template is not usable.
  const ClosedSpan& closed = span.span;
  t.set(closed, span.named);
  t.pid = pid;
  t.async = false;
  t.reads.clear();
  t.text.clear();
  t.has_thread_name = t.has_device_name = false;
  t.reads_thread_name = t.reads_device_name = false;
  // The hash is 0 because this shape is not looked up; it is used only while the template is
  // built.
  make_shape(shape, 0, span);
  constexpr std::size_t kNone = ~std::size_t{0};
  // The attribute each role's text is taken from: the last of its name.
  std::size_t cat = kNone, name = kNone, thread_name = kNone, device_name = kNone;
  std::size_t thread_ids = 0;
  t.usable = true;
  for (std::size_t i = 0; i < span.size(); ++i) {
    switch (shape.roles[i]) {
      case Role::Pid:
      case Role::Tid:
        // A "pid" or "tid" attribute would replace the numbers the template takes from the process
        // and the closed span, so such spans go through `append_events`.
        t.usable = false;
        break;
      case Role::ThreadId:
        ++thread_ids;
        break;
      case Role::Cat:
        cat = i;
        break;
      case Role::Name:
        name = i;
        break;
      case Role::ThreadName:
        thread_name = i;
        break;
      case Role::DeviceName:
        device_name = i;
        break;
      case Role::SpanType:
        t.async = true;
        break;
      case Role::Arg:
        break;
    }
  }
  // The one "thread.id" is the thread's number, written before the fields.
  if (thread_ids != 1 || shape.roles[span.lead - 1] != Role::ThreadId) t.usable = false;
  // The text is finished even though it is empty, and `usable` stays false to send the callsite's
  // spans to `append_events`.
  if (!t.usable) {
    t.text.finish();
    return;
  }
  // Attribute `i`'s static text, kept in the template, when it has one.
  const auto baked = [&](std::size_t i, std::string_view& text) {
    // The first `lead` places come before the span's own fields and have no static text to take.
    // After them, place `i` is field `i - lead`: with a lead of 2, place 5 is field 3.
    return i >= span.lead && t.bake(closed, i - span.lead, text);
  };
  const auto slot = [&](Slot s, std::size_t place = 0) {
    t.text.add_slot(static_cast<std::uint8_t>(s), static_cast<std::uint32_t>(place));
  };
  std::string& text = t.text.text();
  // A role's text: static, or read for each span.
  const auto role_text = [&](std::size_t i, Role role, Slot s) {
    std::string_view held;
    // Without such an attribute the member is an empty string, as in `append_events`, where the
    // view stays empty.
    if (i == kNone) {
      append_json_string(text, "");
    } else if (baked(i, held)) {
      // Escaped once here, and from then on copied as part of the constant text.
      append_json_string(text, held);
    } else {
      slot(s, i);
      t.reads.emplace_back(static_cast<std::uint32_t>(i), role);
    }
  };
  t.text.add("{\"args\":{");
  for (std::size_t i = 0; i < shape.written_order.size(); ++i) {
    if (i > 0) t.text.add(",");
    const std::uint32_t from = i == 0 ? 0 : shape.key_ends[i - 1];
    t.text.add(std::string_view(shape.key_texts).substr(from, shape.key_ends[i] - from));
    const std::uint32_t item = shape.written_order[i];
    std::string_view held;
    if (item >= EventShape::kWritten) {
      // In the order of `Written`.
      t.text.add("\"");
      // For example `kWritten` + 2 is `Written::SpanId` and gives the slot two after
      // `Slot::EndTs`.
      slot(
          static_cast<Slot>(static_cast<std::uint32_t>(Slot::EndTs) + item - EventShape::kWritten));
      t.text.add("\"");
    } else if (shape.roles[item] == Role::ThreadId) {
      t.text.add("\"");
      slot(Slot::ThreadId);
      t.text.add("\"");
    } else if (baked(item, held)) {
      append_json_string(text, held);
    } else {
      slot(Slot::Arg, item);
      t.reads.emplace_back(item, Role::Arg);
    }
  }
  t.text.add("},\"cat\":");
  role_text(cat, Role::Cat, Slot::Cat);
  if (t.async) {
    t.text.add(",\"id\":\"");
    slot(Slot::Id);
    t.text.add("\"");
  } else {
    t.text.add(",\"dur\":");
    slot(Slot::Dur);
  }
  t.text.add(",\"name\":");
  role_text(name, Role::Name, Slot::Name);
  t.text.add(",\"ph\":\"");
  // One template serves both events of an async span, so their letter is a slot. An ordinary span
  // has a single event and its "X" can be constant.
  if (t.async)
    slot(Slot::Ph);
  else
    t.text.add("X");
  t.text.add("\",\"pid\":");
  // The number is part of the constant text, which is why `append_closed_events` builds the
  // template again when the process id differs, as in a forked child.
  t.text.add(std::to_string(pid));
  t.text.add(",\"tid\":");
  if (t.async)
    t.text.add("0");
  else
    slot(Slot::Tid);
  t.text.add(",\"ts\":");
  slot(Slot::Ts);
  t.text.add("}\n");
  t.text.finish();
  // The names records' texts.
  std::string_view held;
  // These names are not part of the event's text. They are handed to the exporter, which writes
  // them as records at shutdown, so they are held beside the template or read for each span.
  if (thread_name != kNone) {
    t.has_thread_name = true;
    if (baked(thread_name, held)) {
      t.thread_name = held;
    } else {
      t.reads_thread_name = true;
      t.reads.emplace_back(static_cast<std::uint32_t>(thread_name), Role::ThreadName);
    }
  }
  if (device_name != kNone) {
    t.has_device_name = true;
    if (baked(device_name, held)) {
      t.device_name = held;
    } else {
      t.reads_device_name = true;
      t.reads.emplace_back(static_cast<std::uint32_t>(device_name), Role::DeviceName);
    }
  }
}

// The room the slots of one event take besides the values read: five
// written args (quoted times and ids), the thread's number, the duration,
// the id, the phase, the "tid", the time.
constexpr std::size_t kSlotsRoom = 5 * 42 + 22 + kJsonMicrosRoom + 16 + 1 + 20 + kJsonMicrosRoom;

// `append_events` for a queued closed span, through its callsite's
// template.
bool append_closed_events(const ClosedSpan& closed, SystemTime init_time, EventScratch& scratch,
                          std::string& out, bool& started, EventNames& names) {
  const ClosedAttributes span(closed);
  EventTemplate& t = template_of(closed, span.named, scratch.templates);
  const std::uint32_t pid = process_id();
  // A template made for another callsite or process starts over with each field taken as static.
  // `varying` must be set before `make_template` runs.
  if (!t.fits(closed, span.named) || t.pid != pid) {
    t.varying.assign(closed.field_count(), false);
    make_template(t, span, scratch.template_shape, pid);
  }
  // A static text that changed is read for each span from now on.
  for (std::ptrdiff_t changed; (changed = t.changed_field(closed)) >= 0;) {
    t.varying[static_cast<std::size_t>(changed)] = true;
    make_template(t, span, scratch.template_shape, pid);
  }
  if (!t.usable) return append_events(span, init_time, scratch, out, started, names);
  const std::size_t count = span.size();
  std::vector<std::string>& texts = scratch.texts;
  if (texts.size() < count) texts.resize(count);
  auto& args = scratch.args;
  if (args.size() < count) args.resize(count);
  std::string_view cat, name;
  // The static names come first; those read for each span replace them in the loop below.
  names.has_thread_name = t.has_thread_name;
  names.thread_name = t.thread_name;
  names.has_device_name = t.has_device_name;
  names.device_name = t.device_name;
  std::size_t values_room = 0;
  // Only the attributes without static text are fetched. Cat and name add their room here because
  // `room` below has no terms for them: a static one is already counted in the template's size.
  for (const auto& [place, role] : t.reads) {
    EventArg& arg = args[place];
    span.value(place, arg, texts[place]);
    switch (role) {
      case Role::Arg:
        values_room +=
            arg.kind == Kind::Text ? json_string_room(arg.text.size()) : arg.text.size() + 23;
        break;
      case Role::Cat:
        cat = text_of(arg, texts[place]);
        values_room += json_string_room(cat.size());
        break;
      case Role::Name:
        name = text_of(arg, texts[place]);
        values_room += json_string_room(name.size());
        break;
      case Role::ThreadName:
        names.thread_name = text_of(arg, texts[place]);
        break;
      case Role::DeviceName:
        names.device_name = text_of(arg, texts[place]);
        break;
      default:
        break;
    }
  }
  const bool async = t.async;
  const i128 start = unix_nanos(closed.start);
  const i128 end = unix_nanos(closed.end);
  // The same checks as in `append_events`, made before anything is written: on false `out` is
  // unchanged, and the exporter builds a record from the span and converts that for the error's
  // text.
  if (start < 0 || end < 0 || init_time > closed.start || (!async && closed.start > closed.end) ||
      (async && init_time > closed.end))
    return false;
  const i128 init = unix_nanos(init_time);
  const std::uint64_t tid = closed.thread_number;
  const std::size_t room = 1 + t.text.size() + TextTemplate::kPad + kSlotsRoom + values_room;
  const EventArg* const arg_at = args.data();
  const auto write = [&](char ph, std::uint64_t ts, std::uint64_t dur) {
    const std::size_t at = out.size();
    // As in `append_events`, the room is an upper bound that nothing checks while writing. A new
    // slot has to be counted in `kSlotsRoom`, or in `values_room` when its length depends on the
    // span.
    out.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
      char* p = data + at;
      if (started) *p++ = ',';
      p = t.text.write(p, [&](char* q, std::uint8_t s, std::uint32_t place) {
        switch (static_cast<Slot>(s)) {
          case Slot::Arg:
            return arg_value_into(q, arg_at[place]);
          case Slot::EndTs:
            return scratch.times.into(q, static_cast<std::uint64_t>(end));
          case Slot::ParentSpanId:
            return hex16_into(q, closed.parent_span_id);
          case Slot::SpanId:
            return hex16_into(q, closed.span_id);
          case Slot::StartTs:
            return scratch.times.into(q, static_cast<std::uint64_t>(start));
          case Slot::TraceId:
            return hex32_into(q, closed.trace_id);
          case Slot::ThreadId:
            return decimal_into(q, closed.thread_number);
          case Slot::Cat:
            return json_string_into(q, cat);
          case Slot::Name:
            return json_string_into(q, name);
          case Slot::Dur:
            return json_micros_into(q, dur);
          case Slot::Id:
            return hex16_into(q, closed.span_id);
          // Only async templates have this slot; for the others `ph` goes unused, as "X" stands in
          // the text.
          case Slot::Ph:
            *q++ = ph;
            return q;
          case Slot::Tid:
            return decimal_into(q, tid);
          case Slot::Ts:
            return json_micros_into(q, ts);
        }
        return q;
      });
      return static_cast<std::size_t>(p - data);
    });
    started = true;
  };
  // The duration passed as 0 is not written, since an async template has no such slot. The
  // subtractions cannot go below zero after the checks above.
  if (async) {
    write('b', static_cast<std::uint64_t>(start - init), 0);
    write('e', static_cast<std::uint64_t>(end - init), 0);
  } else {
    write('X', static_cast<std::uint64_t>(start - init), static_cast<std::uint64_t>(end - start));
  }
  names.pid = pid;
  names.tid = async ? 0 : tid;
  return true;
}

}  // namespace

bool append_span_events(const SpanRecord& span, SystemTime init_time, EventScratch& scratch,
                        std::string& out, bool& started, EventNames& names) {
  // A record has no callsite template to go through, so its names are matched against the shapes
  // kept in `scratch`. Passing the same `scratch` each time is what makes those shapes pay off.
  return append_events(RecordAttributes{span}, init_time, scratch, out, started, names);
}

bool append_span_events(const ClosedSpan& span, SystemTime init_time, EventScratch& scratch,
                        std::string& out, bool& started, EventNames& names) {
  return append_closed_events(span, init_time, scratch, out, started, names);
}

}  // namespace oskavel_telemetry::chrome
