// Names of levels and level filters.
#include "oskavel-telemetry/src/level.h"

namespace oskavel_telemetry {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

std::string_view level_filter_name(LevelFilter filter) {
  if (filter == LevelFilter::Off) return "OFF";
  // Off has no Level counterpart and is answered first. Other filters share their number with a
  // level: LevelFilter::Warn is 2, casts to Level::Warn and gives "WARN".
  return level_name(static_cast<Level>(filter));
}

}  // namespace oskavel_telemetry
