// Semantic versions, ranges with the pre-release rule, and the required
// versions row of this runtime.
#include <gtest/gtest.h>

#include <thread>

#include "oskavel-compiler/src/versions/required_versions.h"

namespace oskavel_compiler {
namespace {

// Tests version ordering and parsing, then the ranges that a runtime's required versions are made
// of. The helper asks a range about a version text and dereferences the parse result, so it must
// be given valid versions. The row tests compare versions around each bound, the error text for a
// bad range, and the one shared row as seen by many threads.
bool in(const VersionRange& r, std::string_view v) {
  return r.matches(*SemVer::parse(v));
}

TEST(SemVer, PrecedenceAndParsing) {
  const char* ascending[] = {
      "0.9.9",         "0.10.0-alpha",   "0.10.0-alpha.1", "0.10.0-alpha.beta",
      "0.10.0-beta.2", "0.10.0-beta.11", "0.10.0-dev",     "0.10.0-rc.1",
      "0.10.0",        "0.10.1",         "1.0.0"};
  // Comparing neighbours covers the whole list, as the order is transitive. Numeric parts compare
  // as numbers (beta.2 before beta.11) and rank below words (alpha.1 before alpha.beta); a
  // pre-release comes before its release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i];
  }
  // Build metadata takes no part in equality.
  EXPECT_EQ(*SemVer::parse("1.2.3+build.5"), *SemVer::parse("1.2.3"));
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.3-a..b", "v1.2.3", "1.2.3.4"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(RequiredVersions, RowOfThisRuntime) {
  const RequiredVersions& row = current_required_versions();
  EXPECT_EQ(&row, &current_required_versions());
  struct Case {
    const VersionRange* range;
    const char* version;
    bool inside;
  };
  // A pre-release matches only if a bound names a pre-release of the same major.minor.patch. With
  // >=0.10.0-dev, 0.10.0-rc1 is inside, while 0.10.1-rc1 is outside although it sorts between the
  // bounds.
  const Case cases[] = {
      {&row.firmware, "1.3.0", true},        {&row.firmware, "1.7.9", true},
      {&row.firmware, "1.8.0", false},       {&row.firmware, "1.2.9", false},
      {&row.firmware, "1.5.0-rc1", false},   {&row.driver, "1.9.99", true},
      {&row.driver, "1.10.0", false},        {&row.hal, "0.12.5", true},
      {&row.hal, "0.13.0", false},           {&row.hal, "0.10.9", false},
      {&row.toolchain, "0.10.0-dev", true},  {&row.toolchain, "0.10.0-rc1", true},
      {&row.toolchain, "0.10.0", true},      {&row.toolchain, "0.10.5", true},
      {&row.toolchain, "0.10.1-rc1", false}, {&row.toolchain, "0.11.0", false},
      {&row.toolchain, "0.9.9", false},      {&row.toolchain, "0.10.7+meta", true},
  };
  for (const Case& c : cases) EXPECT_EQ(in(*c.range, c.version), c.inside) << c.version;
  // Row 0 applies: its rt range starts at 0.10.0-dev.
  EXPECT_TRUE(in(row.rt, "0.10.0"));
  // The texts mismatch reports carry.
  EXPECT_EQ(row.firmware.to_string(), ">=1.3.0, <1.8.0");
  EXPECT_EQ(row.toolchain.to_string(), ">=0.10.0-dev, <0.11.0");
  // Parsing accepts uneven spaces around commas; the text written back uses one form.
  EXPECT_EQ(VersionRange::parse("=1.2.3-rc.1,<=2.0.0 , >0.1.0")->to_string(),
            "=1.2.3-rc.1, <=2.0.0, >0.1.0");
}

TEST(RequiredVersions, BadTextsNameTheirField) {
  // The third text is the malformed one, and the error has to name its field.
  auto bad = RequiredVersions::create(">=1.0.0", ">=1.0.0", "~1.0", ">=1.0.0", ">=1.0.0");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("invalid DRIVER version: "))
      << bad.error().to_string();
}

TEST(RequiredVersions, ManyThreadsSeeOneRow) {
  std::vector<std::thread> threads;
  std::vector<const RequiredVersions*> seen(16);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes it. Each thread writes its own
    // element of a vector already at full size, so no lock is needed.
    threads.emplace_back([&, i] { seen[i] = &current_required_versions(); });
  }
  // The joins must come before the reads of seen: they make the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, &current_required_versions());
}

}  // namespace
}  // namespace oskavel_compiler
