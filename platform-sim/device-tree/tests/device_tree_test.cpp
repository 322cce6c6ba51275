// The simulated device-tree builder and its command.
#include "platform-sim/device-tree/src/device_tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "device-api/src/device_root.h"
#include "device-api/src/list.h"

namespace platform_sim {
namespace {

namespace fs = std::filesystem;

// Checks the builder against real files in temporary folders, then runs the command as a separate
// process and reads its tree back through the device layer. Each test owns a `TempDir`, whose
// destructor clears the folder even when an assertion ends the test early. Expected values follow
// from the defaults for the chosen architecture and from the card index.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the X characters in place, so it needs a writable string, and `path_` is
    // set from the rewritten text.
    std::string pattern = (fs::temp_directory_path() / "oskavel-sim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DeviceTreeBuilder, LaysOutNodesAttributesAndSensors) {
  TempDir dir;
  ASSERT_TRUE(build_device_tree(dir.path(), SimDeviceTree::of_arch(device_api::Arch::Tamrel, 2)));
  const fs::path& root = dir.path();
  EXPECT_TRUE(device_api::is_simulated_tree(root));
  for (const char* node : {"npu0", "npu0pe0", "npu0pe1", "npu0pe0-1", "npu1", "npu1pe0-1"})
    EXPECT_TRUE(fs::is_regular_file(root / "dev" / node)) << node;
  EXPECT_FALSE(fs::exists(root / "dev" / "npu2"));
  const fs::path mgmt = root / "sys/class/npu_mgmt/npu1_mgmt";
  EXPECT_EQ(read(mgmt / "platform_type"), "OskavelAI\n");
  EXPECT_EQ(read(mgmt / "device_type"), "Tamrel\n");
  EXPECT_EQ(read(mgmt / "soc_rev"), "B0\n");
  EXPECT_EQ(read(mgmt / "busname"), "0000:02:00.0\n");
  EXPECT_EQ(read(mgmt / "fw_version"), "1.7.0, simulated\n");
  EXPECT_EQ(read(mgmt / "version"), "1.9.0\n");
  // Card 1 sits on bus 02 because the bus number is the index plus one, while the hwmon folder
  // takes the index itself.
  const fs::path hwmon = root / "sys/bus/pci/devices/0000:02:00.0/hwmon/hwmon1";
  EXPECT_EQ(read(hwmon / "temp1_label"), "Peak\n");
  EXPECT_EQ(read(hwmon / "temp1_input"), "42000\n");
  EXPECT_EQ(read(hwmon / "in0_label"), "VCCINT\n");
}

TEST(DeviceTreeBuilder, DefaultNodeLayouts) {
  using device_api::CoreRange;
  EXPECT_EQ(default_nodes(1), (std::vector{CoreRange::all(), CoreRange::single(0)}));
  EXPECT_EQ(default_nodes(2), (std::vector{CoreRange::all(), CoreRange::single(0),
                                           CoreRange::single(1), CoreRange::range(0, 1)}));
  // Three cores: no group of four fits.
  EXPECT_EQ(default_nodes(3).size(), 5u);
  // One whole card, 8 single cores, 4 pairs, 2 groups of four and 1 group of eight make 16. The
  // group of eight comes last, and is a separate entry from the whole card.
  EXPECT_EQ(default_nodes(8).size(), 16u);
  EXPECT_EQ(default_nodes(8).back(), CoreRange::range(0, 7));
}

TEST(DeviceTreeBuilder, NeverWritesIntoAnUnmarkedSystemTree) {
  TempDir dir;
  // A bare "dev" folder without the mark stands for a real system root; both building and removal
  // must refuse it and leave the folder there.
  fs::create_directories(dir.path() / "dev");
  const auto built =
      build_device_tree(dir.path(), SimDeviceTree::of_arch(device_api::Arch::Tamrel, 1));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(
      built.error().to_string(),
      fmt::format("{} holds dev or sys but is not a simulated device tree", dir.path().string()));
  EXPECT_FALSE(remove_device_tree(dir.path()).has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "dev"));
}

TEST(DeviceTreeBuilder, RebuildsAndRemovesAMarkedTree) {
  TempDir dir;
  ASSERT_TRUE(build_device_tree(dir.path(), SimDeviceTree::of_arch(device_api::Arch::Tamrel, 1)));
  // The second build is accepted because the first left its mark. Node "npu0pe4-7" needs 8 cores,
  // so it can come only from the second card layout.
  ASSERT_TRUE(build_device_tree(dir.path(), SimDeviceTree::of_arch(device_api::Arch::Corvanta, 1)));
  EXPECT_TRUE(fs::exists(dir.path() / "dev" / "npu0pe4-7"));
  ASSERT_TRUE(remove_device_tree(dir.path()));
  // Removal leaves the root folder but nothing in it, which shows that the mark went too.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SimDevicesCommand, BuildsATreeTheDeviceLayerLists) {
  TempDir dir;
  // This folder does not exist yet, so the command has to create it.
  const fs::path root = dir.path() / "tree";
  const std::string command =
      fmt::format("{} --root {} --devices 3 --arch corvanta --cores 4 > /dev/null",
                  OSKAVEL_SIM_DEVICES_COMMAND, root.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto devices = device_api::enumerate_devices(device_api::DeviceRoot::at(root));
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  ASSERT_EQ(devices->size(), 3u);
  EXPECT_EQ(devices->at(2).arch, device_api::Arch::Corvanta);
  // `Corvanta` has 8 cores by default, so 4 shows that `--cores` took effect.
  EXPECT_EQ(devices->at(2).cores.size(), 4u);

  // With no count or architecture given, the defaults of one `Tamrel` card apply. Finding a single
  // device proves that cards 1 and 2 of the earlier tree were removed, since a plain rebuild would
  // leave their files.
  const std::string replace = fmt::format("{} --root {} --replace --no-sensors > /dev/null",
                                          OSKAVEL_SIM_DEVICES_COMMAND, root.string());
  ASSERT_EQ(std::system(replace.c_str()), 0);
  const auto replaced = device_api::enumerate_devices(device_api::DeviceRoot::at(root)).value();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].arch, device_api::Arch::Tamrel);
  EXPECT_TRUE(replaced[0].hwmon.sensors.empty());

  const std::string at = "--root " + root.string();
  // In order: no root, an option without its value, a count above 256, an unknown architecture,
  // zero cores and an unknown option.
  for (const std::string& bad : {std::string(), std::string("--root"), at + " --devices 999",
                                 at + " --arch x", at + " --cores 0", at + " --bogus"}) {
    const std::string run = fmt::format("{} {} > /dev/null 2>&1", OSKAVEL_SIM_DEVICES_COMMAND, bad);
    EXPECT_NE(std::system(run.c_str()), 0) << bad;
  }
}

}  // namespace
}  // namespace platform_sim
