/* Controls of the simulated hardware library, beside the 33 functions of the
 * real one: fault knobs and counters for tests and the demo. In another
 * process the same knobs come from OSKAVEL_SIM_HAL (see platform-sim/README.md),
 * read when the library is first used. Knobs are process-wide. */
#ifndef OSKAVEL_SIM_CONTROLS_H
#define OSKAVEL_SIM_CONTROLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the settings of OSKAVEL_SIM_HAL (or the defaults), counters zero. */
typedef void (*oskavel_sim_reset_fn)(void);
/* Applies a knob text ("kind=tamrel;fail=npu_write_to_dram:-5:1;timeout=1").
 * Returns 0, or 22 for a text it cannot read (nothing applied). */
typedef int32_t (*oskavel_sim_configure_fn)(const char* text);
/* The next `times` calls of `function` (all calls when negative) return
 * `code`; code 0 removes the fault. */
typedef void (*oskavel_sim_fail_fn)(const char* function, int32_t code, int32_t times);
/* Records handed to the next pops of processing element `pe`'s profile queue. */
typedef void (*oskavel_sim_inject_profile_records_fn)(uint32_t pe, const uint64_t* records,
                                                      uint32_t count);
/* A named counter ("calls:npu_write_to_dram", "out_of_order", "tasks_run",
 * "task_faults", "commits", "dram_live", "devices_open", ...); 0 if unknown. */
typedef uint64_t (*oskavel_sim_counter_fn)(const char* name);

#define OSKAVEL_SIM_CONTROLS(X)                                                      \
  X(oskavel_sim_reset)                                                               \
  X(oskavel_sim_configure) X(oskavel_sim_fail) X(oskavel_sim_inject_profile_records) \
      X(oskavel_sim_counter)

#ifdef __cplusplus
}
#endif

#endif /* OSKAVEL_SIM_CONTROLS_H */
