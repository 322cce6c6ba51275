// The trace checker of the tests.
#include "oskavel-telemetry/tests/trace_check.h"

#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace oskavel_telemetry::testing {

std::string check_trace(const std::string& text, TraceCheck& check) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return fmt::format("not JSON: {}", e.what());
  }
  if (!doc.is_array()) return "not an array";
  struct Extent {
    long long start, end;
    std::string parent;
  };
  std::map<std::string, Extent> spans;
  std::map<std::tuple<std::string, std::string, std::string>, int> open;
  check.events = 0;
  for (const auto& e : doc) {
    if (!e.is_object()) return "a record is not an object";
    const std::string ph = e.value("ph", "");
    if (ph != "X" && ph != "b" && ph != "e" && ph != "M") return "unknown phase " + ph;
    if (!e["pid"].is_number_integer()) return "pid is not an integer";
    if (ph == "M") {
      if (e.contains("tid") && !e["tid"].is_number_integer()) return "tid is not an integer";
      continue;
    }
    ++check.events;
    if (!e["tid"].is_number_integer()) return "tid is not an integer";
    if (!e["ts"].is_number()) return "ts is not a number";
    const auto& args = e["args"];
    const std::string id = args.value("span_id", "");
    const long long start = std::stoll(args.value("start_ts", "0"));
    const long long end = std::stoll(args.value("end_ts", "0"));
    spans[id] = Extent{start, end, args.value("parent_span_id", "")};
    if (ph == "X") {
      if (!e["dur"].is_number() || e["dur"].get<double>() < 0) return "dur missing or negative";
    } else {
      const auto key = std::make_tuple(e.value("cat", ""), e.value("id", ""), e.value("name", ""));
      open[key] += ph == "b" ? 1 : -1;
      if (open[key] < 0) return "an async end before its begin";
    }
  }
  for (const auto& [key, count] : open)
    if (count != 0) return "an async begin without its end";
  for (const auto& [id, extent] : spans) {
    if (extent.parent == "0000000000000000") continue;
    auto parent = spans.find(extent.parent);
    if (parent == spans.end()) {
      if (check.parents_present) return "parent " + extent.parent + " of " + id + " is missing";
      continue;
    }
    if (extent.start < parent->second.start || extent.end > parent->second.end)
      return "span " + id + " lies outside its parent";
  }
  return {};
}

}  // namespace oskavel_telemetry::testing
