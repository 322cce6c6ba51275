// Checks a Chrome trace file as a trace viewer loads it: a JSON array of
// records with known phases, numeric times, integer ids, async begins and
// ends in pairs, parents that exist and children inside their parents.
#pragma once

#include <string>

namespace oskavel_telemetry::testing {

struct TraceCheck {
  bool parents_present = true;  // every parent id names another event
  std::size_t events = 0;       // X, b and e records found
};

// Empty when the trace is sound, else what is wrong.
std::string check_trace(const std::string& text, TraceCheck& check);

}  // namespace oskavel_telemetry::testing
