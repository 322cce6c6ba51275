// Which fields of a compiled program's description carry what the runtime
// reads beside the low-level program: the memory one program instance needs,
// the NPU task table and the profile points. The compiler (the stand-in
// included) writes them and the runtime reads them through this one file.
//
//   word_0    DRAM bytes one instance needs (`dram_usage`)
//   word_1    SRAM bytes one instance needs (`sram_usage`)
//   pair_map  (PE index, execution index) -> the task that starts that
//             execution: first_byte = pe_id, second_byte = task_info_index,
//             optional_index = entry
//   entries   the profile points in order: the point's kind (0 to 5) is the
//             variant of its value; kinds 0 to 2 carry the operator index
//             (for kind 0 the position of the step it names)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "npu-ir/src/oskavel_ir/program_description.h"

namespace oskavel_compiler {

// What starts one execution on the device.
struct NpuTaskEntry {
  std::uint8_t pe_id = 0;
  std::uint8_t task_info_index = 0;
  std::optional<std::uint32_t> entry;
  friend bool operator==(const NpuTaskEntry&, const NpuTaskEntry&) = default;
};

// One profile point of the program. The kinds follow the device's profile
// hints: 0 an instruction, 1 an asynchronous load begins, 2 an asynchronous
// store begins, 3 an asynchronous I/O wait ends, 4 a task begins, 5 a task
// ends. `operator_index` is read for kinds 0 to 2 only; `completion` pairs a
// load or store (kinds 1, 2) with the wait that ends it (kind 3).
struct ProfilePointEntry {
  std::uint64_t pe_index = 0;
  std::uint64_t execution_index = 0;
  std::uint8_t kind = 0;
  std::uint64_t operator_index = 0;
  std::uint8_t completion = 0;
  friend bool operator==(const ProfilePointEntry&, const ProfilePointEntry&) = default;
};

inline constexpr std::uint8_t kProfilePointKinds = 6;

using NpuTaskTable = std::map<std::pair<std::uint64_t, std::uint64_t>, NpuTaskEntry>;

std::uint64_t dram_usage(const npu_ir::ProgramDescription& description);
std::uint64_t sram_usage(const npu_ir::ProgramDescription& description);
NpuTaskTable npu_task_table(const npu_ir::ProgramDescription& description);
std::vector<ProfilePointEntry> profile_points(const npu_ir::ProgramDescription& description);

void set_memory_usage(npu_ir::ProgramDescription& description, std::uint64_t dram,
                      std::uint64_t sram);
void set_npu_task(npu_ir::ProgramDescription& description, std::uint64_t pe_index,
                  std::uint64_t execution_index, const NpuTaskEntry& task);
// Appends a point; a kind above 5 stops with "profile point kind {} is not
// one of 0 to 5".
void add_profile_point(npu_ir::ProgramDescription& description, const ProfilePointEntry& point);

}  // namespace oskavel_compiler
