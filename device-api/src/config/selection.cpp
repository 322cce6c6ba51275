// Parsing and printing of the device-selection text.
#include "device-api/src/config/selection.h"

#include <optional>

#include "device-api/src/text.h"

namespace device_api {
namespace {

// Where and why the "tamrel" form stopped; its debug form is the cause text.
enum class StopKind { Tag, Digit, MapRes, Eof };

std::string_view stop_kind_name(StopKind kind) {
  switch (kind) {
    case StopKind::Tag:
      return "Tag";
    case StopKind::Digit:
      return "Digit";
    case StopKind::MapRes:
      return "MapRes";
    case StopKind::Eof:
      return "Eof";
  }
  return "Tag";
}

// `input` is a view into the item being parsed, so it must be turned into text while that item is
// alive.
struct Stop {
  std::string_view input;
  StopKind code;
};

// "Parsing Error: Error { input: \"rest\", code: Tag }"; the kind is a bare word.
std::string stop_cause(const Stop& stop) {
  return fmt::format("Parsing Error: Error {{ input: {}, code: {} }}",
                     npu_utils::debug_str(stop.input), stop_kind_name(stop.code));
}

// Copies the item, so the error can outlive the text it came from.
DeviceError parse_error(std::string_view item, std::string cause) {
  return DeviceError{DeviceError::ParseError{std::string(item), std::move(cause)}};
}

// A cursor over one item; each step consumes only when it succeeds.
struct Cursor {
  // The part not yet read. It is the whole state, so copying a `Cursor` saves a position and
  // assigning the copy back rewinds to it.
  std::string_view rest;

  bool eat(std::string_view literal) {
    if (!rest.starts_with(literal)) return false;
    rest.remove_prefix(literal.size());
    return true;
  }

  // One or more digits with a value in 0..255.
  std::optional<std::uint8_t> number() {
    // Takes the full run of digits, never a shorter part that would fit: "300" fails instead of
    // being read as 30 with a 0 left over.
    const std::size_t n = leading_digits(rest);
    if (n == 0) return std::nullopt;
    auto value = parse_u8_decimal(rest.substr(0, n));
    if (value) rest.remove_prefix(n);
    return value;
  }

  // S "-" E with S below E, else a single core S.
  std::optional<CoreRange> cores() {
    const auto first = number();
    if (!first) return std::nullopt;
    // The fallback point if no valid range follows. "1-3" gives the range 1 to 3, while "3-1" and
    // "2-2" give a single core and leave "-1" or "-2" unread, which makes `parse_named` refuse the
    // item.
    const Cursor after_first = *this;
    if (eat("-")) {
      if (const auto last = number(); last && *first < *last)
        return CoreRange::range(*first, *last);
    }
    *this = after_first;
    return CoreRange::single(*first);
  }
};

// "npu" N ["pe" CORES] or "npu:" N [":" CORES], consuming the whole item.
std::optional<DeviceSpec> parse_named(std::string_view item, std::string_view prefix,
                                      std::string_view separator) {
  // Fails without a reason, since `parse` only needs to know whether to try the next form.
  Cursor c{item};
  if (!c.eat(prefix)) return std::nullopt;
  const auto index = c.number();
  if (!index) return std::nullopt;
  CoreRange range = CoreRange::all();
  const Cursor before_cores = c;
  std::optional<CoreRange> cores;
  if (c.eat(separator)) cores = c.cores();
  if (cores) {
    range = *cores;
  } else {
    c = before_cores;  // an incomplete optional part counts as absent
  }
  // This turns a malformed optional part into a failure: for "npu0pe" the rewind leaves "pe"
  // unread, so the item is refused rather than taken as the whole card.
  if (!c.rest.empty()) return std::nullopt;
  return DeviceSpec::named(*index, range);
}

// "tamrel" ["(" P ")"] "*" C, reporting where it stopped.
std::expected<DeviceSpec, Stop> parse_by_arch(std::string_view item) {
  Cursor c{item};
  if (!c.eat("tamrel")) return std::unexpected(Stop{c.rest, StopKind::Tag});
  std::uint8_t core_num = 1;
  const Cursor before_cores = c;
  std::optional<std::uint8_t> parenthesised;
  if (c.eat("(")) {
    parenthesised = c.number();
    // A missing ")" discards the number as well, so the stop is reported at the parenthesis:
    // "tamrel(2*1" stops with `Tag` on "(2*1".
    if (parenthesised && !c.eat(")")) parenthesised.reset();
  }
  if (parenthesised) {
    core_num = *parenthesised;
  } else {
    c = before_cores;
  }
  if (!c.eat("*")) return std::unexpected(Stop{c.rest, StopKind::Tag});
  // Digits and value are tested apart because each failure has its own code: "tamrel*x" stops with
  // `Digit` on "x", "tamrel*300" with `MapRes` on "300", and "tamrel*1x" gets past both and stops
  // with `Eof` on "x".
  const std::size_t digits = leading_digits(c.rest);
  if (digits == 0) return std::unexpected(Stop{c.rest, StopKind::Digit});
  const auto count = parse_u8_decimal(c.rest.substr(0, digits));
  if (!count) return std::unexpected(Stop{c.rest, StopKind::MapRes});
  c.rest.remove_prefix(digits);
  if (!c.rest.empty()) return std::unexpected(Stop{c.rest, StopKind::Eof});
  return DeviceSpec::by_arch(Arch::Tamrel, core_num, *count);
}

}  // namespace

DeviceSpec DeviceSpec::by_arch(Arch arch, std::uint8_t core_num, std::uint8_t count) {
  // `MultiCore` is never chosen, and `spec_matches` compares modes, so an architecture entry
  // cannot select a whole-card node; that takes a named entry.
  const DeviceMode mode = core_num == 1 ? DeviceMode::Single : DeviceMode::Fusion;
  return DeviceSpec{ByArch{arch, core_num, mode, count}};
}

DeviceSpec DeviceSpec::named(std::uint8_t device_index, CoreRange core_range) {
  return DeviceSpec{Named{device_index, core_range}};
}

// The order of the two named forms does not matter: on "npu:0" the first finds ":" where a number
// must stand and gives up. Only the last form's stop reaches the error, so a mistyped "npu0pex" is
// reported as `Tag` on the whole item.
DeviceResult<DeviceSpec> DeviceSpec::parse(std::string_view item) {
  if (auto spec = parse_named(item, "npu", "pe")) return *spec;
  if (auto spec = parse_named(item, "npu:", ":")) return *spec;
  auto spec = parse_by_arch(item);
  if (!spec) return std::unexpected(parse_error(item, stop_cause(spec.error())));
  return *spec;
}

// Named entries print in the colon form whichever form was read: "npu0pe0-1" becomes "npu:0:0-1",
// which parses to the same entry.
std::string DeviceSpec::to_string() const {
  if (const auto* named = std::get_if<Named>(&kind)) {
    const CoreRange& r = named->core_range;
    if (r.is_all()) return fmt::format("npu:{}", named->device_index);
    if (r.start() == r.end()) return fmt::format("npu:{}:{}", named->device_index, r.start());
    return fmt::format("npu:{}:{}-{}", named->device_index, r.start(), r.end());
  }
  const auto& by_arch = std::get<ByArch>(kind);
  if (by_arch.core_num != 0)
    return fmt::format("{}({})*{}", by_arch.arch, by_arch.core_num, by_arch.count);
  return fmt::format("{}*{}", by_arch.arch, by_arch.count);
}

DeviceResult<DeviceConfig> DeviceConfig::from_str(std::string_view text) {
  DeviceConfig config;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma the length is `npos` and the item is all that remains.
    const std::string_view item = text.substr(0, comma);
    config.specs.push_back(TRY(DeviceSpec::parse(item)));
    if (comma == std::string_view::npos) break;
    // After a trailing comma the text is empty but the loop still runs, so "npu:0," fails on its
    // empty last item.
    text.remove_prefix(comma + 1);
  }
  return config;
}

std::string DeviceConfig::to_string() const {
  std::string out;
  for (const DeviceSpec& spec : specs) {
    // Empty output marks the first entry, which works because no entry prints as empty text.
    if (!out.empty()) out += ",";
    out += spec.to_string();
  }
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const DeviceSpec& spec) {
  if (const auto* named = std::get_if<DeviceSpec::Named>(&spec.kind)) {
    npu_utils::DebugStruct(f, "Named")
        .field("device_index", named->device_index)
        .field("core_range", named->core_range)
        .finish();
    return;
  }
  const auto& by_arch = std::get<DeviceSpec::ByArch>(spec.kind);
  npu_utils::DebugStruct(f, "ByArch")
      .field("arch", by_arch.arch)
      .field("core_num", by_arch.core_num)
      .field("mode", by_arch.mode)
      .field("count", by_arch.count)
      .finish();
}

void debug_fmt(npu_utils::Formatter& f, const DeviceConfig& config) {
  npu_utils::DebugList(f).entries(config.specs).finish();
}

}  // namespace device_api
