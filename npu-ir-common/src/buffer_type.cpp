// BufferType: names and printed forms.
#include "npu-ir-common/src/buffer_type.h"

#include <array>

namespace npu_ir_common {
namespace {

struct Names {
  std::string_view display;
  std::string_view variant;
};

constexpr std::array<Names, kBufferTypeCount> kNames = {{
    {"dram", "Dram"},
    {"tcm", "Tcm"},
    {"sram", "Sram"},
    {"trf", "Trf"},
    {"vrf", "Vrf"},
    {"acc", "Acc"},
    {"vacc", "VAcc"},
}};

// A value outside the enum (never built by this code) prints a marker
// instead of reading past the table.
const Names& names_of(BufferType t) {
  static constexpr Names kInvalid{"<invalid>", "<invalid>"};
  const auto i = static_cast<std::size_t>(t);
  return i < kBufferTypeCount ? kNames[i] : kInvalid;
}

}  // namespace

std::optional<BufferType> buffer_type_from_index(std::size_t index) {
  if (index >= kBufferTypeCount) return std::nullopt;
  return static_cast<BufferType>(index);
}

std::string_view buffer_type_name(BufferType t) {
  return names_of(t).display;
}
std::string_view buffer_type_variant_name(BufferType t) {
  return names_of(t).variant;
}

void debug_fmt(npu_utils::Formatter& f, BufferType t) {
  f.write(buffer_type_variant_name(t));
}

}  // namespace npu_ir_common
