// The host file-system seam: entry types, the device-node test of real and
// simulated trees, and the busy probe of a simulated node.
#include "device-api/src/device_fs.h"

#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace device_api {
namespace {

// Runs the host file-system seam against temporary folders and the real /dev/null, covering
// listing, path resolution, node types and the busy probe. The constructor flag tells a simulated
// tree from a real one, and it changes both which types count as nodes and whether a file lock is
// noticed. The lookup helper returns Unknown for a path that is not listed, so a missing entry
// fails the comparison instead of ending the test.
FileType type_of(const std::vector<DirEntry>& entries, const std::filesystem::path& path) {
  for (const DirEntry& e : entries)
    if (e.path == path) return e.type;
  return FileType::Unknown;
}

TEST(HostDeviceFs, EntriesCarryTheirOwnType) {
  testing::TempDir dir;
  const auto file = dir.path() / "npu0";
  std::ofstream(file) << "";
  // The link points at a character device, yet the listing must report Symlink: entries are not
  // followed, while canonical does resolve the link.
  std::filesystem::create_symlink("/dev/null", dir.path() / "npu1");
  std::filesystem::create_directory(dir.path() / "npu2");
  const HostDeviceFs host(false);
  const auto entries = host.read_dir(dir.path()).value();
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(type_of(entries, file), FileType::Regular);
  EXPECT_EQ(type_of(entries, dir.path() / "npu1"), FileType::Symlink);
  EXPECT_EQ(type_of(entries, dir.path() / "npu2"), FileType::Directory);
  EXPECT_EQ(type_of(host.read_dir("/dev").value(), "/dev/null"), FileType::CharDevice);
  EXPECT_EQ(host.canonical(dir.path() / "npu1").value(), "/dev/null");
  EXPECT_EQ(host.read_dir(dir.path() / "missing").error().code, ENOENT);
}

TEST(HostDeviceFs, RegularFilesAreNodesOnlyWhenSimulated) {
  EXPECT_TRUE(HostDeviceFs(false).is_device_node(FileType::CharDevice));
  EXPECT_FALSE(HostDeviceFs(false).is_device_node(FileType::Regular));
  EXPECT_TRUE(HostDeviceFs(true).is_device_node(FileType::CharDevice));
  EXPECT_TRUE(HostDeviceFs(true).is_device_node(FileType::Regular));
  EXPECT_FALSE(HostDeviceFs(true).is_device_node(FileType::Symlink));
}

TEST(HostDeviceFs, ALockedSimulatedNodeAnswersBusy) {
  testing::TempDir dir;
  const auto node = dir.path() / "npu0pe0";
  std::ofstream(node) << "";
  const HostDeviceFs simulated(true);
  EXPECT_TRUE(simulated.probe_open(node).has_value());
  // A flock belongs to the open file description, so the probe's own open conflicts with this one
  // even within the same process.
  const int holder = ::open(node.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(simulated.probe_open(node).error().code, EBUSY);
  // Outside a simulated tree a lock means nothing to the driver.
  EXPECT_TRUE(HostDeviceFs(false).probe_open(node).has_value());
  ::close(holder);
  // Closing the only descriptor released the lock, so the same node answers free again.
  EXPECT_TRUE(simulated.probe_open(node).has_value());
  EXPECT_EQ(simulated.probe_open(dir.path() / "npu9").error().code, ENOENT);
  EXPECT_TRUE(HostDeviceFs(false).probe_open("/dev/null").has_value());
}

}  // namespace
}  // namespace device_api
