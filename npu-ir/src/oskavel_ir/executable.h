// `Executable`: a program ready to run (payload of kind enf): the binary
// loaded into the device unchanged, its description and its low-level IR.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/lir/low_level_ir.h"
#include "npu-ir/src/oskavel_ir/program_description.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

class OskavelIr;

inline constexpr std::string_view kNotExecutable = "OskavelIr is not an executable type!";

struct Executable {
  std::vector<std::uint8_t> program_binary;
  ProgramDescription description;
  LowLevelIr low_level_ir;

  // Decodes one record from the start of `bytes`; later bytes are ignored.
  [[nodiscard]] static codec::DecodeResult<Executable> deserialize(
      std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> serialize() const;

  // A deep copy of the executable a decoded program holds; any other form
  // fails with "OskavelIr is not an executable type!".
  [[nodiscard]] static npu_utils::Result<Executable> try_from(const OskavelIr& ir);

  // The step a description entry names by position: the operator kind name
  // of an operator step, or "Load", "Store", "Barrier". Nothing when the
  // entry holds no step position or a position lies outside the program.
  std::optional<std::string_view> entry_step_name(const DescriptionEntry& entry) const;
};

bool operator==(const Executable& a, const Executable& b);
void debug_fmt(npu_utils::Formatter& f, const Executable& v);

}  // namespace npu_ir

NPU_CODEC_DECLARE(npu_ir::Executable);
