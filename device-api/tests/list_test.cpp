// Listing cards from a simulated device tree: attributes, vendor and
// architecture checks, sensors, and the cards a listing leaves out.
#include "device-api/src/list.h"

#include <fstream>

#include <gtest/gtest.h>

#include "oskavel-telemetry/src/capture.h"
#include "platform-sim/device-tree/src/device_tree.h"
#include "temp_dir.h"

namespace device_api {
namespace {

using platform_sim::SimCard;
using platform_sim::SimDeviceTree;

// Runs the device listing over simulated trees written to a temporary folder, and checks which
// cards come back, what they hold and what is logged about the others. A test describes a tree,
// calls build() to write it and set root_, then often edits or removes files before listing, so
// build() has to come first. Log checks need their ScopedCapture to exist before the listing call.
// Permission failures come from RefusingFs, which answers EACCES for one chosen path and passes
// other reads to the real tree.
void write(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A seam over the real file system that refuses chosen paths.
class RefusingFs final : public ForwardingDeviceFs {
 public:
  RefusingFs(std::shared_ptr<const DeviceFs> inner, std::filesystem::path refused)
      : ForwardingDeviceFs(std::move(inner)), refused_(std::move(refused)) {}
  // The path must match exactly: refusing a folder stops its listing but not the reading of files
  // inside it.
  OsResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& dir) const override {
    if (dir == refused_) return std::unexpected(OsError::from_errno(EACCES));
    return inner().read_dir(dir);
  }
  OsResult<std::string> read_file(const std::filesystem::path& file) const override {
    if (file == refused_) return std::unexpected(OsError::from_errno(EACCES));
    return inner().read_file(file);
  }

 private:
  std::filesystem::path refused_;
};

class Listing : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from the enclosing function, so this must return void. If the tree cannot
  // be written, root_ is left as it was.
  void build(const SimDeviceTree& tree) {
    ASSERT_TRUE(platform_sim::build_device_tree(dir_.path(), tree).has_value());
    root_ = DeviceRoot::at(dir_.path());
  }
  std::filesystem::path attribute(std::uint8_t index, std::string_view name) {
    return mgmt_attribute_path(root_.sysfs_root, index, name);
  }
  // Keeps the order of the listing, so comparing the result checks the order as well as the set of
  // cards. A failed listing makes value() throw, which fails the test.
  std::vector<std::uint8_t> listed_indices() {
    std::vector<std::uint8_t> out;
    const std::vector<Device> devices = enumerate_devices(root_).value();
    for (const Device& d : devices) out.push_back(d.device_index);
    return out;
  }

  // GoogleTest makes a new fixture for each test, so each one starts with its own empty folder,
  // removed when the fixture is destroyed.
  testing::TempDir dir_;
  DeviceRoot root_;
};

TEST_F(Listing, ACardWithItsAttributesNodesAndSensors) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 2));
  const auto devices = enumerate_devices(root_);
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  ASSERT_EQ(devices->size(), 2u);
  // Card 1 is examined rather than card 0, so an index left at its default of zero would show up.
  const Device& card = devices->at(1);
  EXPECT_EQ(card.device_index, 1);
  EXPECT_EQ(card.arch, Arch::Tamrel);
  EXPECT_EQ(card.devfs_root, dir_.path() / "dev");
  EXPECT_EQ(card.sysfs_root, dir_.path() / "sys");
  EXPECT_EQ(card.attributes.size(), 8u);
  EXPECT_EQ(card.attributes.at("platform_type"), "OskavelAI");
  EXPECT_EQ(card.attributes.at("busname"), "0000:02:00.0");
  EXPECT_EQ(card.read_attribute(CachedMgmtAttribute::DeviceType).value(), "Tamrel");
  EXPECT_EQ(card.read_attribute(CachedMgmtAttribute::SocRev).value(), "B0");
  std::vector<std::string> names;
  for (const DeviceFile& f : card.dev_files) {
    names.push_back(f.filename());
    // Node paths are stored resolved. The expected path goes through canonical() too, because the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(f.path, std::filesystem::canonical(dir_.path() / "dev" / f.filename()));
  }
  // Nodes are ordered by how many cores they span: the whole card first, then single cores, then
  // the pair.
  EXPECT_EQ(names, (std::vector<std::string>{"npu1", "npu1pe0", "npu1pe1", "npu1pe0-1"}));
  // The range node pe0-1 adds no core of its own; cores 0 and 1 are each listed once.
  EXPECT_EQ(card.cores, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(card.hwmon.device_index, 1);
  ASSERT_EQ(card.hwmon.sensors.size(), 4u);
  const Sensor& temperature = card.hwmon.sensors.at(SensorKind::Temperature).at(0);
  EXPECT_EQ(temperature.name, "Peak");
  EXPECT_EQ(temperature.files.size(), 3u);
  EXPECT_TRUE(temperature.files.contains("input"));
}

TEST_F(Listing, LiveAttributesAreReadAtEveryRequest) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // The same card object is kept while the files change below, so a new value can only come from
  // reading the file again.
  const Device card = get_device(root_, 0).value();
  EXPECT_EQ(card.version_attribute(VersionAttribute::FwVersion).value(), "1.7.0, simulated");
  EXPECT_EQ(card.version_attribute(VersionAttribute::Version).value(), "1.9.0");
  // White space is trimmed at both ends, the carriage return included, but the comma and the text
  // after it stay.
  write(attribute(0, "version"), "  1.9.3, extra\r\n");
  EXPECT_EQ(card.version_attribute(VersionAttribute::Version).value(), "1.9.3, extra");
  EXPECT_EQ(card.read_attribute(LiveMgmtAttribute::Alive).value(), "1");

  // A live file that disappears after listing gives an error at the request, not an old or empty
  // value.
  std::filesystem::remove(attribute(0, "heartbeat"));
  const auto missing = card.read_attribute(LiveMgmtAttribute::Heartbeat);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "IoError: No such file or directory");

  // Only this copy gets the refusing file system; card keeps its own. The refusal comes back as
  // PermissionDenied, whereas the missing file above was an IoError.
  Device refused = card;
  refused.fs = std::make_shared<RefusingFs>(card.fs, attribute(0, "atr_error"));
  EXPECT_TRUE(refused.read_attribute(LiveMgmtAttribute::AtrError)
                  .error()
                  .is<DeviceError::PermissionDenied>());
}

TEST_F(Listing, OnlyTheMakersAndTheFpgaPlatformsCardsAreListed) {
  // The platform text must match in full once trimmed: a line break at the end is accepted, but
  // another case, a longer text or an empty one is not.
  const std::pair<std::string_view, bool> cases[] = {
      {"OskavelAI\n", true}, {"VITIS", true},   {"oskavelai", false},
      {"VITIS-x", false},    {"VITISx", false}, {"", false},
  };
  for (const auto& [platform, listed] : cases) {
    SCOPED_TRACE(platform);
    SimDeviceTree tree = SimDeviceTree::of_arch(Arch::Tamrel, 1);
    build(tree);
    // This has to follow build(), which writes the tree again in the same folder on each round.
    write(attribute(0, "platform_type"), platform);
    oskavel_telemetry::ScopedCapture capture;
    EXPECT_EQ(listed_indices(),
              listed ? std::vector<std::uint8_t>{0} : std::vector<std::uint8_t>{});
    // Asking for such a card by index reports it as not found, without mentioning the platform.
    const auto device = get_device(root_, 0);
    EXPECT_EQ(device.has_value(), listed);
    if (!listed) {
      EXPECT_EQ(device.error().to_string(), "Device npu0 not found");
    }
  }
  // A missing platform_type counts like a foreign platform, so the card is not found and no
  // IoError is returned.
  std::filesystem::remove(attribute(0, "platform_type"));
  EXPECT_EQ(get_device(root_, 0).error().to_string(), "Device npu0 not found");
}

TEST_F(Listing, ADroppedCardIsLoggedWithItsError) {
  SimDeviceTree tree = SimDeviceTree::of_arch(Arch::Tamrel, 2);
  // The type is a known one, but not together with revision b0, so no architecture results and the
  // card is dropped. The message repeats both texts as they were written.
  tree.cards[1].attributes["device_type"] = "Corvanta";
  tree.cards[1].attributes["soc_rev"] = "b0";
  build(tree);
  oskavel_telemetry::ScopedCapture capture;
  // One bad card does not fail the listing; card 0 is still returned.
  EXPECT_EQ(listed_indices(), std::vector<std::uint8_t>{0});
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, oskavel_telemetry::Level::Warn);
  EXPECT_EQ(events[0].target, "oskavel_device::list");
  EXPECT_EQ(events[0].message,
            "leaving npu1 out of the device list: Unknown architecture, arch: Corvanta, rev: b0");
  // The listing only logs this error, while a request for the card returns it.
  EXPECT_EQ(get_device(root_, 1).error().to_string(),
            "Unknown architecture, arch: Corvanta, rev: b0");
}

TEST_F(Listing, AMissingCachedAttributeDropsTheCard) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // Unlike platform_type, this attribute is required once the card is accepted, so its absence is
  // reported as the read error itself.
  std::filesystem::remove(attribute(0, "soc_uid"));
  oskavel_telemetry::ScopedCapture capture;
  EXPECT_TRUE(listed_indices().empty());
  EXPECT_EQ(get_device(root_, 0).error().to_string(), "IoError: No such file or directory");
}

TEST_F(Listing, ArchitecturesFromTypeAndRevision) {
  SimDeviceTree tree;
  tree.cards = {SimCard::of_arch(Arch::Tamrel, 0), SimCard::of_arch(Arch::TamrelA0, 1),
                SimCard::of_arch(Arch::Corvanta, 2), SimCard::of_arch(Arch::U250, 3)};
  // Upper case is used to show that the case of the device type does not matter.
  tree.cards[0].attributes["device_type"] = "TAMREL";
  build(tree);
  const auto devices = enumerate_devices(root_).value();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].arch, Arch::Tamrel);
  EXPECT_EQ(devices[1].arch, Arch::TamrelA0);
  EXPECT_EQ(devices[2].arch, Arch::Corvanta);
  EXPECT_EQ(devices[2].cores.size(), 8u);
  EXPECT_EQ(devices[2].dev_files.size(), 16u);  // card, 8 cores, 4 pairs, 2 quads, all 8
  EXPECT_EQ(devices[3].arch, Arch::U250);
}

TEST_F(Listing, CardsComeInAscendingIndex) {
  SimDeviceTree tree;
  // The cards are given out of order, and 12 is among them because text order would put npu12
  // before npu3.
  for (std::uint8_t i : {7, 3, 12, 0}) tree.cards.push_back(SimCard::of_arch(Arch::Tamrel, i));
  build(tree);
  EXPECT_EQ(listed_indices(), (std::vector<std::uint8_t>{0, 3, 7, 12}));
  // The lookup goes by card number and not by place in the list: there are four cards, but none is
  // numbered 4.
  EXPECT_EQ(get_device(root_, 4).error().to_string(), "Device npu4 not found");
}

TEST_F(Listing, SensorsThatCannotBeFoundLeaveTheCardListed) {
  SimDeviceTree tree = SimDeviceTree::of_arch(Arch::Tamrel, 2);
  // Without sensors the tree has no hwmon folder for card 0, so its search fails with a missing
  // folder.
  tree.cards[0].sensors.reset();
  build(tree);
  // An empty hwmon folder gives no sensors either.
  std::filesystem::create_directories(hwmon_class_dir(root_.sysfs_root, "empty"));
  oskavel_telemetry::ScopedCapture capture;
  const auto devices = enumerate_devices(root_).value();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[0].hwmon.sensors.empty());
  EXPECT_EQ(devices[0].hwmon.device_index, 0);
  // Card 1 has its sensors and logs nothing. A missing folder is logged at Debug only.
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(capture.events()[0].level, oskavel_telemetry::Level::Debug);
  EXPECT_EQ(
      capture.events()[0].message,
      "sensors of npu0 are unavailable: HwmonError: [npu0] IoError: No such file or directory");
  EXPECT_EQ(fetch_hwmon_sensors(*root_.fs, root_.sysfs_root, "empty").value(), SensorMap{});

  // An unreadable hwmon folder is worth a warning, but still not the card.
  const auto class_dir = hwmon_class_dir(root_.sysfs_root, tree.cards[1].busname());
  // Wraps the file system already in root_ and refuses the sensor folder of card 1 alone.
  DeviceRoot refusing =
      DeviceRoot::at(dir_.path(), std::make_shared<RefusingFs>(root_.fs, class_dir));
  oskavel_telemetry::ScopedCapture second;
  EXPECT_EQ(enumerate_devices(refusing).value().size(), 2u);
  // Events follow the order of the cards: the first is again the missing folder of card 0, the
  // second the refusal for card 1.
  ASSERT_EQ(second.events().size(), 2u);
  EXPECT_EQ(second.events()[1].level, oskavel_telemetry::Level::Warn);
  EXPECT_EQ(second.events()[1].message,
            "sensors of npu1 are unavailable: HwmonError: [npu1] IoError: Permission denied");
}

TEST_F(Listing, TheLowestNumberedHwmonFolderIsTheCardsSensors) {
  SimDeviceTree tree = SimDeviceTree::of_arch(Arch::Tamrel, 1);
  // As text hwmon12 sorts before hwmon4, so this choice tells numeric order from text order. The
  // other folders hold only a fan file, which gives no sensor, so finding four kinds proves that
  // hwmon4 was read.
  tree.cards[0].hwmon_number = 4;
  build(tree);
  const auto class_dir = hwmon_class_dir(root_.sysfs_root, tree.cards[0].busname());
  for (std::string_view other : {"hwmon12", "hwmon5", "hwmon40"})
    write(class_dir / other / "fan1_input", "1");
  EXPECT_EQ(get_device(root_, 0).value().hwmon.sensors.size(), 4u);
}

TEST_F(Listing, RegularFilesAreNodesOnlyInAMarkedTree) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  EXPECT_EQ(listed_indices().size(), 1u);
  std::filesystem::remove(dir_.path() / std::string(kSimulatedTreeMarker));
  // The root is made again so that it describes the tree without its marker. The node files are
  // still there, but as regular files they no longer count as nodes.
  root_ = DeviceRoot::at(dir_.path());
  EXPECT_TRUE(listed_indices().empty());
  EXPECT_EQ(get_device(root_, 0).error().to_string(), "Device npu0 not found");
}

TEST_F(Listing, AnUnreadableDeviceFolderFailsEveryListing) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // Refusing the device folder itself leaves nothing to list, so the error is returned to the
  // caller instead of being logged as for a single card.
  const DeviceRoot refusing =
      DeviceRoot::at(dir_.path(), std::make_shared<RefusingFs>(root_.fs, root_.devfs_root));
  EXPECT_TRUE(enumerate_devices(refusing).error().is<DeviceError::PermissionDenied>());
  EXPECT_TRUE(get_device(refusing, 0).error().is<DeviceError::PermissionDenied>());
  EXPECT_EQ(find_devices(refusing, DeviceConfig::from_str("npu0").value()).error().to_string(),
            "PermissionDenied: Permission denied");
  // root_ still has the file system that refuses nothing, so this error comes from the folder
  // being gone.
  std::filesystem::remove_all(root_.devfs_root);
  EXPECT_EQ(enumerate_devices(root_).error().to_string(), "IoError: No such file or directory");
}

TEST_F(Listing, ALinkNamedLikeANodeIsNotANode) {
  build(SimDeviceTree::of_arch(Arch::Tamrel, 1));
  // A node name that is a link is not itself a node; its target is.
  std::filesystem::create_symlink(dir_.path() / "dev" / "npu0pe0", dir_.path() / "dev" / "npu3");
  EXPECT_EQ(listed_indices(), std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace device_api
