// The runtime core's errors: version mismatches (`CompatibilityError`),
// compiler and device failures (`DeviceAccessError`) and the error of every
// public runtime operation (`RuntimeErrorKind`), with their fixed texts and
// the conversions between layers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "device-api/src/error.h"
#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/npu/device_id.h"

namespace oskavel_rt_core {

struct CompatibilityError {
  enum class Kind : std::uint8_t {
    CompilerNotFound = 0,
    IncompatibleDriver = 1,
    IncompatibleFirmware = 2,
    IncompatibleLibHal = 3,
    IncompatibleToolchain = 4,
    Io = 5,
    Others = 6,
  };
  Kind kind = Kind::Others;
  std::string required;    // the two-text kinds
  std::string found;       // the two-text kinds
  device_api::OsError io;  // Io
  std::string text;        // Others

  static CompatibilityError mismatch(Kind k, std::string required, std::string found) {
    return {k, std::move(required), std::move(found), {}, {}};
  }
  static CompatibilityError others(std::string text) {
    return {Kind::Others, {}, {}, {}, std::move(text)};
  }
  std::string to_string() const;
  friend bool operator==(const CompatibilityError&, const CompatibilityError&) = default;
};
void debug_fmt(npu_utils::Formatter& f, const CompatibilityError& e);

struct DeviceAccessError {
  enum class Kind : std::uint8_t {
    CompilerError = 0,
    FailToFindDevice = 1,
    DeviceBusy = 2,
    DeviceOpenFailed = 3,
    NoAvailableDevice = 4,
    DeviceOperationFailed = 5,
    DiagnosisError = 6,
    FatalError = 7,
  };
  Kind kind = Kind::FatalError;
  std::string cause;                                   // the text kinds; FatalError's printed error
  std::shared_ptr<const npu::NpuApiError> open_error;  // DeviceOpenFailed
  npu::DeviceId device;                                // DeviceOperationFailed
  std::shared_ptr<const CompatibilityError> diagnosis;  // DiagnosisError
  // CompilerError: how the compiler's child ended when it gave no answer
  // (for the compilation failure report; not part of the text).
  std::string compiler_end;

  static DeviceAccessError text(Kind k, std::string cause) {
    return {k, std::move(cause), {}, {}, {}, {}};
  }
  // Out of line, as `from` below: the shared pointers' control blocks are
  // instantiated once, in errors.cpp.
  static DeviceAccessError open_failed(npu::NpuApiError e);
  static DeviceAccessError operation_failed(npu::DeviceId d, std::string cause) {
    return {Kind::DeviceOperationFailed, std::move(cause), {}, d, {}, {}};
  }
  static DeviceAccessError from(CompatibilityError e);
  // A device-layer error: FailToFindDevice with its text.
  static DeviceAccessError from(const device_api::DeviceError& e);
  std::string to_string() const;
};
void debug_fmt(npu_utils::Formatter& f, const DeviceAccessError& e);

struct RuntimeErrorKind {
  enum class Kind : std::uint8_t {
    SessionTerminated = 0,
    DeviceConfigParsingError = 1,
    RuntimeTerminated = 2,
    IoError = 3,
    RuntimeConfigParsingError = 4,
    InvalidRuntimeConfig = 5,
    BadInputTensorSize = 6,
    AsyncRuntimeInitError = 7,
    RuntimeError = 8,
    NamedTensorNotFound = 9,
    ModelEmptyError = 10,
    DiagnosisError = 11,
    BatchConfigParseError = 12,
  };
  Kind kind = Kind::RuntimeTerminated;
  std::string text;                                     // the text kinds; IoError's path
  device_api::OsError io;                               // IoError, AsyncRuntimeInitError
  std::shared_ptr<const DeviceAccessError> device;      // RuntimeError
  std::shared_ptr<const CompatibilityError> diagnosis;  // DiagnosisError

  static RuntimeErrorKind unit(Kind k) { return {k, {}, {}, {}, {}}; }
  static RuntimeErrorKind with_text(Kind k, std::string t) { return {k, std::move(t), {}, {}, {}}; }
  static RuntimeErrorKind io_error(std::string path, device_api::OsError cause) {
    return {Kind::IoError, std::move(path), std::move(cause), {}, {}};
  }
  // DiagnosisError passes through; every other device error is RuntimeError.
  static RuntimeErrorKind from(DeviceAccessError e);
  // The source for chained reporting: only DiagnosisError(Io(e)) has one.
  const device_api::OsError* source() const;
  std::string to_string() const;
};
void debug_fmt(npu_utils::Formatter& f, const RuntimeErrorKind& e);

}  // namespace oskavel_rt_core
