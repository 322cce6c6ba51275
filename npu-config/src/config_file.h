// Loading a chip configuration named by the user: a YAML file laid over the
// "tamrel" preset, or, when no file of that name loads, the preset of that
// name. Also the compatibility check of a file's format version.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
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

// Why a configuration named by the user could not be loaded.
struct LoadFailure {
  npu_utils::Error error;
  // The file's format version is not compatible: `error` is the text of
  // check_version alone, never replaced by a preset of the same name.
  bool incompatible_version = false;
};

// Reads the file at `name_or_path` laid over the "tamrel" preset. When the
// file is missing or does not read, the text is taken as a preset name. The
// failure is a chain, outermost first: "cannot load config by npu id.",
// "cannot load config from a file.", the given text, then the root error.
// The record is not validated. Config::from_file is this without the
// source and the version flag.
[[nodiscard]] std::expected<LoadedConfig, LoadFailure> load_config(std::string_view name_or_path);

// Whole-chain text: the outermost message, then "\n\nCaused by:" and each
// cause on an indented line, numbered from 0 when there are two or more.
std::string chain_text(const npu_utils::Error& e);

}  // namespace npu_config
