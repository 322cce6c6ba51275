// Parsing and matching of semantic versions and version ranges.
#include "oskavel-compiler/src/versions/semver.h"

#include <charconv>

#include <fmt/format.h>

namespace oskavel_compiler {

namespace {

// Parses versions and comma-joined ranges, orders versions and tests them against ranges.
// VersionRange::parse cuts the text at commas and gives the version in a part to SemVer::parse, so
// one bad part fails the whole range. matches compares through operator<=>, which uses
// compare_identifier for pre-release tags. That comparison relies on SemVer::parse having refused
// numeric identifiers with leading zeros.
bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

npu_utils::Result<std::uint64_t> number(std::string_view s, std::string_view what) {
  if (!is_numeric(s)) return npu_utils::fail("invalid {} number '{}'", what, s);
  // "0" passes and "01" fails.
  if (s.size() > 1 && s.front() == '0') {
    return npu_utils::fail("invalid leading zero in {} number '{}'", what, s);
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The text is known to be digits here, so this catches overflow: 18446744073709551615 is the
  // largest number accepted.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return npu_utils::fail("{} number '{}' is too large", what, s);
  }
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = is_numeric(a), bn = is_numeric(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger: "9" ranks below "10" by length. At
    // equal length, text order is number order, so identifiers too long for 64 bits still compare
    // correctly.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

npu_utils::Result<SemVer> SemVer::parse(std::string_view text) {
  std::string_view rest = text;
  // Build metadata is cut first because it may hold a '-': in "1.2.3+a-b" the dash would otherwise
  // start a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (build.empty()) return npu_utils::fail("empty build metadata");
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  // The first dash starts the pre-release and later ones belong to it: "1.0.0-rc-1" has the single
  // identifier "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    if (pre.empty()) return npu_utils::fail("empty pre-release");
    rest = rest.substr(0, dash);
  }
  SemVer v;
  const auto d1 = rest.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) {
    return npu_utils::fail("'{}' is not major.minor.patch", text);
  }
  v.major = TRY(number(rest.substr(0, d1), "major"));
  v.minor = TRY(number(rest.substr(d1 + 1, d2 - d1 - 1), "minor"));
  v.patch = TRY(number(rest.substr(d2 + 1), "patch"));
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    if (id.empty() ||
        id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
            std::string_view::npos) {
      return npu_utils::fail("invalid pre-release identifier '{}'", id);
    }
    if (is_numeric(id) && id.size() > 1 && id.front() == '0') {
      return npu_utils::fail("invalid leading zero in pre-release identifier '{}'", id);
    }
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Catches a trailing dot as in "1.0.0-rc."; the loop would otherwise end as if the text were
    // complete.
    if (pre.empty()) return npu_utils::fail("empty pre-release identifier");
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      c != 0) {
    return c;
  }
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // The shared identifiers are equal, so the longer list ranks higher: 1.0.0-rc is below
  // 1.0.0-rc.1.
  return a.pre.size() <=> b.pre.size();
}

npu_utils::Result<VersionRange> VersionRange::parse(std::string_view text) {
  VersionRange range;
  std::string_view rest = text;
  for (;;) {
    const auto comma = rest.find(',');
    std::string_view part = trim(rest.substr(0, comma));
    // Refuses an empty text, doubled commas and a comma at the end.
    if (part.empty()) return npu_utils::fail("empty comparator in '{}'", text);
    Op op = Op::Eq;
    // The two-character operators are tried first; otherwise ">" would match ">=1.0.0" and leave
    // "=1.0.0" to be parsed as a version.
    if (part.starts_with(">=")) {
      op = Op::Ge;
      part.remove_prefix(2);
    } else if (part.starts_with("<=")) {
      op = Op::Le;
      part.remove_prefix(2);
    } else if (part.starts_with('>')) {
      op = Op::Gt;
      part.remove_prefix(1);
    } else if (part.starts_with('<')) {
      op = Op::Lt;
      part.remove_prefix(1);
    } else if (part.starts_with('=')) {
      part.remove_prefix(1);
    } else {
      return npu_utils::fail("comparator '{}' has no operator", part);
    }
    // The second trim permits spaces after the operator, as in ">= 1.2.3".
    range.comparators_.push_back({op, TRY(SemVer::parse(trim(part)))});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return range;
}

bool VersionRange::matches(const SemVer& v) const {
  bool prerelease_allowed = !v.is_prerelease();
  for (const Comparator& c : comparators_) {
    const auto order = v <=> c.version;
    bool ok = false;
    switch (c.op) {
      case Op::Ge:
        ok = order >= 0;
        break;
      case Op::Gt:
        ok = order > 0;
        break;
      case Op::Le:
        ok = order <= 0;
        break;
      case Op::Lt:
        ok = order < 0;
        break;
      case Op::Eq:
        ok = order == 0;
        break;
    }
    if (!ok) return false;
    // 0.10.1-rc1 lies between the bounds of ">=0.10.0-dev, <0.11.0" but is refused, since the
    // tagged comparator names 0.10.0. With ">=0.10.1-dev" as lower bound the release numbers agree
    // and it matches.
    if (c.version.is_prerelease() && c.version.same_release(v)) prerelease_allowed = true;
  }
  return prerelease_allowed;
}

std::string VersionRange::to_string() const {
  std::string out;
  for (const Comparator& c : comparators_) {
    if (!out.empty()) out += ", ";
    switch (c.op) {
      case Op::Ge:
        out += ">=";
        break;
      case Op::Gt:
        out += ">";
        break;
      case Op::Le:
        out += "<=";
        break;
      case Op::Lt:
        out += "<";
        break;
      case Op::Eq:
        out += "=";
        break;
    }
    out += c.version.to_string();
  }
  return out;
}

}  // namespace oskavel_compiler
