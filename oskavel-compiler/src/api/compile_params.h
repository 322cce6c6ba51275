// The parameters of one compilation and their builder operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "npu-utils/src/error.h"
#include "oskavel-compiler/src/bridge/protocol.h"
#include "oskavel-compiler/src/options/compiler_config.h"

namespace oskavel_compiler {

inline constexpr std::string_view kPathNotUtf8 = "path is not encoded in UTF-8";

// Stores `path` as text in `slot`; a path that is not UTF-8 leaves it as it was.
[[nodiscard]] npu_utils::Result<void> set_path_text(std::optional<std::string>& slot,
                                                    const std::filesystem::path& path);

struct CompileParams {
  std::optional<CompilerConfig> compiler_config;
  // A second configuration text, checked to be UTF-8 when it is sent.
  std::optional<std::vector<std::uint8_t>> extra_config;
  CompileSettings settings = CompileSettings::defaults();

  CompileParams& set_target(TargetIr t) {
    settings.target_ir = std::string(as_str(t));
    return *this;
  }
  CompileParams& set_batch_size(std::uint64_t n) {
    settings.batch_size = n;
    return *this;
  }
  CompileParams& set_target_npu(std::string npu) {
    settings.target_npu = std::move(npu);
    return *this;
  }
  CompileParams& set_compiler_config(CompilerConfig c) {
    compiler_config = std::move(c);
    return *this;
  }
  // All settings fields at once; `settings_flag` keeps its value.
  CompileParams& set_settings(const CompileSettings& s) {
    const bool flag = settings.settings_flag;
    settings = s;
    settings.settings_flag = flag;
    return *this;
  }
  // "path is not encoded in UTF-8" leaves the parameters unchanged.
  [[nodiscard]] npu_utils::Result<void> set_log_path(const std::filesystem::path& path) {
    return set_path_text(settings.log_path, path);
  }
  // The dot graph's file, sent as the settings' `option_3`.
  [[nodiscard]] npu_utils::Result<void> set_dot_graph_path(const std::filesystem::path& path) {
    return set_path_text(settings.option_3, path);
  }
};

}  // namespace oskavel_compiler
