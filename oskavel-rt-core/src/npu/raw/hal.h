// The process-wide binding to the hardware library liboskavel_hal.so: opened
// once, its 33 functions looked up (each kept as an address or the loader's
// reason), never closed. Also the raw layer's error and the library kind.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/npu/raw/oskavel_hal_abi.h"

namespace oskavel_rt_core::npu {

// The error of the raw hardware layer.
class HalError {
 public:
  enum class Kind : std::uint8_t { Hal = 0, FailedToLoadLibrary = 1 };
  static HalError hal(std::int32_t code) { return HalError(Kind::Hal, code); }
  static HalError failed_to_load() { return HalError(Kind::FailedToLoadLibrary, 0); }

  Kind kind() const { return kind_; }
  // The library's result; 0 for FailedToLoadLibrary.
  std::int32_t code() const { return code_; }
  // "Error: {code}" or "Failed to open a library".
  std::string to_string() const;
  friend bool operator==(const HalError&, const HalError&) = default;

 private:
  HalError(Kind kind, std::int32_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::int32_t code_;
};
// Hal(-5), FailedToLoadLibrary
void debug_fmt(npu_utils::Formatter& f, const HalError& e);

template <typename T>
using HalResult = std::expected<T, HalError>;

// 0 is success; anything else the library's error.
inline HalResult<void> hal_check(std::int32_t r) {
  if (r != 0) return std::unexpected(HalError::hal(r));
  return {};
}

enum class HalType : std::uint8_t { Sim = 0, Tamrel = 1, Xrt = 2, Zvk = 3 };
std::string_view hal_type_name(HalType t);

// One looked-up function: its address, or the loader's reason it is missing.
struct HalSymbol {
  void* address = nullptr;
  std::string error;
};

enum class HalFn : std::uint8_t {
#define OSKAVEL_HAL_ENUM(name) name,
  OSKAVEL_HAL_FUNCTIONS(OSKAVEL_HAL_ENUM)
#undef OSKAVEL_HAL_ENUM
};

class HalSymbols {
 public:
  HalSymbols(void* handle, std::array<HalSymbol, OSKAVEL_HAL_FUNCTION_COUNT> symbols)
      : handle_(handle), symbols_(std::move(symbols)) {}

  // The function's address; stops with "Expected function, got error." when
  // the library lacks it.
  void* require(HalFn fn) const;
  const HalSymbol& symbol(HalFn fn) const { return symbols_[static_cast<std::size_t>(fn)]; }
  void* handle() const { return handle_; }

 private:
  void* handle_;
  std::array<HalSymbol, OSKAVEL_HAL_FUNCTION_COUNT> symbols_;
};

// Typed access: hal_fn<HalFn::create_npu, oskavel_create_npu_fn>(symbols).
#define OSKAVEL_HAL_CALL(symbols, name) \
  (reinterpret_cast<oskavel_##name##_fn>((symbols).require(::oskavel_rt_core::npu::HalFn::name)))

// Loads the library on the first call (once per process) and returns the
// binding or the stored FailedToLoadLibrary. The library is found by its bare
// name on the library search path, or at OSKAVEL_HAL_PATH when that is set
// (an absolute path only; read once, no fallback).
const HalResult<const HalSymbols*>& ensure_hal_loaded();

// The library's identity texts (the library must be loaded). The type text
// must be UTF-8 ("invalid UTF-8 encoding" stops otherwise) and one of the four
// kinds ("Unknown hal type: {}"); the other three are repaired (invalid
// sequences become U+FFFD).
HalType hal_type();
std::string hal_version();
std::string hal_git_short_hash();
std::string hal_build_timestamp();

}  // namespace oskavel_rt_core::npu

template <>
struct fmt::formatter<oskavel_rt_core::npu::HalError> : fmt::formatter<std::string> {
  auto format(const oskavel_rt_core::npu::HalError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
