// Model files: regular files only, read whole up to the cap; every other
// kind of file fails at once with a text saying what it is.
#include "oskavel-compiler/src/model/model_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace oskavel_compiler {
namespace {

class ModelFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("oskavel-model-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(ModelFile, RegularFilesUpToTheCap) {
  const auto read = read_model_file(write("m.onnx", "abc"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::vector<std::uint8_t>(read->begin(), read->end()),
            (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // Large enough for huge pages: every byte is the file's, none left over
  // from the unfilled storage it was read into.
  std::string block(4099, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  std::string large;
  for (int i = 0; i < 1025; ++i) large += block;
  large[large.size() / 2] = 'x';
  const auto big = read_model_file(write("big.onnx", large));
  ASSERT_TRUE(big) << big.error().message;
  ASSERT_EQ(big->size(), large.size());
  EXPECT_EQ(std::memcmp(big->data(), large.data(), large.size()), 0);
  const auto empty = read_model_file(write("empty", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Exactly at the cap passes; one byte more is refused with the size.
  EXPECT_TRUE(read_model_file(write("four", "abcd"), 4));
  const auto over = read_model_file(write("five", "abcde"), 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);
  EXPECT_EQ(over.error().message,
            "the file has 5 bytes, more than the 4 bytes a model file may have");
}

TEST_F(ModelFile, OtherKindsOfFilesFailAtOnce) {
  // A FIFO nobody writes to would block a plain open; it is refused at once.
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    int code;
    std::string message;
  } cases[] = {
      {fifo, EINVAL, "not a regular file but a FIFO"},
      {dir_, EINVAL, "not a regular file but a directory"},
      // An endless file would be read until memory runs out.
      {"/dev/zero", EINVAL, "not a regular file but a character device"},
      {dir_ / "missing", ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto got = read_model_file(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().code, c.code) << c.path;
    EXPECT_EQ(got.error().message, c.message) << c.path;
  }
}

}  // namespace
}  // namespace oskavel_compiler
