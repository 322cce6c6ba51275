// The logging set-up.
#include "oskavel-telemetry/src/logging.h"

#include <cstdlib>

#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_telemetry {
namespace {

// Strict check: besides the byte patterns it decodes each code point, to refuse sequences that are
// well formed but not allowed.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A continuation
    // byte such as 0x80 cannot lead and gives 0.
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    // Also catches a sequence cut off by the end of the string, before the loop below would read
    // past it.
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. C0 80 decodes to 0,
    // which fits in one byte, so it is invalid.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

npu_utils::Result<LevelFilter> log_level_from(const std::optional<std::string>& value) {
  if (!value || !valid_utf8(*value)) return LevelFilter::Info;
  std::string upper = *value;
  // Changes ASCII letters only, whatever the locale; bytes of longer UTF-8 sequences reach the
  // error message as they were.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "INFO") return LevelFilter::Info;
  if (upper == "WARN") return LevelFilter::Warn;
  if (upper == "ERROR") return LevelFilter::Error;
  if (upper == "OFF") return LevelFilter::Off;
  // "debug" and "trace" end here too: neither is among the accepted names.
  return npu_utils::fail("invalid log level {} in the environment variable `OSKAVEL_LOG_LEVEL`",
                         upper);
}

std::shared_ptr<Collector> make_log_subscriber(LevelFilter level,
                                               std::shared_ptr<LogLayer> output) {
  if (!output) output = std::make_shared<LogLayer>();
  std::vector<Collector::Slot> slots;
  slots.push_back({DynamicRegistry::create(), nullptr});
  // Must run before the output's own push: the size, 1 after the registry's slot, is then the
  // index the output will get.
  output->set_slot(slots.size());
  // The log shows no "telemetry" and, like the collector's filter below,
  // nothing above the level; saying so bounds the level every callsite checks
  // first, so a disabled check ends there while no profiling layer is added.
  slots.push_back({output, std::make_shared<const Filter>(
                               [level](const Metadata& m) {
                                 return m.target != kTelemetryTarget && admits(level, m.level);
                               },
                               level)});
  // Carries no level hint, as "telemetry" passes at every level. At Warn, an Info event of another
  // target stops here, while a "telemetry" one passes and is refused only by the log's own filter.
  auto level_filter = std::make_shared<const Filter>([level](const Metadata& m) {
    return m.target == kTelemetryTarget || admits(level, m.level);
  });
  return Collector::create(std::move(slots), std::move(level_filter)).value();
}

bool install_logging(LevelFilter level) {
  if (set_global_default(make_log_subscriber(level))) return true;
  OSK_WARN("oskavel::runtime", "do not set up logging");
  return false;
}

npu_utils::Result<bool> setup_logging() {
  std::optional<std::string> value;
  // Copies the text at once, since a later change of the environment may invalidate the pointer.
  if (const char* raw = std::getenv("OSKAVEL_LOG_LEVEL")) value = raw;
  auto level = log_level_from(value);
  if (!level) return std::unexpected(level.error());
  return install_logging(*level);
}

}  // namespace oskavel_telemetry
