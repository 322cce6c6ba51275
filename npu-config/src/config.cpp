// The chip configuration record: field table, derived values, validation and
// the debug form.
#include "npu-config/src/config.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"

namespace npu_config {

namespace {

template <typename T>
void check_eq(T left, T right) {
  if (left != right) npu_utils::equality_failed(fmt::format("{}", left), fmt::format("{}", right));
}

[[noreturn]] void invalid_architecture(std::uint32_t id) {
  npu_utils::invariant_failed(fmt::format("invalid architecture id: {}", id));
}

constexpr std::array<FieldInfo, kConfigFieldCount> kFields{{
    {"num_pe", FieldKind::U32, std::nullopt},
    {"num_registers", FieldKind::U32, std::nullopt},
    {"size_dram", FieldKind::U64, std::nullopt},
    {"size_dram_bulk", FieldKind::U32, std::nullopt},
    {"size_actual_sram_slice", FieldKind::U32, std::nullopt},
    {"size_sram_slice_address_space", FieldKind::U32, std::nullopt},
    {"size_instruction_memory", FieldKind::U32, std::nullopt},
    {"num_operands", FieldKind::U32, std::nullopt},
    {"scalar_alignment", FieldKind::U32, std::nullopt},
    {"io_alignment", FieldKind::U32, std::nullopt},
    {"num_tasks", FieldKind::U32, std::nullopt},
    {"operand_queue_depth", FieldKind::U32, std::nullopt},
    {"hop_cycles", FieldKind::U32, std::nullopt},
    {"ctrl_delay", FieldKind::U32, std::nullopt},
    {"shift_register_width", FieldKind::U32, std::nullopt},
    {"gat_data_width", FieldKind::U32, std::nullopt},
    {"gat_hop_cycles", FieldKind::U32, std::nullopt},
    {"num_slices", FieldKind::U32, std::nullopt},
    {"mac_width", FieldKind::U32, std::nullopt},
    {"mac_height", FieldKind::U32, std::nullopt},
    {"num_table_ports", FieldKind::U32, std::nullopt},
    {"sram_access_width", FieldKind::U32, std::nullopt},
    {"register_file_size", FieldKind::U32, std::nullopt},
    {"accumulator_size", FieldKind::U32, std::nullopt},
    {"ve_register_file_size", FieldKind::U32, std::nullopt},
    {"ve_max_access_width", FieldKind::U32, std::nullopt},
    {"warmup_base", FieldKind::U32, std::nullopt},
    {"fetch_network_width", FieldKind::U32, std::nullopt},
    {"sfr_io_width", FieldKind::U32, std::nullopt},
    {"te_io_width", FieldKind::U32, std::nullopt},
    {"completion_tag_width", FieldKind::U32, std::nullopt},
    {"io_queue_depth", FieldKind::U32, std::nullopt},
    {"profiling_frequency_in_mhz", FieldKind::U32, std::nullopt},
    {"num_control_networks", FieldKind::U32, std::nullopt},
    {"num_data_memory_networks", FieldKind::U32, std::nullopt},
    {"tu_wait_completion_cycles", FieldKind::U32, std::nullopt},
    {"architecture_id", FieldKind::U32, std::nullopt},
    {"dram_io_lsu_issue_cycles", FieldKind::U32, std::nullopt},
    {"dram_io_wait_state_transition_cycles", FieldKind::U32, std::nullopt},
    {"max_dram_bandwidth_per_pe", FieldKind::U32, std::nullopt},
    {"version", FieldKind::Version, std::nullopt},
    {"valid_length", FieldKind::U32, std::nullopt},
    {"int_acc_width", FieldKind::U32, 0},
    {"fp_acc_width", FieldKind::U32, 0},
    {"sub_fetch_network_width", FieldKind::U32, 0},
    {"ve_register_file_cache_size", FieldKind::U32, 0},
    {"physical_pages", FieldKind::U32, 0},
    {"virtual_pages", FieldKind::U32, 0},
    {"max_dram_access_width", FieldKind::U32, 32},
    {"num_slices_per_pe", FieldKind::U32, 64},
}};

// The u32 fields by index; null for size_dram and version.
using U32Member = std::uint32_t Config::*;
constexpr std::array<U32Member, kConfigFieldCount> kU32Members{
    &Config::num_pe,
    &Config::num_registers,
    nullptr,
    &Config::size_dram_bulk,
    &Config::size_actual_sram_slice,
    &Config::size_sram_slice_address_space,
    &Config::size_instruction_memory,
    &Config::num_operands,
    &Config::scalar_alignment,
    &Config::io_alignment,
    &Config::num_tasks,
    &Config::operand_queue_depth,
    &Config::hop_cycles,
    &Config::ctrl_delay,
    &Config::shift_register_width,
    &Config::gat_data_width,
    &Config::gat_hop_cycles,
    &Config::num_slices,
    &Config::mac_width,
    &Config::mac_height,
    &Config::num_table_ports,
    &Config::sram_access_width,
    &Config::register_file_size,
    &Config::accumulator_size,
    &Config::ve_register_file_size,
    &Config::ve_max_access_width,
    &Config::warmup_base,
    &Config::fetch_network_width,
    &Config::sfr_io_width,
    &Config::te_io_width,
    &Config::completion_tag_width,
    &Config::io_queue_depth,
    &Config::profiling_frequency_in_mhz,
    &Config::num_control_networks,
    &Config::num_data_memory_networks,
    &Config::tu_wait_completion_cycles,
    &Config::architecture_id,
    &Config::dram_io_lsu_issue_cycles,
    &Config::dram_io_wait_state_transition_cycles,
    &Config::max_dram_bandwidth_per_pe,
    nullptr,
    &Config::valid_length,
    &Config::int_acc_width,
    &Config::fp_acc_width,
    &Config::sub_fetch_network_width,
    &Config::ve_register_file_cache_size,
    &Config::physical_pages,
    &Config::virtual_pages,
    &Config::max_dram_access_width,
    &Config::num_slices_per_pe,
};

constexpr std::size_t kSizeDramIndex = 2;

constexpr std::array<std::uint64_t, 6> kCorvantaSizes{1, 2, 4, 8, 16, 32};
constexpr std::array<std::uint64_t, 1> kTamrelSizes{8};

std::pair<std::int64_t, std::int64_t> corvanta_only(const Config& c,
                                                    std::pair<std::int64_t, std::int64_t> range) {
  switch (c.architecture_id) {
    case 1:
      return range;
    case 0:
    case 2:
    case 1000:
      npu_utils::invariant_failed("assertion failed: self.architecture_kind().is_corvanta()");
    default:
      invalid_architecture(c.architecture_id);
  }
}

}  // namespace

std::span<const FieldInfo, kConfigFieldCount> config_fields() {
  return kFields;
}

std::optional<std::size_t> field_index(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].name == name) return i;
  }
  return std::nullopt;
}

std::uint64_t numeric_field(const Config& c, std::size_t index) {
  NPU_ASSERT(index < kConfigFieldCount && index != kVersionFieldIndex);
  if (index == kSizeDramIndex) return c.size_dram;
  return c.*kU32Members[index];
}

void set_numeric_field(Config& c, std::size_t index, std::uint64_t value) {
  NPU_ASSERT(index < kConfigFieldCount && index != kVersionFieldIndex);
  if (index == kSizeDramIndex) {
    c.size_dram = value;
  } else {
    NPU_ASSERT(value <= UINT32_MAX);
    c.*kU32Members[index] = static_cast<std::uint32_t>(value);
  }
}

std::uint64_t Config::aligned_fetch_network_width() const {
  const std::uint64_t w = sram_access_width;
  return npu_utils::checked_div(std::uint64_t{fetch_network_width}, w) * w;
}

ArchitectureKind Config::architecture_kind() const {
  switch (architecture_id) {
    case 0:
      return ArchitectureKind::Tamrel;
    case 1:
      return ArchitectureKind::Corvanta;
    case 2:
      return ArchitectureKind::TamrelB0;
    case 1000:
      return ArchitectureKind::Id1000;
    default:
      invalid_architecture(architecture_id);
  }
}

std::span<const std::uint64_t> Config::supported_sizes() const {
  switch (architecture_id) {
    case 1:
      return kCorvantaSizes;
    case 0:
    case 2:
    case 1000:
      return kTamrelSizes;
    default:
      invalid_architecture(architecture_id);
  }
}

std::pair<std::int64_t, std::int64_t> Config::offset_range_4bit() const {
  return corvanta_only(*this, {-15, 16});
}
std::pair<std::int64_t, std::int64_t> Config::offset_range_8bit() const {
  return corvanta_only(*this, {-7, 8});
}
std::pair<std::int64_t, std::int64_t> Config::offset_range_16bit() const {
  return corvanta_only(*this, {-3, 4});
}

void Config::validate() const {
  NPU_ENSURE(num_pe >= 1, "assertion failed: self.num_pe >= 1");
  NPU_ENSURE(std::has_single_bit(num_slices),
             "assertion failed: self.num_slices.is_power_of_two()");
  NPU_ENSURE(std::has_single_bit(num_operands),
             "assertion failed: self.num_operands.is_power_of_two()");
  check_eq<std::uint64_t>(mac_width % 4, 0);
  NPU_ENSURE(mac_width >= 1 && mac_width <= shift_register_width,
             "assertion failed: self.mac_width >= 1 && self.mac_width <= "
             "self.shift_register_width");
  NPU_ENSURE(sram_access_width >= 1 && sram_access_width <= mac_width,
             "assertion failed: self.sram_access_width >= 1 && self.sram_access_width <= "
             "self.mac_width");
  check_eq<std::uint32_t>(mac_width % sram_access_width, 0);
  NPU_ENSURE(std::has_single_bit(mac_height),
             "assertion failed: self.mac_height.is_power_of_two()");
  check_eq<std::uint32_t>(fetch_network_width % sram_access_width, 0);
  const std::uint32_t fetch_units = fetch_network_width / sram_access_width;
  check_eq<std::uint32_t>(npu_utils::checked_rem(mac_width / sram_access_width, fetch_units), 0);
  check_eq<std::uint32_t>(npu_utils::checked_rem(num_slices, num_data_memory_networks), 0);
  switch (architecture_id) {
    case 0:
    case 2:
    case 1000:
      NPU_ENSURE(size_instruction_memory <= (1u << TAMREL_INSTRUCTION_ADDR_BIT_LEN),
                 "assertion failed: self.size_instruction_memory() <= (1 << "
                 "TAMREL_INSTRUCTION_ADDR_BIT_LEN)");
      break;
    case 1: {
      const std::uint64_t page = npu_utils::checked_div(size_actual_sram_slice, physical_pages);
      check_eq<std::uint64_t>(size_sram_slice_address_space, std::uint64_t{virtual_pages} * page);
      check_eq<std::uint32_t>(npu_utils::checked_rem(num_slices, num_slices_per_pe), 0);
      break;
    }
    default:
      invalid_architecture(architecture_id);
  }
  NPU_ENSURE(size_dram_bulk <= max_dram_access_width,
             "assertion failed: self.size_dram_bulk() <= self.max_dram_access_width()");
}

npu_utils::Result<void> Config::check() const {
  try {
    validate();
  } catch (const npu_utils::InvariantViolation& stop) {
    return npu_utils::fail(stop.text());
  }
  return {};
}

void debug_fmt(npu_utils::Formatter& f, const Config& c) {
  npu_utils::DebugStruct s(f, "Config");
  for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
    if (i == kVersionFieldIndex) {
      s.field(kFields[i].name, std::vector<std::uint32_t>(c.version.begin(), c.version.end()));
    } else {
      s.field(kFields[i].name, numeric_field(c, i));
    }
  }
  s.finish();
}

}  // namespace npu_config
