// A Chrome trace a test wrote, read into plain records. The JSON parser is
// compiled in chrome_trace.cpp alone: its header and templates made the
// tests that read traces the slowest unit of the runtime core's tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oskavel_rt_core::testing {

struct TraceRecord {
  // Empty when the record has none.
  std::string ph, name, cat;
  std::optional<double> ts, dur;
  std::optional<std::uint64_t> pid, tid;
  // The arguments whose values are strings: one of another type is absent,
  // as it equals no text.
  std::map<std::string, std::string> args;

  // The argument's text; none when it is absent or no string.
  std::optional<std::string> arg(const std::string& key) const;
};

// The trace's records in their order. A text that is no JSON array of
// records, or a field of the wrong type, throws the parser's exception.
std::vector<TraceRecord> read_trace(const std::string& text);

}  // namespace oskavel_rt_core::testing
