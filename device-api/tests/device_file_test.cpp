// Node names, node classification, grouping of nodes by card and the order
// of a card's nodes.
#include "device-api/src/device_file.h"

#include <gtest/gtest.h>

#include "device-api/src/device.h"
#include "fake_device_fs.h"

namespace device_api {
namespace {

// Checks the path from node names to a complete card: a name is split into card index and cores, a
// path becomes a DeviceFile with a mode and core range, directory entries are grouped by card, and
// a card's paths are assembled into an ordered device. A last test maps a card's type and revision
// texts to an architecture. The tests work from tables and a file system held in memory, so they
// need no device nodes on the host. Error texts and orders are compared exactly, so a change of
// wording or sorting shows up here.
TEST(NodeName, RecognizedNames) {
  // The core list is written out in full, so pe2-5 gives 2, 3, 4, 5 and pe3-3 just 3. Leading
  // zeros do not change a number, however many there are, and 255 is accepted as an index.
  const std::pair<std::string_view, NodeName> cases[] = {
      {"npu0", {0, {}}},
      {"npu0pe1", {0, {1}}},
      {"npu0pe0-1", {0, {0, 1}}},
      {"npu12pe3-3", {12, {3}}},
      {"npu007", {7, {}}},
      {"npu255pe2-5", {255, {2, 3, 4, 5}}},
      {"npu000000000001pe0", {1, {0}}},
  };
  for (const auto& [name, expected] : cases) {
    const auto parsed = parse_device_file_name(name);
    ASSERT_TRUE(parsed.has_value()) << name;
    EXPECT_EQ(*parsed, expected) << name;
  }
}

// The whole name has to match, so a trailing space, newline or second pe part is enough to refuse
// it. Index and cores both stop at 255, the prefix is case-sensitive, and a digit outside ASCII,
// here U+0660, does not count as a digit.
TEST(NodeName, UnrecognizedNamesAreAnIncompatibleDriver) {
  // A backwards range is refused rather than read as the whole card.
  for (std::string_view name : {"npu256", "npu0pe256", "npu0pe", "npu0pe0-", "npu0-1", "npuX",
                                "xnpu0", "npu0 ", "npu0pe2-1", "npu", "npu0pe1-256", "NPU0",
                                "npu0\n", "npu0pe1-2-3", "npu0pe1pe2", "npu\u0660"}) {
    const auto parsed = parse_device_file_name(name);
    ASSERT_FALSE(parsed.has_value()) << name;
    EXPECT_EQ(parsed.error().to_string(),
              fmt::format("Incompatible device driver: {} file cannot be recognized", name));
  }
}

TEST(DeviceFileParse, ModeAndRangeFollowTheName) {
  // The mode depends on how many cores the name covers, not on its spelling: pe2-2 is written as a
  // range but covers one core, so it is Single. The last case shows that a bare file name needs no
  // folder in front.
  const struct {
    std::string_view path;
    DeviceMode mode;
    CoreRange range;
  } cases[] = {
      {"/dev/npu0", DeviceMode::MultiCore, CoreRange::all()},
      {"/dev/npu0pe0", DeviceMode::Single, CoreRange::single(0)},
      {"/dev/npu0pe1", DeviceMode::Single, CoreRange::single(1)},
      {"/dev/npu0pe0-1", DeviceMode::Fusion, CoreRange::range(0, 1)},
      {"/dev/npu3pe2-2", DeviceMode::Single, CoreRange::single(2)},
      {"npu1pe4-7", DeviceMode::Fusion, CoreRange::range(4, 7)},
  };
  for (const auto& c : cases) {
    const auto file = DeviceFile::parse(c.path);
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->mode, c.mode) << c.path;
    EXPECT_EQ(file->core_range, c.range) << c.path;
    EXPECT_EQ(file->path, std::filesystem::path(c.path));
    // Formatting a DeviceFile prints only the file name, while its path member keeps the path as
    // given.
    EXPECT_EQ(fmt::format("{}", *file), std::filesystem::path(c.path).filename().string());
  }
  EXPECT_FALSE(DeviceFile::parse("/dev/npu0pe2-1").has_value());
  // Paths are compared by component, and hashing agrees with equality.
  const DeviceFile a = DeviceFile::parse("/dev/npu0pe1").value();
  // The doubled slash adds no path component, so both files are equal. Equal values must also hash
  // alike, or unordered containers would hold the same node twice.
  const DeviceFile b = DeviceFile::parse("/dev//npu0pe1").value();
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<DeviceFile>{}(a), std::hash<DeviceFile>{}(b));
  EXPECT_NE(a, DeviceFile::parse("/other/npu0pe1").value());
  EXPECT_EQ(
      npu_utils::debug(DeviceFile::parse("/dev/npu0pe0-1").value()),
      R"(DeviceFile { device_index: 0, core_range: Range(0, 1), path: "/dev/npu0pe0-1", mode: Fusion })");
}

TEST(GroupDeviceNodes, KeepsCharacterDevicesWithNodeNames) {
  testing::MemoryDeviceFs fs;
  // Only npu1pe0, npu1 and npu0pe0 should survive. A regular file and a symlink are dropped for
  // their type, tty0 for its name, and npu0pe2-1 for its backwards range, without failing the
  // whole grouping.
  const std::vector<DirEntry> entries{
      {"/dev/npu1pe0", FileType::CharDevice}, {"/dev/npu0", FileType::Regular},
      {"/dev/tty0", FileType::CharDevice},    {"/dev/npu0pe2-1", FileType::CharDevice},
      {"/dev/npu1", FileType::CharDevice},    {"/dev/npu0pe0", FileType::CharDevice},
      {"/dev/npu2", FileType::Symlink},
  };
  // The entries must also exist in the fake, since grouping asks it for the canonical path of a
  // node and an unknown path gives ENOENT.
  for (const DirEntry& e : entries) fs.add(e.path, "", e.type);
  const auto groups = group_device_nodes(fs, entries);
  ASSERT_TRUE(groups.has_value());
  const DeviceNodeGroups expected{
      {0, {"/dev/npu0pe0"}},
      {1, {"/dev/npu1pe0", "/dev/npu1"}},
  };
  EXPECT_EQ(*groups, expected);
}

// The single entry has a good name and type, so it passes both filters and the failure can only
// come from making its path canonical.
TEST(GroupDeviceNodes, ANodeThatCannotBeMadeCanonicalFailsTheGrouping) {
  testing::MemoryDeviceFs fs;
  const std::vector<DirEntry> entries{{"/dev/npu0", FileType::CharDevice}};
  const auto groups = group_device_nodes(fs, entries);  // not in `fs`: canonical fails
  ASSERT_FALSE(groups.has_value());
  EXPECT_TRUE(groups.error().is<DeviceError::IoError>());
}

TEST(AssembleDevice, OrdersNodesAndCollectsCores) {
  DeviceBase base;
  base.device_index = 1;
  base.root = DeviceRoot::at("/", std::make_shared<testing::MemoryDeviceFs>());
  // The paths are deliberately unsorted. The expected order is the whole card, then single cores,
  // then ranges from narrow to wide and by first core: 0-1, 2-3, 0-3.
  const std::vector<std::filesystem::path> paths{"/dev/npu1pe0-1", "/dev/npu1pe1",
                                                 "/dev/npu1",      "/dev/npu1pe2-3",
                                                 "/dev/npu1pe0",   "/dev/npu1pe0-3"};
  const auto device = assemble_device(base, HwmonSensors{1, {}}, paths);
  ASSERT_TRUE(device.has_value());
  std::vector<std::string> names;
  for (const DeviceFile& f : device->dev_files) names.push_back(f.filename());
  EXPECT_EQ(names, (std::vector<std::string>{"npu1", "npu1pe0", "npu1pe1", "npu1pe0-1", "npu1pe2-3",
                                             "npu1pe0-3"}));
  // Core 0 is covered by npu1pe0, npu1pe0-1 and npu1pe0-3 but appears once; the list is sorted and
  // free of duplicates.
  EXPECT_EQ(device->cores, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(device->devfs_root, "/dev");
  EXPECT_EQ(device->sysfs_root, "/sys");

  // Assembly is stricter than grouping: one unrecognized name fails the card instead of being
  // skipped.
  const std::vector<std::filesystem::path> bad{"/dev/npu1", "/dev/npu1pe"};
  EXPECT_TRUE(assemble_device(base, HwmonSensors{1, {}}, bad)
                  .error()
                  .is<DeviceError::IncompatibleDriver>());
}

TEST(CardArchitecture, JoinedTypeAndRevision) {
  // The type is matched without regard to case. For tamrel, revision b0 or none gives Tamrel and
  // a0 gives TamrelA0, whereas corvanta is known only without a revision in these cases: adding b0
  // makes it unknown.
  const struct {
    std::string_view type, rev;
    std::optional<Arch> arch;
  } cases[] = {
      {"TAMREL", "B0", Arch::Tamrel},   {"tamrel", "", Arch::Tamrel},
      {"Tamrel", "A0", Arch::TamrelA0}, {"Corvanta", "", Arch::Corvanta},
      {"u250", "", Arch::U250},         {"corvanta", "b0", std::nullopt},
      {"tamrel", "c0", std::nullopt},   {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto arch = arch_from_attributes(c.type, c.rev);
    if (c.arch) {
      EXPECT_EQ(arch.value(), *c.arch) << c.type << c.rev;
    } else {
      ASSERT_FALSE(arch.has_value());
      EXPECT_EQ(arch.error().to_string(),
                fmt::format("Unknown architecture, arch: {}, rev: {}", c.type, c.rev));
    }
  }
}

}  // namespace
}  // namespace device_api
