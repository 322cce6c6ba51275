// The YAML forms of a chip configuration: the direct reader (every required
// key present, as the compiled-in presets are written), the file form (only
// the keys that differ from the base configuration), and the writer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "npu-config/src/config.h"
#include "npu-utils/src/error.h"

namespace npu_config {

// Reads a configuration file's text laid over `base`: keys the text leaves
// out keep the base values (`version` 1.0.0 and `valid_length` 184 when
// absent), a key given twice keeps its later value, unknown keys are ignored.
// `check_version` sees the version before any other value is read.
using VersionCheck = std::function<npu_utils::Result<void>(const std::array<std::uint32_t, 3>&)>;
[[nodiscard]] npu_utils::Result<Config> config_from_file_text(std::string_view text,
                                                              const Config& base,
                                                              const VersionCheck& check_version);

// All 50 keys in declaration order, `version` as a block sequence.
std::string config_to_yaml(const Config& c);

}  // namespace npu_config
