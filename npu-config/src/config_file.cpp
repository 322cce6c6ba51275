// Configuration files and presets named by the user, and the format version
// check.
#include "npu-config/src/config_file.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "npu-config/src/config_yaml.h"
#include "npu-config/src/presets.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/read_file.h"
#include "npu-utils/src/utf8.h"
#include "oskavel-telemetry/src/tracing.h"

namespace npu_config {

namespace {

struct FileRead {
  std::string text;
  bool missing = false;  // no file of that name
};

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::error_code(err, std::generic_category()).message(),
                     err);
}

npu_utils::Result<FileRead> read_text_file(const std::string& path) {
  auto text = npu_utils::read_file(path);
  if (!text) {
    if (text.error() == ENOENT || text.error() == ENOTDIR) return FileRead{{}, true};
    return npu_utils::fail(os_error(text.error()));
  }
  if (!npu_utils::is_valid_utf8(*text))
    return npu_utils::fail("stream did not contain valid UTF-8");
  return FileRead{*std::move(text), false};
}

npu_utils::Error wrap(npu_utils::Error root, std::string_view name) {
  npu_utils::Error e = std::move(root).context(std::string(name));
  return std::move(e).context("cannot load config from a file.");
}

// Steps of reading the file itself; a failure is the root of the chain.
// `incompatible` is set when the file's version is what failed.
npu_utils::Result<Config> read_config_file(const std::string& path, bool& incompatible) {
  const FileRead read = TRY(read_text_file(path));
  if (read.missing) return npu_utils::fail(os_error(ENOENT));
  return config_from_file_text(read.text, tamrel_preset(),
                               [&](const std::array<std::uint32_t, 3>& version) {
                                 auto checked = Config::check_version(version);
                                 incompatible = !checked;
                                 return checked;
                               });
}

}  // namespace

npu_utils::Result<void> Config::check_version(const std::array<std::uint32_t, 3>& version) {
  const std::string text = fmt::format("{}.{}.{}", version[0], version[1], version[2]);
  const std::string message = fmt::format(
      "The given configuration file (w/ version {}) is not compatible with the current "
      "version({}).",
      text, CURRENT_CONFIG_VERSION);
  const std::string major = fmt::format("{}", version[0]);
  if (major != "1") {
    try {
      npu_utils::equality_failed(npu_utils::debug_str(major), npu_utils::debug_str("1"), message);
    } catch (const npu_utils::InvariantViolation& stop) {
      return npu_utils::fail(stop.text());
    }
  }
  if (version[1] > 0) return npu_utils::fail(message);
  return {};
}

npu_utils::Result<Config> Config::from_file(std::string_view name_or_path) {
  bool incompatible = false;
  auto parsed = read_config_file(std::string(name_or_path), incompatible);
  if (parsed || incompatible) return parsed;
  npu_utils::Error chain = wrap(std::move(parsed).error(), name_or_path);
  if (const Config* named = Config::from_name(name_or_path)) {
    OSK_WARN("npu_config", "cannot load configuration file '{}'; using the preset of that name",
             name_or_path);
    return *named;
  }
  return std::unexpected(std::move(chain).context("cannot load config by npu id."));
}

bool is_incompatible_version(const npu_utils::Error& e) {
  return e.contexts().empty();
}

std::string chain_text(const npu_utils::Error& e) {
  // Messages outermost first: the context lines, the message, then each cause.
  std::vector<std::string> lines;
  for (const npu_utils::Error* cur = &e; cur != nullptr; cur = cur->source()) {
    const auto& ctx = cur->contexts();
    for (auto it = ctx.rbegin(); it != ctx.rend(); ++it) lines.push_back(*it);
    lines.push_back(cur->message());
  }
  std::string out = lines.front();
  if (lines.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = lines.size() > 2;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    out += numbered ? fmt::format("\n    {}: {}", i - 1, lines[i]) : "\n    " + lines[i];
  }
  return out;
}

}  // namespace npu_config
