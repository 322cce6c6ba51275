// Test helpers: the simulated library's controls, reached through the
// handle the runtime's loader opened, a child-process runner, and a count of
// the process's threads by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform-sim/hardware/src/oskavel_sim_controls.h"

namespace oskavel_rt_core::testing {

// Loads the library (the runtime's way) and resolves the controls; resets
// the knobs and counters.
struct SimControls {
#define OSKAVEL_CONTROL_FIELD(name) name##_fn name = nullptr;
  OSKAVEL_SIM_CONTROLS(OSKAVEL_CONTROL_FIELD)
#undef OSKAVEL_CONTROL_FIELD
  static SimControls& get();
  std::uint64_t counter(const std::string& name) const { return oskavel_sim_counter(name.c_str()); }
};

// Resets the knobs on entry and exit.
class ScopedSim {
 public:
  ScopedSim();
  ~ScopedSim();
  SimControls& sim() { return SimControls::get(); }
};

struct ChildResult {
  int exit_code = -1;
  std::string output;
};
// Runs this test binary on one test with the given environment changes (an
// empty value unsets), output captured.
ChildResult run_child(const std::string& test_filter,
                      const std::map<std::string, std::string>& env);

// True inside a child started by run_child.
bool in_child();

// The threads of this process whose name starts with `prefix` (as the
// system keeps it: at most 15 bytes).
std::size_t threads_named(std::string_view prefix);

}  // namespace oskavel_rt_core::testing
