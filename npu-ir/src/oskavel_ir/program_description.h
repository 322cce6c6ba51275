// `ProgramDescription`: what the compiler tells the runtime about an
// executable program beside its binary: two header words, the chip
// configuration it was built for, two lookup tables and the entries that
// point at steps of the low-level IR.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "npu-config/src/config.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/oskavel_ir/config_codec.h"
#include "npu-utils/src/printed.h"

namespace npu_ir {

struct PairMapValue {
  std::uint8_t first_byte = 0;
  std::uint8_t second_byte = 0;
  std::optional<std::uint32_t> optional_index;
};

// The producer names these kinds; the runtime only carries them through.
enum class DescriptionEntryKind : std::uint8_t {
  Kind0,
  Kind1,
  Kind2,
  Kind3,
  Kind4,
  Kind5,
  Kind6,
  Kind7,
  Kind8,
  Kind9,
  Kind10,
  Kind11,
  Kind12,
  Kind13,
  Kind14,
  Kind15,
  Kind16,
  Kind17,
  Kind18,
  Kind19,
  Kind20,
  Kind21,
  Kind22,
  Kind23,
  Kind24,
  Kind25,
  Kind26,
  Kind27,
  Kind28,
  Kind29,
  Kind30,
};
inline constexpr std::size_t kDescriptionEntryKindCount = 31;

// Variant 0 holds the position of a step in the execution the entry names;
// the others carry producer-defined values.
struct DescriptionEntryValue : std::variant<std::uint64_t, std::tuple<std::uint64_t, std::uint8_t>,
                                            std::tuple<std::uint64_t, std::uint8_t>, std::uint8_t,
                                            std::monostate, std::monostate> {
  using variant::variant;
  // The step position of variant 0.
  std::optional<std::uint64_t> step() const {
    if (index() != 0) return std::nullopt;
    return std::get<0>(*this);
  }
};

struct DescriptionEntry {
  // Position of a PeExecution in LowLevelIr::pe_executions.
  std::uint64_t pe_index = 0;
  // Position of an Execution in that PeExecution's executions.
  std::uint64_t execution_index = 0;
  DescriptionEntryKind kind = DescriptionEntryKind::Kind0;
  DescriptionEntryValue value;
};

using PairKey = std::pair<std::uint64_t, std::uint64_t>;
using TripleKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

struct ProgramDescription {
  std::uint64_t word_0 = 0;
  std::uint64_t word_1 = 0;
  npu_config::Config config;
  std::map<PairKey, PairMapValue> pair_map;
  std::map<TripleKey, std::uint64_t> triple_map;
  std::vector<DescriptionEntry> entries;
};

bool operator==(const PairMapValue& a, const PairMapValue& b);
bool operator==(const DescriptionEntryValue& a, const DescriptionEntryValue& b);
bool operator==(const DescriptionEntry& a, const DescriptionEntry& b);
bool operator==(const ProgramDescription& a, const ProgramDescription& b);

void debug_fmt(npu_utils::Formatter& f, const DescriptionEntry& v);
void debug_fmt(npu_utils::Formatter& f, const ProgramDescription& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::PairMapValue);
NPU_CODEC_DECLARE(npu_ir::DescriptionEntryKind);
NPU_CODEC_DECLARE(npu_ir::DescriptionEntryValue);
NPU_CODEC_DECLARE(npu_ir::DescriptionEntry);
NPU_CODEC_DECLARE(npu_ir::ProgramDescription);
