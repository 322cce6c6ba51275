// A Chrome trace read into plain records (see chrome_trace.h).
#include "oskavel-rt-core/tests/chrome_trace.h"

#include <nlohmann/json.hpp>

namespace oskavel_rt_core::testing {

// Parses the whole text as JSON first, then copies each element into a TraceRecord, so callers
// work on plain strings and numbers. read_trace fills the args map, and arg looks a key up there.
std::optional<std::string> TraceRecord::arg(const std::string& key) const {
  auto found = args.find(key);
  if (found == args.end()) return std::nullopt;
  return found->second;
}

std::vector<TraceRecord> read_trace(const std::string& text) {
  const auto trace = nlohmann::json::parse(text);
  std::vector<TraceRecord> records;
  for (const auto& e : trace) {
    TraceRecord r;
    r.ph = e.value("ph", "");
    r.name = e.value("name", "");
    r.cat = e.value("cat", "");
    if (e.contains("ts")) r.ts = e["ts"].get<double>();
    if (e.contains("dur")) r.dur = e["dur"].get<double>();
    if (e.contains("pid")) r.pid = e["pid"].get<std::uint64_t>();
    if (e.contains("tid")) r.tid = e["tid"].get<std::uint64_t>();
    // Unlike a scalar field of the wrong type, an args value that is no object does not throw: the
    // record is kept with an empty map.
    if (auto args = e.find("args"); args != e.end() && args->is_object())
      for (const auto& [key, value] : args->items())
        if (value.is_string()) r.args.emplace(key, value.get<std::string>());
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace oskavel_rt_core::testing
