// Configuration files named by the user: files laid over the base preset,
// preset names used where no file exists, failure chains and versions.
#include "npu-config/src/config_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "npu-config/src/presets.h"

namespace npu_config {
namespace {

namespace fs = std::filesystem;

// Exercises the loading of configurations by path or name against real files in a fresh temporary
// directory per test. The fixture creates the directory, write puts files in it and returns their
// paths, and TearDown removes everything. Expected records come mostly from the presets, and
// failures are compared as printed text through chain_of. The tests that do not use the fixture
// write no files and check versions, loader forwarding and chain printing directly.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/npu-config-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The temporary stream is flushed and closed at the end of this statement, so a loader given
    // the returned path sees the whole text. Binary mode keeps the bytes as they are.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

std::string chain_of(const npu_utils::Result<Config>& r) {
  return r ? std::string("<ok>") : chain_text(r.error());
}

TEST_F(ConfigFileTest, FileLaidOverTamrel) {
  auto c = Config::from_file(write("one.yaml", "num_pe: 1\n"));
  ASSERT_TRUE(c) << chain_of(c);
  Config expected = tamrel_preset();
  expected.num_pe = 1;
  EXPECT_EQ(*c, expected);
  EXPECT_EQ(c->valid_length, 184u);
}

TEST_F(ConfigFileTest, PresetNameWhenNoFileExists) {
  // The upper case also checks the case-blind lookup. The working directory must hold no file of
  // this name, or that file would be read instead.
  auto c = Config::from_file("CORVANTA-4PE");
  ASSERT_TRUE(c) << chain_of(c);
  EXPECT_EQ(*c, *Config::from_name("corvanta-4pe"));
}

TEST_F(ConfigFileTest, ExistingFileWinsOverPresetAndItsErrorsFallBackToIt) {
  const fs::path old = fs::current_path();
  // Preset names must double as relative file names here, hence the change of directory. It is
  // process-wide and TearDown deletes dir_, so all loads are done and the old directory is
  // restored before the first ASSERT, which could return early.
  fs::current_path(dir_);
  write("corvanta", "num_pe: 4\n");
  auto as_file = Config::from_file("corvanta");
  write("tamrel-b0", "num_pe: [\n");  // broken: the preset stands in
  auto broken = Config::from_file("tamrel-b0");
  write("bad.yaml", "num_pe: [\n");  // broken and no preset of that name
  auto no_preset = Config::from_file("bad.yaml");
  write("tamrel-2pe", "version: [1, 1, 0]\n");  // an incompatible version never falls back
  auto incompatible = Config::from_file("tamrel-2pe");
  fs::current_path(old);
  // The file over the tamrel preset, not the corvanta preset.
  ASSERT_TRUE(as_file) << chain_of(as_file);
  EXPECT_EQ(as_file->num_pe, 4u);
  // architecture_id tells the two bases apart: 0 in tamrel, nonzero in corvanta.
  EXPECT_EQ(as_file->architecture_id, 0u);
  EXPECT_NE(Config::from_name("corvanta")->architecture_id, 0u);
  ASSERT_TRUE(broken) << chain_of(broken);
  EXPECT_EQ(*broken, *Config::from_name("tamrel-b0"));
  EXPECT_FALSE(is_incompatible_version(no_preset.error()));
  // Only the start is compared; the wording of cause 2, the failed read itself, is left open.
  EXPECT_TRUE(chain_of(no_preset).starts_with(
      "cannot load config by npu id.\n\nCaused by:\n    0: cannot load config from a file.\n    "
      "1: bad.yaml\n    2: "))
      << chain_of(no_preset);
  ASSERT_FALSE(incompatible);
  EXPECT_TRUE(is_incompatible_version(incompatible.error()));
  EXPECT_EQ(chain_text(incompatible.error()),
            "The given configuration file (w/ version 1.1.0) is not compatible with the current "
            "version(1.0.0).");
}

TEST_F(ConfigFileTest, FailureChains) {
  const std::string missing = (dir_ / "missing.yaml").string();
  EXPECT_EQ(chain_of(Config::from_file(missing)),
            "cannot load config by npu id.\n\nCaused by:\n    0: cannot load config from a "
            "file.\n    1: " +
                missing + "\n    2: No such file or directory (os error 2)");
  EXPECT_EQ(chain_of(Config::from_file("")),
            "cannot load config by npu id.\n\nCaused by:\n    0: cannot load config from a "
            "file.\n    1: \n    2: No such file or directory (os error 2)");
  const std::string bad_value = write("bad.yaml", "num_pe: abc\n");
  EXPECT_EQ(chain_of(Config::from_file(bad_value)),
            "cannot load config by npu id.\n\nCaused by:\n    0: cannot load config from a "
            "file.\n    1: " +
                bad_value + "\n    2: invalid type: string \"abc\", expected u32");
  // 0xE9 opens a three-byte UTF-8 sequence but only the newline follows, so the text is malformed.
  // Sitting in a YAML comment does not excuse it: the file is refused as a whole.
  const std::string latin1 = write("latin1.yaml", "num_pe: 1 # caf\xe9\n");
  EXPECT_EQ(chain_of(Config::from_file(latin1)),
            "cannot load config by npu id.\n\nCaused by:\n    0: cannot load config from a "
            "file.\n    1: " +
                latin1 + "\n    2: stream did not contain valid UTF-8");
  // The version's own text, not a chain.
  const std::string version = write("v2.yaml", "version: [2, 0, 0]\nnum_pe: 1\n");
  EXPECT_EQ(chain_of(Config::from_file(version)),
            "assertion failed: `(left == right)`\n  left: `\"2\"`,\n right: `\"1\"`: The given "
            "configuration file (w/ version 2.0.0) is not compatible with the current "
            "version(1.0.0).");
  // A directory exists but does not read.
  EXPECT_TRUE(chain_of(Config::from_file(dir_.string()))
                  .starts_with("cannot load config by npu id.\n\nCaused by:\n    0: cannot load "
                               "config from a file.\n"));
}

TEST(CheckVersion, OnlyOneZeroAnyPatch) {
  EXPECT_TRUE(Config::check_version({1, 0, 0}));
  EXPECT_TRUE(Config::check_version({1, 0, 7}));
  EXPECT_EQ(Config::check_version({1, 1, 0}).error().to_string(),
            "The given configuration file (w/ version 1.1.0) is not compatible with the current "
            "version(1.0.0).");
  // A wrong major number gives the longer assertion text, a wrong minor number only the closing
  // sentence; 0.9.9 is wrong in both and gets the former.
  EXPECT_EQ(Config::check_version({0, 9, 9}).error().to_string(),
            "assertion failed: `(left == right)`\n  left: `\"0\"`,\n right: `\"1\"`: The given "
            "configuration file (w/ version 0.9.9) is not compatible with the current "
            "version(1.0.0).");
}

TEST(ConfigLoaders, RecordNamesForwardToTheLoaders) {
  // Compares addresses: both routes must return the one cached record, not equal copies.
  EXPECT_EQ(Config::from_name("Tamrel"), &tamrel_preset());
  EXPECT_EQ(*Config::from_file("tamrel-2pe"), *Config::from_name("tamrel-2pe"));
  EXPECT_EQ(*Config::from_yaml_str(preset_text(0)), tamrel_preset());
}

TEST(ChainText, OneOrSeveralCauses) {
  EXPECT_EQ(chain_text(npu_utils::Error("alone")), "alone");
  // A single cause is printed without the "0:" numbering that several causes get.
  EXPECT_EQ(chain_text(npu_utils::Error("root").context("outer")), "outer\n\nCaused by:\n    root");
}

}  // namespace
}  // namespace npu_config
