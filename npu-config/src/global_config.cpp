// Building, caching and overriding the process-wide chip configuration.
#include "npu-config/src/global_config.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "npu-config/src/config_file.h"
#include "npu-config/src/presets.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/src/thread_annotations.h"
#include "npu-utils/src/utf8.h"
#include "oskavel-telemetry/src/tracing.h"

namespace npu_config {

namespace {

constexpr std::array<std::string_view, 2> kSourceVariables{"NPU_GLOBAL_CONFIG_PATH",
                                                           "ZVK_CONFIG_PATH"};

std::atomic<int> g_active_overrides{0};

// The scoped replacement, if any: a record kept by retain().
npu_utils::Setting<const Config*>& override_setting() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<const Config*>> setting(
      []() -> const Config* { return nullptr; });
  return setting.get();
}

// Scoped configurations are kept for the rest of the process, one copy of
// each distinct record, so that a reference handed out under a scope (on
// any thread) stays valid after the scope ends. Scopes are few and mostly
// name a handful of presets, so this stays small.
struct Retained {
  npu_utils::Mutex mutex;
  std::vector<std::unique_ptr<const Config>> records GUARDED_BY(mutex);
};

const Config* retain(Config config) {
  static auto* kept = new Retained;  // never freed
  npu_utils::MutexLock lock(kept->mutex);
  for (const auto& c : kept->records) {
    if (*c == config) return c.get();
  }
  kept->records.push_back(std::make_unique<const Config>(std::move(config)));
  return kept->records.back().get();
}

// Constant-initialised, so the hot path needs no guard of a local static.
constinit GlobalConfigCell g_process_cell;

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

npu_utils::Result<Config> load_global_config(const EnvLookup& env) {
  std::optional<std::string> source;
  for (std::string_view variable : kSourceVariables) {
    auto value = env(variable);
    // A value that is not valid Unicode counts as unset.
    if (!value || !npu_utils::is_valid_utf8(*value)) continue;
    source = std::move(value);
    break;
  }
  Config config;
  if (source) {
    auto loaded = Config::from_file(*source);
    if (!loaded) {
      // An incompatible version stops with its own text, outside the chain.
      if (is_incompatible_version(loaded.error()))
        return std::unexpected(std::move(loaded).error());
      npu_utils::Error chain = std::move(loaded).error().context(
          fmt::format("'{}' is specified, but failed to load config", *source));
      return npu_utils::fail("called `Result::unwrap()` on an `Err` value: {}", chain_text(chain));
    }
    config = *std::move(loaded);
  } else {
    config = tamrel_preset();
  }
  OSK_DEBUG("npu_config::config", "num_slices: {}", config.num_slices);
  OSK_DEBUG("npu_config::config", "global config:\n{}", npu_utils::debug_alt(config));
  TRY(config.check());
  return config;
}

const Config* GlobalConfigCell::built() const {
  const auto* result = cell_.get();
  return result != nullptr && result->has_value() ? &**result : nullptr;
}

const Config& GlobalConfigCell::get(const EnvLookup& env) {
  if (const Config* c = built()) return *c;
  bool built_now = false;
  const auto& result = cell_.get_or_init([&]() -> std::expected<Config, std::string> {
    built_now = true;
    try {
      auto loaded = load_global_config(env);
      if (!loaded) return std::unexpected(loaded.error().to_string());
      return *loaded;
    } catch (const npu_utils::InvariantViolation& stop) {
      return std::unexpected(stop.text());
    }
  });
  if (!result)
    npu_utils::invariant_failed(built_now ? result.error()
                                          : std::string(npu_utils::kPoisonedOnceCell));
  return *result;
}

const Config& global_config() {
  if (g_active_overrides.load(std::memory_order_acquire) != 0) {
    // Retained records outlive their scope, so the reference stays valid.
    if (const Config* current = *override_setting().get()) return *current;
  }
  if (const Config* c = g_process_cell.built()) return *c;
  return g_process_cell.get(process_env);
}

ScopedGlobalConfig::ScopedGlobalConfig(Config config)
    : guard_(override_setting().override_with(retain(std::move(config)))) {
  g_active_overrides.fetch_add(1, std::memory_order_acq_rel);
}

ScopedGlobalConfig::~ScopedGlobalConfig() {
  g_active_overrides.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace npu_config
