// The eleven chip configurations compiled into the runtime, kept as the
// YAML texts they are written in and parsed once each on first use.
#include "npu-config/src/presets.h"

#include <array>

#include "npu-config/src/config_yaml.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/once_cell.h"

namespace npu_config {

namespace {

// Pairs each built-in name with its YAML text and the words to stop with when that text cannot be
// read. A preset's position in kPresets is its index everywhere: preset_names() lists names in
// that order, preset_text() returns the raw text, and preset() parses the text into the cell at
// the same position on first request. from_name() turns a name into an index and then goes through
// preset(), as tamrel_preset() does with index 0. Parsing is therefore lazy and per preset, and
// the cells are the only state that changes.
struct PresetText {
  // Must be lower case, because from_name() lower-cases the caller's string and then compares for
  // exact equality; an entry with a capital letter could never be found by name. The three views
  // point at string literals, so they stay valid for the whole process.
  std::string_view name;
  // Stored per entry because it cannot be worked out from the name: the entry "1dpes" reports
  // "1dpe.yaml", and "tamrel-b0" reports the same file as "tamrel". The text alone may thus not
  // tell which preset failed.
  std::string_view failure;  // the stop text when the text does not read
  // The texts do not all carry the same keys. For example, the corvanta ones set int_acc_width and
  // physical_pages, which the tamrel ones leave out, and "16dpes" has no num_slices_per_pe. Making
  // a key required in the reader would stop each preset that lacks it, on its first use.
  std::string_view text;
};

// In the order in which they are defined.
constexpr std::array<PresetText, kPresetCount> kPresets{{
    {"tamrel", "fail to embed tamrel.yaml",
     R"yaml(version:
- 1
- 0
- 0
valid_length: 184
num_pe: 2
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 64
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 3
profiling_frequency_in_mhz: 1000
num_control_networks: 4
num_data_memory_networks: 4
tu_wait_completion_cycles: 0
architecture_id: 0
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
num_slices_per_pe: 64
)yaml"},
    {"tamrel-2pe", "fail to embed tamrel-2pe.yaml",
     R"yaml(version:
- 1
- 0
- 0
valid_length: 184
num_pe: 1
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 128
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 3
profiling_frequency_in_mhz: 1000
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 300
architecture_id: 0
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
num_slices_per_pe: 64
)yaml"},
    {"corvanta", "fail to embed corvanta.yaml",
     R"yaml(version:
- 1
- 0
- 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 17179869184
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 64
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 2
num_data_memory_networks: 2
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 256
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml"},
    {"corvanta-2pe", "fail to embed corvanta-2pe.yaml",
     R"yaml(version:
- 1
- 0
- 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 17179869184
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 128
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 4
num_data_memory_networks: 4
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 512
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml"},
    {"corvanta-4pe", "fail to embed corvanta-4pe.yaml",
     R"yaml(version:
- 1
- 0
- 3
valid_length: 216
num_pe: 8
num_registers: 64
size_dram: 17179869184
size_dram_bulk: 8
size_actual_sram_slice: 524288
size_sram_slice_address_space: 4194304
size_instruction_memory: 1073741824
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 96
gat_data_width: 8
gat_hop_cycles: 3
num_slices: 256
mac_width: 64
mac_height: 8
num_table_ports: 16
sram_access_width: 8
register_file_size: 65536
accumulator_size: 4
ve_register_file_size: 2048
ve_max_access_width: 8
warmup_base: 20
fetch_network_width: 32
sfr_io_width: 8
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 32
profiling_frequency_in_mhz: 1000
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 0
architecture_id: 1
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 1024
int_acc_width: 32
fp_acc_width: 32
sub_fetch_network_width: 32
ve_register_file_cache_size: 1024
physical_pages: 16
virtual_pages: 128
max_dram_access_width: 256
num_slices_per_pe: 64
)yaml"},
    {"tamrel-b0", "fail to embed tamrel.yaml",
     R"yaml(version:
- 1
- 0
- 0
valid_length: 184
num_pe: 2
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 8
operand_queue_depth: 32
num_tasks: 1
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 64
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 7
profiling_frequency_in_mhz: 1000
num_control_networks: 4
num_data_memory_networks: 4
tu_wait_completion_cycles: 0
architecture_id: 2
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
num_slices_per_pe: 64
max_dram_access_width: 256
)yaml"},
    {"tamrel-b0-2pe", "fail to embed tamrel-2pe.yaml",
     R"yaml(version:
- 1
- 0
- 0
valid_length: 184
num_pe: 1
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 8
operand_queue_depth: 32
num_tasks: 1
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 128
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 7
profiling_frequency_in_mhz: 1000
num_control_networks: 8
num_data_memory_networks: 8
tu_wait_completion_cycles: 300
architecture_id: 2
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
num_slices_per_pe: 64
max_dram_access_width: 256
)yaml"},
    {"16dpes", "fail to embed 16dpes.yaml",
     R"yaml(# configuration for u250
version:
- 1
- 0
- 0
valid_length: 184
num_pe: 1
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 1048576
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 16
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 3
profiling_frequency_in_mhz: 60
num_control_networks: 2
num_data_memory_networks: 2
tu_wait_completion_cycles: 0
architecture_id: 0
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 16
)yaml"},
    {"8dpes", "fail to embed 8dpes.yaml",
     R"yaml(# configuration for AWS f1
version:
- 1
- 0
- 0
valid_length: 184
num_pe: 1
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 1048576
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 8
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 3
profiling_frequency_in_mhz: 100
num_control_networks: 1
num_data_memory_networks: 1
tu_wait_completion_cycles: 0
architecture_id: 0
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
)yaml"},
    {"4dpes", "fail to embed 4dpes.yaml",
     R"yaml(version:
- 1
- 0
- 0
valid_length: 184
num_pe: 2
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 4
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 3
profiling_frequency_in_mhz: 100
num_control_networks: 1
num_data_memory_networks: 1
tu_wait_completion_cycles: 0
architecture_id: 0
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
)yaml"},
    {"1dpes", "fail to embed 1dpe.yaml",
     R"yaml(version:
- 1
- 0
- 0
valid_length: 184
num_pe: 2
num_registers: 32
size_dram: 17179869184
size_dram_bulk: 32
size_actual_sram_slice: 262144
size_sram_slice_address_space: 1048576
size_instruction_memory: 262144
num_operands: 4
operand_queue_depth: 12
num_tasks: 7
scalar_alignment: 4
io_alignment: 64
hop_cycles: 2
ctrl_delay: 2
shift_register_width: 48
gat_data_width: 2
gat_hop_cycles: 3
num_slices: 1
mac_width: 32
mac_height: 4
num_table_ports: 2
sram_access_width: 8
register_file_size: 8192
accumulator_size: 4
ve_register_file_size: 128
ve_max_access_width: 2
warmup_base: 20
fetch_network_width: 16
sfr_io_width: 4
te_io_width: 8
completion_tag_width: 5
io_queue_depth: 3
profiling_frequency_in_mhz: 100
num_control_networks: 1
num_data_memory_networks: 1
tu_wait_completion_cycles: 0
architecture_id: 0
dram_io_lsu_issue_cycles: 22
dram_io_wait_state_transition_cycles: 3
max_dram_bandwidth_per_pe: 32
)yaml"},
}};

using Cell = npu_utils::PoisonedOnceCell<Config, std::string>;

// One once-only cell per preset, at the same index as its text in kPresets. The first call creates
// the array with empty cells and parses nothing; the language makes that creation happen once even
// when threads race. Separate cells mean that a text that fails to read spoils its own preset and
// leaves the other ten usable.
std::array<Cell, kPresetCount>& cells() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<std::array<Cell, kPresetCount>> all;
  // Callers must work through this reference. A copy of the array would have its own cells, and
  // the build-once rule would no longer hold across calls.
  return all.get();
}

}  // namespace

// The position of a name in the returned span is the index that preset() and preset_text() take.
// Listing the names parses no preset.
std::span<const std::string_view> preset_names() {
  // Static because the span only points at the array; with a plain local it would dangle on
  // return. The lambda fills it once, on the first call.
  static const std::array<std::string_view, kPresetCount> names = [] {
    std::array<std::string_view, kPresetCount> out;
    // kPresetCount sizes both arrays, so the two indexes always agree. If the count were raised
    // without adding an entry to kPresets, the code would still compile and the last name here
    // would be empty.
    for (std::size_t i = 0; i < kPresetCount; ++i) out[i] = kPresets[i].name;
    return out;
  }();
  return names;
}

// Gives the text as written, including a leading YAML comment line where there is one, as in
// "16dpes". It does not touch the cells, so it works whether or not the preset has been parsed,
// and even after parsing it has failed.
std::string_view preset_text(std::size_t index) {
  // Indexing a std::array with [] checks nothing, so the range is tested first: 10 is the last
  // accepted index, 11 the first refused.
  NPU_ASSERT(index < kPresetCount);
  return kPresets[index].text;
}

// Parses the preset on its first request and hands out the stored record afterwards. It does not
// call check() itself; load_global_config() does that on its own copy. A text that cannot be read
// stops the caller rather than returning an error.
const Config& preset(std::size_t index) {
  NPU_ASSERT(index < kPresetCount);
  // Local to this call and set only inside the lambda, so it tells the call that ran the parse
  // from one that found the cell already settled.
  bool built_now = false;
  // The lambda runs only when this cell has not been settled yet; otherwise the stored outcome,
  // good or bad, comes back as it is.
  const auto& result = cells()[index].get_or_init([&]() -> std::expected<Config, std::string> {
    built_now = true;
    auto parsed = Config::from_yaml_str(std::string(kPresets[index].text));
    if (!parsed) {
      // Joins the entry's words and the reader's error. For index 2 the stop text begins "fail to
      // embed corvanta.yaml: " and ends with what the parser reported.
      return std::unexpected(std::string(kPresets[index].failure) + ": " +
                             parsed.error().to_string());
    }
    return *parsed;
  });
  // With an unreadable text, the call that parsed it stops with the detailed message, while a
  // later call for the same index has built_now false and stops with the poisoned-cell text.
  // Control must not pass this point on failure, because the dereference below needs a value.
  if (!result)
    npu_utils::invariant_failed(built_now ? result.error()
                                          : std::string(npu_utils::kPoisonedOnceCell));
  // Refers to the record inside the cell, not to a copy. The cells are never destroyed, so the
  // reference stays valid for the whole process, and repeated calls with one index give the same
  // address.
  return *result;
}

// load_global_config() falls back to this when neither source variable gives a usable value. It
// relies on "tamrel" being the first entry of kPresets: putting another entry before it would
// silently change the default configuration.
const Config& tamrel_preset() {
  return preset(0);
}

// Looks a preset up by name, ignoring ASCII case. "Tamrel-2PE" has 10 characters, becomes
// "tamrel-2pe", matches entry 1 and yields the address of preset(1). The pointer refers to the
// shared record, so the caller must not free it.
const Config* Config::from_name(std::string_view name) {
  // The limits are the lengths of the shortest and longest names, "8dpes" with 5 and
  // "tamrel-b0-2pe" with 13. They turn away an empty or very long string before it is copied. A
  // new preset with a name outside this range needs the limits widened, or it would be listed by
  // preset_names() yet not found here.
  if (name.size() < 5 || name.size() > 13) return nullptr;
  std::string lower(name);
  // Works on the copy, since the view is read-only. Digits and hyphens pass through unchanged; 'P'
  // is 80, and 80 - 65 + 97 gives 112, which is 'p'.
  for (char& ch : lower) {
    // Only ASCII letters can lower-case into a preset name.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  // Only the matching entry is parsed, so a lookup costs at most one parse. If that entry's text
  // cannot be read, preset() stops instead of letting this return null.
  for (std::size_t i = 0; i < kPresetCount; ++i) {
    if (kPresets[i].name == lower) return &preset(i);
  }
  // Null means just that no preset has this name, which leaves the caller free to treat the string
  // as something else.
  return nullptr;
}

}  // namespace npu_config
