// The compiled-in chip configurations ("tamrel", "corvanta-4pe", ...), found
// by name without regard to letter case and parsed once each on first use.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "npu-config/src/config.h"

namespace npu_config {

inline constexpr std::size_t kPresetCount = 11;

// Names in definition order: "tamrel", "tamrel-2pe", "corvanta",
// "corvanta-2pe", "corvanta-4pe", "tamrel-b0", "tamrel-b0-2pe", "16dpes",
// "8dpes", "4dpes", "1dpes".
std::span<const std::string_view> preset_names();
// The YAML text of a preset, by its position in preset_names().
std::string_view preset_text(std::size_t index);
// The parsed record, by position; stops if the text does not read (a broken
// build), and on every later use of that preset.
const Config& preset(std::size_t index);
// The first-generation base that every configuration file is laid over.
const Config& tamrel_preset();

}  // namespace npu_config
