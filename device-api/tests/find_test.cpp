// Busy probing and matching a selection against the cards of a simulated
// device tree.
#include "device-api/src/list.h"

#include <gtest/gtest.h>

#include "platform-sim/device-tree/src/device_tree.h"
#include "platform-sim/device-tree/src/node_hold.h"
#include "temp_dir.h"

namespace device_api {
namespace {

using platform_sim::SimCard;
using platform_sim::SimDeviceTree;

// Reports chosen nodes busy, as the driver does for a core another process holds.
class BusyFs final : public ForwardingDeviceFs {
 public:
  // The error defaults to EBUSY; passing another code makes the same chosen nodes fail for a
  // different reason.
  BusyFs(std::shared_ptr<const DeviceFs> inner, std::vector<std::string> busy, int error = EBUSY)
      : ForwardingDeviceFs(std::move(inner)), busy_(std::move(busy)), error_(error) {}
  OsResult<void> probe_open(const std::filesystem::path& node) const override {
    // The comparison uses the file name alone, so tests can name nodes without knowing the
    // temporary folder. Other nodes go on to the wrapped file system.
    for (const std::string& name : busy_)
      if (node.filename() == name) return std::unexpected(OsError::from_errno(error_));
    return inner().probe_open(node);
  }

 private:
  std::vector<std::string> busy_;
  int error_;
};

class Matching : public ::testing::Test {
 protected:
  // Writes the tree to disk first, then wraps the host file system of that root so that only the
  // named nodes answer busy. With an empty list every probe passes through.
  void build(const SimDeviceTree& tree, std::vector<std::string> busy = {}) {
    ASSERT_TRUE(platform_sim::build_device_tree(dir_.path(), tree).has_value());
    const DeviceRoot host = DeviceRoot::at(dir_.path());
    root_ = DeviceRoot::at(dir_.path(), std::make_shared<BusyFs>(host.fs, std::move(busy)));
  }
  // The selected node names, or the error text.
  std::string select(std::string_view text) {
    const auto config = DeviceConfig::from_str(text);
    if (!config) return config.error().to_string();
    const auto nodes = find_devices(root_, *config);
    if (!nodes) return nodes.error().to_string();
    std::string out;
    for (const DeviceFile& node : *nodes) out += (out.empty() ? "" : " ") + node.filename();
    return out;
  }
  std::filesystem::path node(std::string_view name) { return dir_.path() / "dev" / name; }

  testing::TempDir dir_;
  DeviceRoot root_;
};

TEST_F(Matching, ABusySingleCoreNodeOccupiesItsCore) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1), {"npu0pe1"});
  const ProbedDevice probed = probe_busy_cores(get_device(root_, 0).value()).value();
  // An occupied core remembers the name of the node that answered busy, here npu0pe1.
  const std::map<std::uint8_t, CoreStatus> expected{{0, CoreStatus::available()},
                                                    {1, CoreStatus::occupied("npu0pe1")}};
  EXPECT_EQ(probed.core_status, expected);

  // A busy core and a missing one give different errors. Core 1 exists but is held, so entries
  // that need it report "still in use"; core 2 and card 1 do not exist and are "not found". The
  // whole card npu:0 and the range 0-1 count as busy because they include core 1. tamrel*2 has one
  // free core and would succeed if the held one were released, so it is busy too.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"npu:0:0", "npu0pe0"},
      {"npu:0:1", "Device npu:0:1 found but still in use"},
      {"npu:0:0-1", "Device npu:0:0-1 found but still in use"},
      {"npu:0", "Device npu:0 found but still in use"},
      {"npu:0:2", "Device npu:0:2 not found"},
      {"npu1", "Device npu:1 not found"},
      {"tamrel*1", "npu0pe0"},
      {"tamrel*2", "Device tamrel(1)*2 found but still in use"},
      {"tamrel(2)*1", "Device tamrel(2)*1 found but still in use"},
  };
  for (const auto& [text, expected_text] : cases) EXPECT_EQ(select(text), expected_text) << text;
}

TEST_F(Matching, AHeldSimulatedNodeAnswersBusy) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // Dropping the BusyFs wrapper means that only a real lock on the node can make it busy in this
  // test.
  root_ = DeviceRoot::at(dir_.path());  // the plain host seam
  EXPECT_EQ(select("npu0pe1"), "npu0pe1");
  {
    // The hold lives until the end of this block. While it does, a second take fails even in the
    // same process, and the other core stays selectable.
    auto hold = platform_sim::NodeHold::take(node("npu0pe1"));
    ASSERT_TRUE(hold.has_value());
    EXPECT_FALSE(platform_sim::NodeHold::take(node("npu0pe1")).has_value());
    EXPECT_EQ(select("npu0pe1"), "Device npu:0:1 found but still in use");
    EXPECT_EQ(select("npu0pe0"), "npu0pe0");
  }
  // Leaving the block destroyed the hold, so the core can be selected again.
  EXPECT_EQ(select("npu0pe1"), "npu0pe1");
}

TEST_F(Matching, AProbeRefusedForAnotherReasonFailsTheSearch) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // The refusal is on npu0pe0 while the entry asks for npu0pe1. The search still fails, because a
  // card's single-core nodes are probed before matching and an error other than busy is passed on.
  root_ = DeviceRoot::at(dir_.path(),
                         std::make_shared<BusyFs>(DeviceRoot::at(dir_.path()).fs,
                                                  std::vector<std::string>{"npu0pe0"}, EACCES));
  EXPECT_EQ(select("npu0pe1"), "PermissionDenied: Permission denied");
  // Fused and whole-card nodes are never opened.
  root_ = DeviceRoot::at(
      dir_.path(), std::make_shared<BusyFs>(DeviceRoot::at(dir_.path()).fs,
                                            std::vector<std::string>{"npu0pe0-1", "npu0"}, EACCES));
  // Both refused nodes are skipped by the probe, so even selecting the refused whole-card node
  // succeeds.
  EXPECT_EQ(select("npu0"), "npu0");
}

// Each of the two cards has one node that fuses cores 0 and 1, so tamrel(2) can be met twice and a
// third is not found. Nodes are taken in card order.
TEST_F(Matching, FusedNodesAcrossCards) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 2));
  EXPECT_EQ(select("tamrel(2)*1"), "npu0pe0-1");
  EXPECT_EQ(select("tamrel(2)*2"), "npu0pe0-1 npu1pe0-1");
  EXPECT_EQ(select("tamrel(2)*3"), "Device tamrel(2)*3 not found");
  EXPECT_EQ(select("tamrel*4"), "npu0pe0 npu0pe1 npu1pe0 npu1pe1");
  // The result follows the order of the entries, not of the cards: the first entry takes card 1,
  // which leaves the fused node of card 0 for the second.
  EXPECT_EQ(select("npu1pe0-1,tamrel(2)*1"), "npu1pe0-1 npu0pe0-1");
}

TEST_F(Matching, ABusyCoreMakesItsFusedNodeUnavailable) {
  // With core 0 of card 1 held, its fused node is out of reach. Asking for two fused nodes reports
  // busy, one is served from card 0, and three single cores are still free.
  build(SimDeviceTree::of_arch(Arch::Tamrel, 2), {"npu1pe0"});
  EXPECT_EQ(select("tamrel(2)*2"), "Device tamrel(2)*2 found but still in use");
  EXPECT_EQ(select("tamrel(2)*1"), "npu0pe0-1");
  EXPECT_EQ(select("tamrel*3"), "npu0pe0 npu0pe1 npu1pe1");
}

TEST_F(Matching, ArchitectureEntriesWantThatArchitectureModeAndCoreCount) {
  SimDeviceTree tree;
  // Card 3 is the only one of architecture Tamrel. TamrelA0 on card 1 is a separate architecture
  // and must not satisfy a tamrel entry.
  tree.cards = {SimCard::of_arch(Arch::Corvanta, 0), SimCard::of_arch(Arch::TamrelA0, 1),
                SimCard::of_arch(Arch::U250, 2), SimCard::of_arch(Arch::Tamrel, 3)};
  tree.cards[3].cores = 4;  // nodes: card, 4 cores, 0-1, 2-3, 0-3
  build(tree);
  EXPECT_EQ(select("tamrel*1"), "npu3pe0");
  EXPECT_EQ(select("tamrel*4"), "npu3pe0 npu3pe1 npu3pe2 npu3pe3");
  EXPECT_EQ(select("tamrel*5"), "Device tamrel(1)*5 not found");
  // Only nodes of exactly the asked core count.
  EXPECT_EQ(select("tamrel(2)*2"), "npu3pe0-1 npu3pe2-3");
  EXPECT_EQ(select("tamrel(2)*3"), "Device tamrel(2)*3 not found");
  EXPECT_EQ(select("tamrel(4)*1"), "npu3pe0-3");
  // Four cores are free, but no node covers exactly three, and nodes are not combined to reach a
  // count.
  EXPECT_EQ(select("tamrel(3)*1"), "Device tamrel(3)*1 not found");
}

TEST_F(Matching, EntriesNeverShareACore) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // Repeating the same node gives "not found", since the first entry has used it up. Naming a
  // different node that overlaps an earlier one gives the error below, which names both.
  EXPECT_EQ(select("npu0pe0-1,npu0pe0-1"), "Device npu:0:0-1 not found");
  EXPECT_EQ(select("npu0,npu0pe0"),
            "Unexpected value: npu:0:0 shares cores with npu0, selected by an earlier entry");
  EXPECT_EQ(select("npu0pe1,npu0pe0-1"),
            "Unexpected value: npu:0:0-1 shares cores with npu0pe1, selected by an earlier entry");
  EXPECT_EQ(select("npu0pe0,npu0pe1"), "npu0pe0 npu0pe1");
  // An architecture entry passes over nodes an earlier entry overlaps.
  EXPECT_EQ(select("tamrel*1,tamrel(2)*1"), "Device tamrel(2)*1 not found");
  // The first entry took core 0, so the architecture entry moves on to core 1. Asking for two on
  // the next line fails, as only one is left.
  EXPECT_EQ(select("npu0pe0,tamrel*1"), "npu0pe0 npu0pe1");
  EXPECT_EQ(select("npu0pe0,tamrel*2"), "Device tamrel(1)*2 not found");
}

TEST_F(Matching, EntriesAskingForNothingAreRefused) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // Probing the card by hand lets the test call find on configs built in code, without going
  // through the text parser.
  const std::vector<ProbedDevice> probed{probe_busy_cores(get_device(root_, 0).value()).value()};
  const DeviceConfig no_device{{DeviceSpec::by_arch(Arch::Tamrel, 1, 0)}};
  EXPECT_EQ(no_device.find(probed).error().to_string(),
            "Unexpected value: tamrel(1)*0 asks for no device");
  const DeviceConfig no_core{{DeviceSpec::by_arch(Arch::Tamrel, 0, 1)}};
  // The core count is left out of this text when it is zero, so the entry prints as tamrel*1
  // although it was built with zero cores.
  EXPECT_EQ(no_core.find(probed).error().to_string(),
            "Unexpected value: tamrel*1 asks for no core");
  // Such entries parse; the matching refuses them.
  EXPECT_EQ(select("tamrel*0"), "Unexpected value: tamrel(1)*0 asks for no device");
  EXPECT_EQ(select("tamrel(0)*1"), "Unexpected value: tamrel*1 asks for no core");
}

TEST_F(Matching, TheProcessWideRootCanBeOverridden) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // The override is kept in a local so that it is still in force for the calls below, which take
  // no root and use the process-wide one.
  auto scope = device_root_setting().override_with(DeviceRoot::at(dir_.path()));
  EXPECT_EQ(device_root()->devfs_root, dir_.path() / "dev");
  const auto nodes = find_devices(DeviceConfig::from_str("tamrel(2)*1").value());
  ASSERT_TRUE(nodes.has_value()) << nodes.error().to_string();
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ(nodes->front().filename(), "npu0pe0-1");
  EXPECT_EQ(enumerate_devices().value().size(), 1u);
  EXPECT_EQ(get_device(0).value().device_index, 0);
}

TEST(DeviceRootSetting, ComesFromTheEnvironmentOnce) {
  // In this style the child starts the test program afresh, so the process-wide root has not been
  // read yet. Each environment therefore gets its own child, and the parent's variables stay
  // unchanged.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  ASSERT_TRUE(platform_sim::build_device_tree(dir.path(), SimDeviceTree::of_arch(Arch::Tamrel, 1)));
  // Each child runs the test again up to its statement, folder and all, and
  // ends without destructors: it removes its folder itself.
  const auto end_child = [&](bool ok) {
    std::error_code ec;
    // The error_code form does not throw, so a failed removal cannot change the exit code that
    // carries the result.
    std::filesystem::remove_all(dir.path(), ec);
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(
      {
        ::setenv("OSKAVEL_DEVICE_ROOT", dir.path().c_str(), 1);
        end_child(device_root()->devfs_root == dir.path() / "dev" &&
                  enumerate_devices().value().size() == 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without the variable the root falls back to the system's own /dev and /sys. Only the paths are
  // checked here, since the host's devices are unknown.
  EXPECT_EXIT(
      {
        ::unsetenv("OSKAVEL_DEVICE_ROOT");
        end_child(device_root()->devfs_root == "/dev" && device_root()->sysfs_root == "/sys");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace device_api
