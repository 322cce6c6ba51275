// Opening liboskavel_hal.so once and looking up its functions.
#include "oskavel-rt-core/src/npu/raw/hal.h"

#include <dlfcn.h>

#include <cstdlib>

#include "device-api/src/text.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/once_cell.h"
#include "npu-utils/src/utf8.h"
#include "oskavel-rt-core/src/log.h"

namespace oskavel_rt_core::npu {
namespace {

constexpr std::string_view kSysLogTarget = "oskavel_rt_core::npu::raw::sys";
constexpr const char* kLibraryName = "liboskavel_hal.so";
constexpr const char* kPathVariable = "OSKAVEL_HAL_PATH";

constexpr std::array<const char*, OSKAVEL_HAL_FUNCTION_COUNT> kNames = {
#define OSKAVEL_HAL_NAME(name) #name,
    OSKAVEL_HAL_FUNCTIONS(OSKAVEL_HAL_NAME)
#undef OSKAVEL_HAL_NAME
};

HalResult<const HalSymbols*> load() {
  std::string target = kLibraryName;
  if (const char* path = std::getenv(kPathVariable); path != nullptr && *path != '\0') {
    // A relative path would resolve against whatever folder the process
    // happens to run in: refuse it rather than load a stray library.
    if (path[0] != '/') {
      rt_logf(LogLevel::Error, kSysLogTarget,
              "Failed to open a library: {} must be an absolute path, got {:?}", kPathVariable,
              path);
      return std::unexpected(HalError::failed_to_load());
    }
    target = path;
  }
  void* handle = dlopen(target.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    rt_logf(LogLevel::Error, kSysLogTarget, "Failed to open a library: {}",
            why != nullptr ? why : target.c_str());
    return std::unexpected(HalError::failed_to_load());
  }
  std::array<HalSymbol, OSKAVEL_HAL_FUNCTION_COUNT> symbols;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    dlerror();
    void* address = dlsym(handle, kNames[i]);
    if (address == nullptr) {
      const char* why = dlerror();
      symbols[i].error = why != nullptr ? why : "symbol not found";
    } else {
      symbols[i].address = address;
    }
  }
  return new HalSymbols(handle, std::move(symbols));  // lives for the process
}

// The library keeps its texts; each is copied, with every maximal invalid
// sequence replaced by U+FFFD as everywhere outside text is read.
std::string owned_text(const char* text) {
  return text == nullptr ? std::string() : device_api::utf8_lossy(text);
}

const HalSymbols& loaded() {
  const auto& hal = ensure_hal_loaded();
  if (!hal) npu_utils::invariant_failed(hal.error().to_string());
  return **hal;
}

}  // namespace

std::string HalError::to_string() const {
  return kind_ == Kind::Hal ? fmt::format("Error: {}", code_) : "Failed to open a library";
}

void debug_fmt(npu_utils::Formatter& f, const HalError& e) {
  if (e.kind() == HalError::Kind::Hal)
    npu_utils::DebugTuple(f, "Hal").field(e.code()).finish();
  else
    f.write("FailedToLoadLibrary");
}

std::string_view hal_type_name(HalType t) {
  switch (t) {
    case HalType::Sim:
      return "sim";
    case HalType::Tamrel:
      return "tamrel";
    case HalType::Xrt:
      return "xrt";
    case HalType::Zvk:
      return "zvk";
  }
  return "sim";
}

void* HalSymbols::require(HalFn fn) const {
  const HalSymbol& s = symbol(fn);
  if (s.address == nullptr) npu_utils::invariant_failed("Expected function, got error.");
  return s.address;
}

const HalResult<const HalSymbols*>& ensure_hal_loaded() {
  static npu_utils::OnceCell<HalResult<const HalSymbols*>> cell;
  return cell.get_or_init(load);
}

HalType hal_type() {
  // Unlike the other identity texts, the type is not repaired: a library
  // that answers bytes which are no text is broken.
  const char* raw = OSKAVEL_HAL_CALL(loaded(), get_hal_type)();
  const std::string_view text = raw != nullptr ? raw : "";
  if (!npu_utils::is_valid_utf8(text)) npu_utils::invariant_failed("invalid UTF-8 encoding");
  if (text == "sim") return HalType::Sim;
  if (text == "tamrel") return HalType::Tamrel;
  if (text == "xrt") return HalType::Xrt;
  if (text == "zvk") return HalType::Zvk;
  npu_utils::invariant_failed(fmt::format("Unknown hal type: {}", text));
}

std::string hal_version() {
  return owned_text(OSKAVEL_HAL_CALL(loaded(), version)());
}
std::string hal_git_short_hash() {
  return owned_text(OSKAVEL_HAL_CALL(loaded(), git_short_hash)());
}
std::string hal_build_timestamp() {
  return owned_text(OSKAVEL_HAL_CALL(loaded(), build_timestamp)());
}

}  // namespace oskavel_rt_core::npu
