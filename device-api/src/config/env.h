// Reading the device selection from the environment: `OSKAVEL_DEVICES`, then
// the legacy `NPU_DEVNAME`, then the default "tamrel(2)*1". The environment
// is reached through `Environment` so tests need not touch the process's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device-api/src/config/selection.h"

namespace device_api {

// Read access to environment variables. Values are raw bytes, which need not
// be UTF-8.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  MapEnvironment& set(std::string name, std::string value);
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// The variables to read, in order, and the selection to use when none is set.
class ConfigSources {
 public:
  static ConfigSources from_env(std::string name);
  ConfigSources or_env(std::string name) &&;
  // The default becomes one fused two-core first-generation node, "tamrel(2)*1".
  ConfigSources or_default() &&;

  const std::vector<std::string>& names() const { return names_; }
  const DeviceConfig& default_config() const { return default_; }

 private:
  std::vector<std::string> names_;
  DeviceConfig default_;
};

inline constexpr std::string_view kDevicesVariable = "OSKAVEL_DEVICES";
inline constexpr std::string_view kLegacyDevicesVariable = "NPU_DEVNAME";
inline constexpr std::string_view kConfigEnvLogTarget = "oskavel_device::config::env";

// The runtime's sources: OSKAVEL_DEVICES, then NPU_DEVNAME, then the default.
ConfigSources default_config_sources();

// The selection of the first variable that is set (logged at INFO), its parse
// error, or the default when none is set. A value that is not UTF-8 is a
// `ParseError`; later variables are never read after an error.
[[nodiscard]] DeviceResult<DeviceConfig> config_from_env(const ConfigSources& sources,
                                                         const Environment& env);
[[nodiscard]] DeviceResult<DeviceConfig> config_from_env(const ConfigSources& sources);

}  // namespace device_api
