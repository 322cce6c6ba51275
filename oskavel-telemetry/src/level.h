// Severity levels of events and spans, and the level filters that admit them.
// A level is admitted by a filter when it is at most as verbose as the filter.
#pragma once

#include <cstdint>
#include <string_view>

namespace oskavel_telemetry {

// Ordered from least to most verbose.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The most verbose level admitted; Off admits nothing.
enum class LevelFilter : std::uint8_t {
  Off = 0,
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5
};

constexpr bool admits(LevelFilter filter, Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// "OFF" or the level's name.
std::string_view level_filter_name(LevelFilter filter);

}  // namespace oskavel_telemetry
