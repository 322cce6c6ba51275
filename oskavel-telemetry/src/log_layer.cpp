// Formatting and writing of log lines.
#include "oskavel-telemetry/src/log_layer.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "oskavel-telemetry/src/collector.h"

namespace oskavel_telemetry {
namespace {

// Fields as the log shows them: the message bare, the others "name=value",
// separated by single blanks.
void append_fields(std::string& out, std::span<const Field> fields) {
  bool first = true;
  for (const Field& field : fields) {
    if (!first) out.push_back(' ');
    first = false;
    // Only the name decides, not the position: a span field called "message" is shown bare as
    // well.
    if (field.name == "message") {
      out += field.value.log_text();
    } else {
      out += field.name;
      out.push_back('=');
      out += field.value.log_text();
    }
  }
}

// Shorter names get a leading blank, so that the text after the level starts in the same column on
// each line.
std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

}  // namespace

std::string utc_timestamp(SystemTime time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative fraction. One
  // microsecond before the epoch gives 0 s and -1, which becomes -1 s and 999999, printed as
  // 1969-12-31T23:59:59.999999Z.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same text is tried again.
      if (errno == EINTR) continue;
      return;  // Nowhere to report a failing log output.
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

LogLayer::LogLayer()
    : LogLayer([](std::string_view line) { write_all(STDOUT_FILENO, line); },
               [] { return std::chrono::system_clock::now(); }) {}

LogLayer::LogLayer(Writer writer, Clock clock)
    : writer_(std::move(writer)), clock_(std::move(clock)) {}

std::string LogLayer::format(const Event& event, SystemTime now) const {
  std::string line = utc_timestamp(now);
  line.push_back(' ');
  line += padded_level(event.metadata->level);
  line.push_back(' ');
  std::vector<const SpanNode*> scope;
  for (const SpanNode* span = event.parent; span != nullptr; span = span->parent) {
    // Spans this slot's filter refused are skipped, but the walk goes on to their parents. The
    // slot must be set before events arrive, or slot 0 is asked.
    if (Collector::slot_sees(*span, slot_)) scope.push_back(span);
  }
  // The walk collected the innermost span first; reading it backwards puts the outermost first.
  for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
    line += (*it)->metadata->name;
    const std::vector<Field> fields = (*it)->fields();
    if (!fields.empty()) {
      line.push_back('{');
      append_fields(line, fields);
      line.push_back('}');
    }
    line.push_back(':');
  }
  // Without spans, the blank after the level already separates the target.
  if (!scope.empty()) line.push_back(' ');
  line += event.metadata->target;
  line += ": ";
  std::vector<Field> fields;
  fields.reserve(event.values.size());
  // Values match names by index, so the callsite needs at least as many names as the event has
  // values.
  for (std::size_t i = 0; i < event.values.size(); ++i)
    fields.push_back(Field{event.metadata->fields[i], event.values[i]});
  append_fields(line, fields);
  line.push_back('\n');
  return line;
}

void LogLayer::on_event(const Event& event) {
  // The writer gets the whole line, line break included, in one call.
  writer_(format(event, clock_()));
}

}  // namespace oskavel_telemetry
