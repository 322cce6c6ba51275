// The chip configuration record: the 50 parameters of one NPU chip variant,
// the relations between them that every usable configuration satisfies, and
// the values derived from them. Its binary and YAML forms live beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "npu-config/src/architecture_kind.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_config {

// The first-generation instruction memory is addressed with this many bits.
inline constexpr std::uint32_t TAMREL_INSTRUCTION_ADDR_BIT_LEN = 20;

// A flat value record; fields in declaration order, which is also the order
// of the binary form, of the YAML writer and of the debug form.
struct Config {
  std::uint32_t num_pe = 0;
  std::uint32_t num_registers = 0;
  std::uint64_t size_dram = 0;
  std::uint32_t size_dram_bulk = 0;
  std::uint32_t size_actual_sram_slice = 0;
  std::uint32_t size_sram_slice_address_space = 0;
  std::uint32_t size_instruction_memory = 0;
  std::uint32_t num_operands = 0;
  std::uint32_t scalar_alignment = 0;
  std::uint32_t io_alignment = 0;
  std::uint32_t num_tasks = 0;
  std::uint32_t operand_queue_depth = 0;
  std::uint32_t hop_cycles = 0;
  std::uint32_t ctrl_delay = 0;
  std::uint32_t shift_register_width = 0;
  std::uint32_t gat_data_width = 0;
  std::uint32_t gat_hop_cycles = 0;
  std::uint32_t num_slices = 0;
  std::uint32_t mac_width = 0;
  std::uint32_t mac_height = 0;
  std::uint32_t num_table_ports = 0;
  std::uint32_t sram_access_width = 0;
  std::uint32_t register_file_size = 0;
  std::uint32_t accumulator_size = 0;
  std::uint32_t ve_register_file_size = 0;
  std::uint32_t ve_max_access_width = 0;
  std::uint32_t warmup_base = 0;
  std::uint32_t fetch_network_width = 0;
  std::uint32_t sfr_io_width = 0;
  std::uint32_t te_io_width = 0;
  std::uint32_t completion_tag_width = 0;
  std::uint32_t io_queue_depth = 0;
  std::uint32_t profiling_frequency_in_mhz = 0;
  std::uint32_t num_control_networks = 0;
  std::uint32_t num_data_memory_networks = 0;
  std::uint32_t tu_wait_completion_cycles = 0;
  std::uint32_t architecture_id = 0;
  std::uint32_t dram_io_lsu_issue_cycles = 0;
  std::uint32_t dram_io_wait_state_transition_cycles = 0;
  std::uint32_t max_dram_bandwidth_per_pe = 0;
  std::array<std::uint32_t, 3> version{};  // major, minor, patch
  std::uint32_t valid_length = 0;
  std::uint32_t int_acc_width = 0;
  std::uint32_t fp_acc_width = 0;
  std::uint32_t sub_fetch_network_width = 0;
  std::uint32_t ve_register_file_cache_size = 0;
  std::uint32_t physical_pages = 0;
  std::uint32_t virtual_pages = 0;
  std::uint32_t max_dram_access_width = 32;
  std::uint32_t num_slices_per_pe = 64;

  friend bool operator==(const Config&, const Config&) = default;

  // Derived values. The plain fields are read directly.
  std::uint64_t ve_half_access_width() const { return ve_max_access_width >> 1; }
  std::uint64_t total_dram_bulk() const {
    return std::uint64_t{size_dram_bulk} * std::uint64_t{num_slices};
  }
  // The largest multiple of sram_access_width not above fetch_network_width.
  // Stops with "attempt to divide by zero" on a zero access width.
  std::uint64_t aligned_fetch_network_width() const;
  // Entries of a lookup table, whatever the record holds.
  static constexpr std::uint64_t table_entry_count() { return 256; }

  // Stops with "invalid architecture id: {}" on an unknown id.
  ArchitectureKind architecture_kind() const;
  // Element sizes the tensor unit supports; stops on an unknown id.
  std::span<const std::uint64_t> supported_sizes() const;
  // Second generation only: (lower, upper) offsets of the 4-, 8- and 16-bit
  // element kinds. Stop on another kind or an unknown id.
  std::pair<std::int64_t, std::int64_t> offset_range_4bit() const;
  std::pair<std::int64_t, std::int64_t> offset_range_8bit() const;
  std::pair<std::int64_t, std::int64_t> offset_range_16bit() const;

  // Checks the relations between fields in a fixed order and stops at the
  // first that fails, with its text.
  void validate() const;
  // The same checks, the failure returned as an error value.
  [[nodiscard]] npu_utils::Result<void> check() const;

  // Loaders, defined beside the forms they read (config_yaml.cpp,
  // config_file.cpp, presets.cpp).
  // Reads one YAML document holding a whole record: a mapping of field names
  // (the first 42 required, the last eight optional) or a sequence of the
  // values in declaration order. Errors carry the key path and position.
  [[nodiscard]] static npu_utils::Result<Config> from_yaml_str(std::string_view text);
  // Reads the file at `name_or_path` laid over the "tamrel" preset. When the
  // file is missing or does not read, the text is taken as a preset name. The
  // failure is a chain, outermost first: "cannot load config by npu id.",
  // "cannot load config from a file.", the given text, then the root error;
  // an incompatible version fails with check_version's text alone. The record
  // is not validated.
  [[nodiscard]] static npu_utils::Result<Config> from_file(std::string_view name_or_path);
  // The preset whose name equals `name` lower-cased, or null. Names are not
  // trimmed.
  static const Config* from_name(std::string_view name);
  // Accepts exactly the versions 1.0.x. Otherwise fails with the equality text
  // comparing the major parts (for another major) or with the message alone
  // "The given configuration file (w/ version {}) is not compatible with the
  // current version(1.0.0).".
  [[nodiscard]] static npu_utils::Result<void> check_version(
      const std::array<std::uint32_t, 3>& version);
};

// Field table: the 50 field names in declaration order, and what a YAML text
// may leave out.
inline constexpr std::size_t kConfigFieldCount = 50;
inline constexpr std::size_t kRequiredFieldCount = 42;
enum class FieldKind : std::uint8_t { U32, U64, Version };
struct FieldInfo {
  std::string_view name;
  FieldKind kind;
  std::optional<std::uint32_t> default_value;  // for the last eight fields
};
std::span<const FieldInfo, kConfigFieldCount> config_fields();
// Index of the field named exactly `name`, if any.
std::optional<std::size_t> field_index(std::string_view name);
// Reads or writes a numeric field by index (not `version`).
std::uint64_t numeric_field(const Config& c, std::size_t index);
void set_numeric_field(Config& c, std::size_t index, std::uint64_t value);
inline constexpr std::size_t kVersionFieldIndex = 40;

// Compact form `Config { num_pe: 2, ... }`; the alternate form has one field
// per line.
void debug_fmt(npu_utils::Formatter& f, const Config& c);

}  // namespace npu_config
