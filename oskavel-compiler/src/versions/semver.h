// Semantic versions (precedence of Semantic Versioning 2.0.0) and ranges of
// comparators joined by commas, with the pre-release rule: a pre-release
// version satisfies a range only when a comparator names its release
// numbers with a pre-release tag of its own.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"

namespace oskavel_compiler {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after '-'; empty for a release.
  std::vector<std::string> pre;

  // "1.2.3", "1.2.3-rc.1", "1.2.3+build" (build metadata is dropped).
  [[nodiscard]] static npu_utils::Result<SemVer> parse(std::string_view text);

  bool is_prerelease() const { return !pre.empty(); }
  bool same_release(const SemVer& o) const {
    return major == o.major && minor == o.minor && patch == o.patch;
  }
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

class VersionRange {
 public:
  enum class Op : std::uint8_t { Ge, Gt, Le, Lt, Eq };
  struct Comparator {
    Op op;
    SemVer version;
  };

  // ">=0.10.0-dev, <0.11.0": one or more comparators joined by ','.
  [[nodiscard]] static npu_utils::Result<VersionRange> parse(std::string_view text);

  bool matches(const SemVer& v) const;
  // The comparators joined by ", ": ">=0.11.0, <0.13.0".
  std::string to_string() const;

 private:
  std::vector<Comparator> comparators_;
};

}  // namespace oskavel_compiler
