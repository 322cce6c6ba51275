// Names of the card architectures.
#include "device-api/src/arch.h"

#include <array>
#include <utility>

namespace device_api {
namespace {

// Folds only the letters A to Z by hand, so the result does not depend on the locale and other
// bytes must be equal as they stand.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view arch_name(Arch arch) {
  switch (arch) {
    case Arch::TamrelA0:
      return "tamrel-a0";
    case Arch::Tamrel:
      return "tamrel";
    case Arch::Corvanta:
      return "corvanta";
    case Arch::U250:
      return "u250";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "tamrel";
}

std::optional<Arch> arch_from_str(std::string_view text) {
  // Two texts lead to `Tamrel`, so reading and printing do not mirror each other: "tamrelb0" comes
  // back from `arch_name` as "tamrel".
  static constexpr std::array<std::pair<std::string_view, Arch>, 5> kNames{{
      {"tamrela0", Arch::TamrelA0},
      {"tamrel", Arch::Tamrel},
      {"tamrelb0", Arch::Tamrel},
      {"corvanta", Arch::Corvanta},
      {"u250", Arch::U250},
  }};
  for (const auto& [name, arch] : kNames)
    if (equals_ignore_ascii_case(text, name)) return arch;
  return std::nullopt;
}

}  // namespace device_api
