// The process-wide chip configuration: built once, on first use, from the
// environment (a file or a preset named by NPU_GLOBAL_CONFIG_PATH or
// ZVK_CONFIG_PATH) or the "tamrel" preset, then validated. A failed first
// build stays failed. Tests replace it for a scope with ScopedGlobalConfig.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "npu-config/src/config.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/once_cell.h"
#include "npu-utils/src/setting.h"

namespace npu_config {

// The raw bytes of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// Builds the configuration the environment asks for and validates it. The
// error's text is the whole stop text of the failed set-up.
[[nodiscard]] npu_utils::Result<Config> load_global_config(const EnvLookup& env);

// A configuration built once from an environment. The first get() builds;
// a failure stops with its text, and every later get() stops with
// "Once instance has previously been poisoned".
class GlobalConfigCell {
 public:
  const Config& get(const EnvLookup& env);
  // The record when it has been built successfully, else null.
  const Config* built() const;

 private:
  npu_utils::PoisonedOnceCell<Config, std::string> cell_;
};

// The process-wide configuration (or the innermost scoped replacement).
// After the first build it costs two atomic loads, no lock and no copy.
const Config& global_config();

// Replaces the process-wide configuration until destroyed. The record itself
// is kept for the rest of the process (one copy of each distinct record), so
// a reference taken from global_config() while the scope was active, on any
// thread, stays valid after it ends.
class [[nodiscard]] ScopedGlobalConfig {
 public:
  explicit ScopedGlobalConfig(Config config);
  ~ScopedGlobalConfig();
  ScopedGlobalConfig(const ScopedGlobalConfig&) = delete;
  ScopedGlobalConfig& operator=(const ScopedGlobalConfig&) = delete;

 private:
  npu_utils::Setting<const Config*>::ScopedOverride guard_;
};

}  // namespace npu_config
