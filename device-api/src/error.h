// The errors of the device layer: the operating system's I/O failure
// (`OsError`), sensor discovery (`HwmonError`), performance-counter access
// (`PerformanceCounterError`) and `DeviceError`, which every device operation
// returns. Each prints a fixed text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "npu-utils/src/error.h"  // TRY
#include "npu-utils/src/printed.h"

namespace device_api {

// One failed file-system operation: the error number and the operating
// system's message for it (or a message of our own where no error number
// describes the fault, such as a file that is not UTF-8 text).
struct OsError {
  int code = 0;
  std::string message;

  static OsError from_errno(int code);
  static OsError from_error_code(const std::error_code& ec);
  // A file whose content is not UTF-8 text.
  static OsError invalid_utf8();

  bool permission_denied() const;
  std::string to_string() const { return message; }
  friend bool operator==(const OsError&, const OsError&) = default;
};

template <typename T>
using OsResult = std::expected<T, OsError>;

struct HwmonError {
  struct IoError {
    OsError cause;
  };
  struct UnsupportedType {
    std::string name;
  };
  struct InvalidFileName {
    std::string name;
  };
  struct ItemNameNotFound {
    std::string sensor_name;
    std::string item_name;
  };
  struct UnexpectedValueFormat {
    std::string sensor_name;
    std::string value;
  };
  using Kind = std::variant<IoError, UnsupportedType, InvalidFileName, ItemNameNotFound,
                            UnexpectedValueFormat>;

  // Construction, copies and moves of these errors are compiled once, in
  // error.cpp: inline, every file that includes this header paid for their
  // variants' visits at its end, whether it used them or not.
  HwmonError(Kind k);  // NOLINT: an error reads as its kind
  HwmonError(const HwmonError&);
  HwmonError(HwmonError&&) noexcept;
  HwmonError& operator=(const HwmonError&);
  HwmonError& operator=(HwmonError&&) noexcept;
  ~HwmonError();

  Kind kind;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  std::string to_string() const;
};

struct PerformanceCounterError {
  struct DeviceNotInUse {};
  struct NotFoundPerformanceCounterFile {};
  struct UnexpectedFileFormat {};
  struct IoError {
    OsError cause;
  };
  using Kind =
      std::variant<DeviceNotInUse, NotFoundPerformanceCounterFile, UnexpectedFileFormat, IoError>;

  PerformanceCounterError(Kind k);  // NOLINT: an error reads as its kind
  PerformanceCounterError(const PerformanceCounterError&);
  PerformanceCounterError(PerformanceCounterError&&) noexcept;
  PerformanceCounterError& operator=(const PerformanceCounterError&);
  PerformanceCounterError& operator=(PerformanceCounterError&&) noexcept;
  ~PerformanceCounterError();

  Kind kind;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  std::string to_string() const;
};

struct DeviceError {
  struct DeviceNotFound {
    std::string name;
  };
  struct DeviceBusy {
    std::string name;
  };
  struct IoError {
    OsError cause;
  };
  struct PermissionDenied {
    OsError cause;
  };
  struct UnknownArch {
    std::string arch;
    std::string rev;
  };
  struct IncompatibleDriver {
    std::string cause;
  };
  struct HwmonError {
    std::uint8_t device_index = 0;
    ::device_api::HwmonError cause;
  };
  struct PerformanceCounterError {
    ::device_api::PerformanceCounterError cause;
  };
  struct UnexpectedValue {
    std::string message;
  };
  struct ParseError {
    std::string message;
    std::string cause;
  };
  using Kind = std::variant<DeviceNotFound, DeviceBusy, IoError, PermissionDenied, UnknownArch,
                            IncompatibleDriver, HwmonError, PerformanceCounterError,
                            UnexpectedValue, ParseError>;

  DeviceError(Kind k);  // NOLINT: an error reads as its kind
  DeviceError(const DeviceError&);
  DeviceError(DeviceError&&) noexcept;
  DeviceError& operator=(const DeviceError&);
  DeviceError& operator=(DeviceError&&) noexcept;
  ~DeviceError();

  Kind kind;

  // An I/O failure: `PermissionDenied` when the system refused access, else `IoError`.
  static DeviceError from_os(OsError cause);

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  std::string to_string() const;
};

template <typename T>
using DeviceResult = std::expected<T, DeviceError>;

std::unexpected<DeviceError> device_error(DeviceError::Kind kind);

void debug_fmt(npu_utils::Formatter& f, const OsError& e);
void debug_fmt(npu_utils::Formatter& f, const HwmonError& e);
void debug_fmt(npu_utils::Formatter& f, const PerformanceCounterError& e);
void debug_fmt(npu_utils::Formatter& f, const DeviceError& e);

}  // namespace device_api

template <>
struct fmt::formatter<device_api::OsError> : fmt::formatter<std::string> {
  auto format(const device_api::OsError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<device_api::HwmonError> : fmt::formatter<std::string> {
  auto format(const device_api::HwmonError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<device_api::PerformanceCounterError> : fmt::formatter<std::string> {
  auto format(const device_api::PerformanceCounterError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<device_api::DeviceError> : fmt::formatter<std::string> {
  auto format(const device_api::DeviceError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
