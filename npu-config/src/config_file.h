// Loading a chip configuration named by the user: a YAML file laid over the
// "tamrel" preset, or, when no file of that name exists, the preset of that
// name. Also the compatibility check of a file's format version.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "npu-config/src/config.h"
#include "npu-utils/src/error.h"

namespace npu_config {

inline constexpr std::string_view CURRENT_CONFIG_VERSION = "1.0.0";

// Accepts exactly the versions 1.0.x. Otherwise fails with the equality text
// comparing the major parts (for another major) or with the message alone
// "The given configuration file (w/ version {}) is not compatible with the
// current version(1.0.0).".
[[nodiscard]] npu_utils::Result<void> check_version(const std::array<std::uint32_t, 3>& version);

// How a configuration was found, for the caller's diagnostics.
enum class ConfigSource : std::uint8_t { File, Preset };

struct LoadedConfig {
  Config config;
  ConfigSource source;
};

// Reads the file at `name_or_path`. Only when no such file exists is the
// text taken as a preset name. Failures are a chain, outermost first:
// "cannot load config by npu id." (no file and no preset of that name) or
// "cannot load config from a file." (the file exists but does not read),
// then the given text, then the root error. The record is not validated.
[[nodiscard]] npu_utils::Result<LoadedConfig> load_config(std::string_view name_or_path);
[[nodiscard]] npu_utils::Result<Config> config_from_file(std::string_view name_or_path);

// Whole-chain text: the outermost message, then "\n\nCaused by:" and each
// cause on an indented line, numbered from 0 when there are two or more.
std::string chain_text(const npu_utils::Error& e);

}  // namespace npu_config
