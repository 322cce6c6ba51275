// The device selection taken from environment variables.
#include "device-api/src/config/env.h"

#include <cstdlib>

#include "device-api/src/text.h"
#include "oskavel-telemetry/src/tracing.h"

namespace device_api {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // `getenv` needs a terminated string, which a `string_view` does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  // A variable set to empty text is still set: it gives an empty string, not `nullopt`.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

MapEnvironment& MapEnvironment::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

ConfigSources ConfigSources::from_env(std::string name) {
  ConfigSources sources;
  sources.names_.push_back(std::move(name));
  return sources;
}

// Works on an expiring object so calls can be chained; the order of the calls is the order in
// which the variables are tried.
ConfigSources ConfigSources::or_env(std::string name) && {
  names_.push_back(std::move(name));
  return std::move(*this);
}

ConfigSources ConfigSources::or_default() && {
  // Without this call the default stays a selection with no entries, for which `find` returns an
  // empty list instead of an error.
  default_ = DeviceConfig{{DeviceSpec::by_arch(Arch::Tamrel, 2, 1)}};
  return std::move(*this);
}

ConfigSources default_config_sources() {
  return ConfigSources::from_env(std::string(kDevicesVariable))
      .or_env(std::string(kLegacyDevicesVariable))
      .or_default();
}

DeviceResult<DeviceConfig> config_from_env(const ConfigSources& sources, const Environment& env) {
  for (const std::string& name : sources.names()) {
    const std::optional<std::string> value = env.get(name);
    // Only an unset variable passes the turn to the next name. One set to "" goes on to
    // `from_str`, which reads a single empty item and returns a `ParseError`.
    if (!value) continue;
    // Checked before the value is logged or parsed, so both work on valid UTF-8 only.
    if (!is_valid_utf8(*value)) {
      return device_error(DeviceError::ParseError{
          utf8_lossy(*value),
          fmt::format("Config value from \"{}\" should be a valid unicode", name)});
    }
    OSK_INFO(kConfigEnvLogTarget, "Using config \"{}\" from environment variable \"{}\"", *value,
             name);
    return DeviceConfig::from_str(*value);
  }
  return sources.default_config();
}

DeviceResult<DeviceConfig> config_from_env(const ConfigSources& sources) {
  return config_from_env(sources, ProcessEnvironment{});
}

}  // namespace device_api
