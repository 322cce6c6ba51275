// Reading and writing the description fields that carry memory needs, the
// NPU task table and the profile points.
#include "oskavel-compiler/src/metadata/description_fields.h"

#include <tuple>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"

namespace oskavel_compiler {

namespace {

using npu_ir::DescriptionEntryValue;

// Translates between the raw fields of a program description and the records callers work with, in
// both directions. The readers copy values out and leave the description unchanged; the setters
// write the same fields, so both sides have to agree on where a value sits. For profile points
// `point_of` and `value_of` are the two halves: the kind is the position of the alternative held
// in the entry's value. Setting memory needs or a task replaces what was there, while adding a
// profile point appends.
ProfilePointEntry point_of(const npu_ir::DescriptionEntry& e) {
  // The last two fields start at 0, so what a kind does not carry reads as 0: the completion for
  // kind 0, the operator index for kind 3, both for kinds 4 and 5.
  ProfilePointEntry p{e.pe_index, e.execution_index, static_cast<std::uint8_t>(e.value.index()), 0,
                      0};
  switch (e.value.index()) {
    case 0:
      p.operator_index = std::get<0>(e.value);
      break;
    case 1:
      std::tie(p.operator_index, p.completion) = std::get<1>(e.value);
      break;
    case 2:
      std::tie(p.operator_index, p.completion) = std::get<2>(e.value);
      break;
    case 3:
      p.completion = std::get<3>(e.value);
      break;
    default:
      break;
  }
  return p;
}

// Selects the alternative by position, because kinds 1 and 2 take the same arguments and only the
// index tells them apart. Fields the kind does not carry are dropped: kind 3 with operator index 7
// and completion 2 reads back through `point_of` with operator index 0 and completion 2.
DescriptionEntryValue value_of(const ProfilePointEntry& p) {
  switch (p.kind) {
    case 0:
      return DescriptionEntryValue(std::in_place_index<0>, p.operator_index);
    case 1:
      return DescriptionEntryValue(std::in_place_index<1>, p.operator_index, p.completion);
    case 2:
      return DescriptionEntryValue(std::in_place_index<2>, p.operator_index, p.completion);
    case 3:
      return DescriptionEntryValue(std::in_place_index<3>, p.completion);
    case 4:
      return DescriptionEntryValue(std::in_place_index<4>);
    case 5:
      return DescriptionEntryValue(std::in_place_index<5>);
    default:
      npu_utils::invariant_failed(
          fmt::format("profile point kind {} is not one of 0 to 5", p.kind));
  }
}

}  // namespace

std::uint64_t dram_usage(const npu_ir::ProgramDescription& description) {
  return description.word_0;
}

std::uint64_t sram_usage(const npu_ir::ProgramDescription& description) {
  return description.word_1;
}

NpuTaskTable npu_task_table(const npu_ir::ProgramDescription& description) {
  NpuTaskTable table;
  for (const auto& [key, v] : description.pair_map)
    table.emplace(key, NpuTaskEntry{v.first_byte, v.second_byte, v.optional_index});
  return table;
}

std::vector<ProfilePointEntry> profile_points(const npu_ir::ProgramDescription& description) {
  std::vector<ProfilePointEntry> points;
  points.reserve(description.entries.size());
  for (const auto& e : description.entries) points.push_back(point_of(e));
  return points;
}

void set_memory_usage(npu_ir::ProgramDescription& description, std::uint64_t dram,
                      std::uint64_t sram) {
  description.word_0 = dram;
  description.word_1 = sram;
}

void set_npu_task(npu_ir::ProgramDescription& description, std::uint64_t pe_index,
                  std::uint64_t execution_index, const NpuTaskEntry& task) {
  // A second task for the same (PE index, execution index) replaces the first. The order of the
  // values must match the one `npu_task_table` reads back.
  description.pair_map[{pe_index, execution_index}] =
      npu_ir::PairMapValue{task.pe_id, task.task_info_index, task.entry};
}

void add_profile_point(npu_ir::ProgramDescription& description, const ProfilePointEntry& point) {
  // The entry's own kind field is Kind0 for every point; `profile_points` does not read it and
  // takes the kind from the value. `value_of` runs before the append, so a bad kind adds no entry.
  description.entries.push_back(npu_ir::DescriptionEntry{
      point.pe_index, point.execution_index, npu_ir::DescriptionEntryKind::Kind0, value_of(point)});
}

}  // namespace oskavel_compiler
