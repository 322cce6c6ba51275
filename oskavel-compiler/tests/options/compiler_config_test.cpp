// Compiler options read from YAML text and files and written back.
#include "oskavel-compiler/src/options/compiler_config.h"

#include <gtest/gtest.h>

#include <fstream>

namespace oskavel_compiler {
namespace {

// Reads YAML into a CompilerConfig and compares what is written back, or the error, with exact
// text. The helper parses and writes once; the tests on order, aliases and tags use it to show
// what survives a round trip. The error tests cover text, missing paths, a directory and a real
// file, checking display and debug forms.
std::string round_trip(std::string_view text) {
  auto c = CompilerConfig::from_yaml(text);
  EXPECT_TRUE(c) << text;
  auto out = c->to_yaml();
  EXPECT_TRUE(out);
  return *out;
}

TEST(CompilerConfig, WritesKeysInDocumentOrder) {
  // Layout is normalised while order is kept: the flow map {b: 2, a: 'q'} comes out in block form,
  // still b before a, with its quotes.
  EXPECT_EQ(round_trip("zeta: 1\nalpha:\n  - x\n  - {b: 2, a: 'q'}\nmid: null\n"),
            "zeta: 1\nalpha:\n- x\n- b: 2\n  a: 'q'\nmid: null\n");
}

TEST(CompilerConfig, AliasesStayAliases) {
  const std::string out = round_trip("base: &b {k: v}\nfirst: *b\nsecond: *b\n");
  // The anchor's name is not kept: b is written as a1. The shared node is written once and both
  // uses still refer to it.
  EXPECT_EQ(out, "base: &a1\n  k: v\nfirst: *a1\nsecond: *a1\n");
  // The written text reads back to the same shape.
  EXPECT_EQ(round_trip(out), out);
}

TEST(CompilerConfig, TagsAndStylesSurvive) {
  EXPECT_EQ(round_trip("a: !!str 12\nb: \"x\\ny\"\n"), "a: !!str 12\nb: \"x\\ny\"\n");
}

TEST(CompilerConfig, Errors) {
  auto two = CompilerConfig::from_yaml("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(),
            "Failed to parse a compiler option, deserializing from YAML containing more than one "
            "document is not supported");
  auto broken = CompilerConfig::from_yaml("a: [1, 2\n");
  ASSERT_FALSE(broken);
  // Just the prefix is compared, so the wording of the parser's own message is free to change.
  EXPECT_TRUE(broken.error().to_string().starts_with("Failed to parse a compiler option, "));
  EXPECT_TRUE(broken.error().debug_string().starts_with("Yaml(\""));

  auto missing = CompilerConfig::from_file("/nonexistent/options.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().debug_string(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  // A directory opens but does not read: an I/O error, not an exception.
  auto directory = CompilerConfig::from_file(std::filesystem::temp_directory_path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().to_string(), "Is a directory (os error 21)");

  const auto path = std::filesystem::temp_directory_path() / "oskavel-options-test.yaml";
  // The temporary stream closes at the end of the statement, so the text is on file before
  // from_file opens it.
  std::ofstream(path) << "fuse: [1, 2\n";
  auto bad_file = CompilerConfig::from_file(path);
  ASSERT_FALSE(bad_file);
  EXPECT_TRUE(bad_file.error().to_string().starts_with("Failed to parse a compiler option, "));
  // Opening the stream again truncates the file, so the valid text replaces the broken one.
  std::ofstream(path) << "fuse: true\n";
  auto good = CompilerConfig::from_file(path);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good->to_yaml(), "fuse: true\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace oskavel_compiler
