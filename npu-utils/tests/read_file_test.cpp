// Reading a whole file: its bytes past one read's buffer, and the errno of
// each way a named path can fail to be a readable file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "npu-utils/src/read_file.h"

namespace npu_utils {
namespace {

TEST(ReadFile, ReadsEveryByte) {
  const auto path = std::filesystem::temp_directory_path() / "oskavel-read-file-test.bin";
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << bytes;
  const auto read = read_file(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
}

TEST(ReadFile, FailuresAreErrnoValues) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const struct {
    std::string path;
    int err;
  } cases[] = {
      {dir + "/oskavel-no-such-file", ENOENT},
      {dir, EISDIR},
      {dir + std::string("\0/x", 3), ENOENT},  // the prefix names a directory
      {"/dev/null/x", ENOTDIR},
  };
  for (const auto& c : cases) {
    const auto read = read_file(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.err) << c.path;
  }
}

}  // namespace
}  // namespace npu_utils
