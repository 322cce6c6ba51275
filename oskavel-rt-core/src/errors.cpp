// Texts, debug forms and conversions of the runtime core's errors.
#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_core {

using npu_utils::DebugStruct;
using npu_utils::DebugTuple;

// The switch has no default, so a compiler that warns on unhandled enumerators can point out a new
// kind that lacks its text. The mismatch kinds put `required` first:
// mismatch(Kind::IncompatibleDriver, "2.0", "1.9") reads "incompatible driver: 2.0 required, but
// 1.9 found".
std::string CompatibilityError::to_string() const {
  switch (kind) {
    case Kind::CompilerNotFound:
      return "oskavel-compiler not found. Please install oskavel-compiler";
    case Kind::IncompatibleDriver:
      return fmt::format("incompatible driver: {} required, but {} found", required, found);
    case Kind::IncompatibleFirmware:
      return fmt::format("incompatible firmware: {} required, but {} found", required, found);
    case Kind::IncompatibleLibHal:
      return fmt::format("incompatible libhal: {} required, but {} found", required, found);
    case Kind::IncompatibleToolchain:
      return fmt::format(
          "incompatible toolchain. (oskavel-compiler version might be old): {} required, but {} "
          "found",
          required, found);
    case Kind::Io:
      return fmt::format("IoError: {}", io.message);
    case Kind::Others:
      return fmt::format("other fatal error: {}", text);
  }
  // Reached only when `kind` holds a value outside the enumerators; the text is then empty.
  return {};
}

void debug_fmt(npu_utils::Formatter& f, const CompatibilityError& e) {
  using K = CompatibilityError::Kind;
  // Indexed by the numeric value of the kind, so the order must match the enum in errors.h: Io is
  // 5 and picks the sixth name. A kind added there needs its name at the same position here.
  static constexpr const char* kNames[] = {"CompilerNotFound",
                                           "IncompatibleDriver",
                                           "IncompatibleFirmware",
                                           "IncompatibleLibHal",
                                           "IncompatibleToolchain",
                                           "Io",
                                           "Others"};
  const char* name = kNames[static_cast<int>(e.kind)];
  switch (e.kind) {
    case K::CompilerNotFound:
      f.write(name);
      return;
    case K::Io:
      DebugTuple(f, name).field(e.io).finish();
      return;
    case K::Others:
      DebugTuple(f, name).field(e.text).finish();
      return;
    // The four mismatch kinds. A new kind without its own case would also land here and print
    // `required` and `found`, even if it leaves them empty.
    default:
      DebugStruct(f, name).field("required", e.required).field("found", e.found).finish();
  }
}

// The initializers are positional and follow the member order in errors.h, so reordering the
// members means changing this list too. The error is held through a shared pointer to const:
// copies of the result share one object.
DeviceAccessError DeviceAccessError::open_failed(npu::NpuApiError e) {
  return {Kind::DeviceOpenFailed,
          {},
          std::make_shared<const npu::NpuApiError>(std::move(e)),
          {},
          {},
          {}};
}

// Only `diagnosis` is filled; `cause` stays empty, as the text and debug forms of this kind read
// the diagnosis alone.
DeviceAccessError DeviceAccessError::from(CompatibilityError e) {
  return {Kind::DiagnosisError,
          {},
          {},
          {},
          std::make_shared<const CompatibilityError>(std::move(e)),
          {}};
}

// Keeps only the printed text: whichever device-layer error came in, the result has the one kind,
// and the original can't be recovered from it.
DeviceAccessError DeviceAccessError::from(const device_api::DeviceError& e) {
  return text(Kind::FailToFindDevice, e.to_string());
}

std::string DeviceAccessError::to_string() const {
  switch (kind) {
    case Kind::CompilerError:
      return fmt::format("Compilation error: {}", cause);
    case Kind::FailToFindDevice:
      return fmt::format("Fail to find device: {}", cause);
    case Kind::DeviceBusy:
      return fmt::format("All NPU device is busy: {}", cause);
    case Kind::DeviceOpenFailed:
      // Dereferenced unchecked: an error of this kind must carry `open_error`, which open_failed
      // sets and text() does not.
      return fmt::format("Fail to open NPU device: {}", *open_error);
    case Kind::NoAvailableDevice:
      return "No available device";
    case Kind::DeviceOperationFailed:
      // The device is left out of this text; only the debug form shows which one it was.
      return fmt::format("Fail to execute device operation: {}", cause);
    case Kind::DiagnosisError:
      // No prefix is added, so a version mismatch reads the same here as from the
      // CompatibilityError itself.
      return diagnosis->to_string();
    case Kind::FatalError:
      return fmt::format("Fatal error: {}", cause);
  }
  return {};
}

void debug_fmt(npu_utils::Formatter& f, const DeviceAccessError& e) {
  using K = DeviceAccessError::Kind;
  static constexpr const char* kNames[] = {
      "CompilerError",     "FailToFindDevice",      "DeviceBusy",     "DeviceOpenFailed",
      "NoAvailableDevice", "DeviceOperationFailed", "DiagnosisError", "FatalError"};
  const char* name = kNames[static_cast<int>(e.kind)];
  switch (e.kind) {
    case K::NoAvailableDevice:
      f.write(name);
      return;
    case K::DeviceOpenFailed:
      DebugStruct(f, name).field("cause", *e.open_error).finish();
      return;
    case K::DeviceOperationFailed:
      DebugStruct(f, name).field("device", e.device).field("cause", e.cause).finish();
      return;
    case K::DiagnosisError:
      DebugTuple(f, name).field(*e.diagnosis).finish();
      return;
    case K::FatalError:
      DebugTuple(f, name).field(e.cause).finish();
      return;
    // CompilerError, FailToFindDevice and DeviceBusy. `compiler_end` is not printed for any kind.
    default:
      DebugStruct(f, name).field("cause", e.cause).finish();
  }
}

RuntimeErrorKind RuntimeErrorKind::from(DeviceAccessError e) {
  // Lifts the diagnosis out by sharing its pointer, without wrapping the device error. Wrapped, it
  // would gain the "runtime error: " prefix, and source(), which looks only at this struct's own
  // `diagnosis`, would no longer find an Io cause.
  if (e.kind == DeviceAccessError::Kind::DiagnosisError)
    return {Kind::DiagnosisError, {}, {}, {}, e.diagnosis};
  return {Kind::RuntimeError, {}, {}, std::make_shared<const DeviceAccessError>(std::move(e)), {}};
}

// The pointer leads into the shared diagnosis, so it is valid only while some error still holds
// that diagnosis. IoError and AsyncRuntimeInitError give null although they carry `io`.
const device_api::OsError* RuntimeErrorKind::source() const {
  // The kind is tested first because `diagnosis` is null in errors built for the other kinds.
  if (kind == Kind::DiagnosisError && diagnosis->kind == CompatibilityError::Kind::Io)
    return &diagnosis->io;
  return nullptr;
}

std::string RuntimeErrorKind::to_string() const {
  switch (kind) {
    case Kind::SessionTerminated:
      return "session has been already terminated";
    case Kind::DeviceConfigParsingError:
      return fmt::format("invalid device configuration: {}", text);
    case Kind::RuntimeTerminated:
      return "runtime has been already terminated";
    case Kind::IoError:
      // `text` holds the path for this kind: path "a.yml" with message "denied" gives "fail to
      // open a.yml: denied".
      return fmt::format("fail to open {}: {}", text, io.message);
    case Kind::RuntimeConfigParsingError:
      return fmt::format("fail to parse a runtime config: {}", text);
    case Kind::InvalidRuntimeConfig:
      return fmt::format("invalid runtime config: {}", text);
    case Kind::BadInputTensorSize:
      return "bad input tensor size";
    case Kind::AsyncRuntimeInitError:
      return fmt::format("fail to initialize the asynchronous runtime: {}", io.message);
    case Kind::RuntimeError:
      // Prefixes nest: a DeviceBusy with cause "x" reads "runtime error: All NPU device is busy:
      // x".
      return fmt::format("runtime error: {}", device->to_string());
    case Kind::NamedTensorNotFound:
      return fmt::format("failed to find tensor with name {} in the given model", text);
    case Kind::ModelEmptyError:
      return "model number must be greater than 0";
    case Kind::DiagnosisError:
      return diagnosis->to_string();
    case Kind::BatchConfigParseError:
      return fmt::format("invalid batch config: {}", text);
  }
  return {};
}

void debug_fmt(npu_utils::Formatter& f, const RuntimeErrorKind& e) {
  using K = RuntimeErrorKind::Kind;
  // Same rule as the tables above: position equals enum value, so BadInputTensorSize, 6, is the
  // seventh name.
  static constexpr const char* kNames[] = {"SessionTerminated",
                                           "DeviceConfigParsingError",
                                           "RuntimeTerminated",
                                           "IoError",
                                           "RuntimeConfigParsingError",
                                           "InvalidRuntimeConfig",
                                           "BadInputTensorSize",
                                           "AsyncRuntimeInitError",
                                           "RuntimeError",
                                           "NamedTensorNotFound",
                                           "ModelEmptyError",
                                           "DiagnosisError",
                                           "BatchConfigParseError"};
  const char* name = kNames[static_cast<int>(e.kind)];
  switch (e.kind) {
    case K::SessionTerminated:
    case K::RuntimeTerminated:
    case K::BadInputTensorSize:
    case K::ModelEmptyError:
      f.write(name);
      return;
    case K::IoError:
      DebugStruct(f, name).field("path", e.text).field("cause", e.io).finish();
      return;
    case K::AsyncRuntimeInitError:
      DebugTuple(f, name).field(e.io).finish();
      return;
    case K::RuntimeError:
      DebugTuple(f, name).field(*e.device).finish();
      return;
    case K::DiagnosisError:
      DebugTuple(f, name).field(*e.diagnosis).finish();
      return;
    // The five kinds whose only payload is `text`.
    default:
      DebugTuple(f, name).field(e.text).finish();
  }
}

}  // namespace oskavel_rt_core
