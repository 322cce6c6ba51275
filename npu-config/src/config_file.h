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

// A failure of Config::from_file that is the version check's own text
// (Config::check_version), which is never wrapped nor replaced by a preset:
// every other failure carries the "cannot load config by npu id." chain.
[[nodiscard]] bool is_incompatible_version(const npu_utils::Error& e);

// Whole-chain text: the outermost message, then "\n\nCaused by:" and each
// cause on an indented line, numbered from 0 when there are two or more.
std::string chain_text(const npu_utils::Error& e);

}  // namespace npu_config
