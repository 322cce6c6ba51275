// oskavel-sim-devices: lays out a simulated NPU device tree under a root
// folder, for the runtime to use with OSKAVEL_DEVICE_ROOT=<root>.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "device-api/src/arch.h"
#include "device-api/src/device_root.h"
#include "platform-sim/device-tree/src/device_tree.h"

namespace {

// Parses the command line, builds a card description in memory, adjusts it and hands it to the
// device-tree builder. All arguments are checked before the disk is touched, so a usage error
// leaves an existing tree as it was. Exit status is 0 for success or help, 2 for a usage error and
// 1 when removing or building the tree fails.
constexpr std::string_view kUsage =
    "usage: oskavel-sim-devices --root DIR [--devices N] [--arch ARCH] [--cores N]\n"
    "                           [--no-sensors] [--replace]\n"
    "\n"
    "Lays out N simulated NPU cards (default 1) under DIR: device nodes in DIR/dev,\n"
    "management attributes and sensors in DIR/sys. ARCH is tamrel (default),\n"
    "tamrel-a0, corvanta or u250. --cores overrides the cores per card, --no-sensors\n"
    "leaves the cards without hardware-monitoring files, --replace removes an\n"
    "earlier simulated tree under DIR first. Then run with OSKAVEL_DEVICE_ROOT=DIR.\n";

// Accepts plain decimal digits only, so signs and spaces are refused. The limit of three
// characters keeps the value at 999 or less, which rules out overflow before the comparison with
// `max`. Leading zeros pass: "007" gives 7.
std::optional<unsigned> parse_count(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// Returns the exit status so that `main` can print and leave in one statement.
int usage_error(std::string_view message) {
  std::fputs(fmt::format("oskavel-sim-devices: {}\n\n{}", message, kUsage).c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> root;
  unsigned devices = 1;
  device_api::Arch arch = device_api::Arch::Tamrel;
  std::optional<unsigned> cores;
  bool sensors = true;
  bool replace = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Advances `i` past the value it returns, so the loop does not read that value as an option.
    // It must be called once per option.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      // `fputs` needs a terminating null, which `kUsage` has because it views a whole string
      // literal.
      std::fputs(kUsage.data(), stdout);
      return 0;
    } else if (arg == "--root") {
      const auto v = value();
      if (!v || v->empty()) return usage_error("--root needs a folder");
      root = std::string(*v);
    } else if (arg == "--devices") {
      const auto v = value();
      const auto n = v ? parse_count(*v, 256) : std::nullopt;
      if (!n) return usage_error("--devices needs a number from 0 to 256");
      devices = *n;
    } else if (arg == "--arch") {
      const auto v = value();
      if (!v) return usage_error("--arch needs an architecture");
      if (*v == "tamrel-a0") {
        arch = device_api::Arch::TamrelA0;
      } else if (const auto a = device_api::arch_from_str(*v)) {
        arch = *a;
      } else {
        return usage_error(fmt::format("unknown architecture {}", *v));
      }
    } else if (arg == "--cores") {
      const auto v = value();
      const auto n = v ? parse_count(*v, 255) : std::nullopt;
      // The upper bound of 255 keeps the later cast to 8 bits from losing anything.
      if (!n || *n == 0) return usage_error("--cores needs a number from 1 to 255");
      cores = *n;
    } else if (arg == "--no-sensors") {
      sensors = false;
    } else if (arg == "--replace") {
      replace = true;
    } else {
      return usage_error(fmt::format("unknown argument {}", arg));
    }
  }
  if (!root) return usage_error("--root is required");

  // A root without the mark is not an error here: the build below creates it if missing, or
  // refuses it if it holds "dev" or "sys". Removing first matters because building overwrites
  // files but deletes none, so a smaller tree would keep old nodes.
  if (replace && device_api::is_simulated_tree(*root)) {
    if (auto removed = platform_sim::remove_device_tree(*root); !removed) {
      std::fputs(fmt::format("oskavel-sim-devices: {}\n", removed.error()).c_str(), stderr);
      return 1;
    }
  }
  platform_sim::SimDeviceTree tree = platform_sim::SimDeviceTree::of_arch(arch, devices);
  // Overrides must come before the build. The node list is still empty at this point, so the
  // builder derives the nodes from the new core count.
  for (platform_sim::SimCard& card : tree.cards) {
    if (cores) card.cores = static_cast<std::uint8_t>(*cores);
    // Resetting makes the list absent, not empty, so no hwmon folder is made.
    if (!sensors) card.sensors.reset();
  }
  if (auto built = platform_sim::build_device_tree(*root, tree); !built) {
    std::fputs(fmt::format("oskavel-sim-devices: {}\n", built.error()).c_str(), stderr);
    return 1;
  }
  std::fputs(fmt::format("{} simulated {} card(s) under {}\n", devices, arch, *root).c_str(),
             stdout);
  return 0;
}
