// Texts and debug forms of the device layer's errors.
#include "device-api/src/error.h"

#include <cerrno>
#include <type_traits>

namespace device_api {
namespace {

// Builds the device layer's error values and renders them in two forms: a sentence through
// `to_string` and a structured dump through `debug_fmt`. Both forms visit the error's `kind` with
// `Overloaded`, which merges one lambda per alternative into a single callable. No visitor has a
// catch-all, so a new alternative does not compile until each visitor of that error handles it.
// Operating-system failures start as an `OsError`, and `DeviceError::from_os` then sorts them into
// permission and other I/O errors.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// The code is passed in rather than read from `errno` here, so the caller must capture it before
// another call can overwrite it. The number stays beside the text so that later checks can compare
// it.
OsError OsError::from_errno(int code) {
  return OsError{code, std::generic_category().message(code)};
}

// On POSIX both of these categories carry `errno` values, so the number is kept: a missing path
// stays `ENOENT`. A number from another category would mean something else as an `errno`, so `EIO`
// replaces it and only the message survives.
OsError OsError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value());
  return OsError{EIO, ec.message()};
}

OsError OsError::invalid_utf8() {
  // Built directly because `from_errno` would put the system's own text for `EILSEQ` in place of
  // this message.
  return OsError{EILSEQ, "stream did not contain valid UTF-8"};
}

// Both codes count as a refusal. `DeviceError::from_os` relies on this test, so adding a code here
// also changes which `DeviceError` alternative callers receive.
bool OsError::permission_denied() const {
  return code == EACCES || code == EPERM;
}

HwmonError::HwmonError(Kind k) : kind(std::move(k)) {}
// The move operations below are declared `noexcept`, so an exception thrown while moving `kind`
// would end the process. This check turns an alternative with a throwing move into a compile error
// instead.
static_assert(std::is_nothrow_move_constructible_v<HwmonError::Kind> &&
              std::is_nothrow_move_assignable_v<HwmonError::Kind>);
// These members are defaulted outside the class, so their bodies are generated here, where `Kind`
// has to be a complete type.
HwmonError::HwmonError(const HwmonError&) = default;
HwmonError::HwmonError(HwmonError&&) noexcept = default;
HwmonError& HwmonError::operator=(const HwmonError&) = default;
HwmonError& HwmonError::operator=(HwmonError&&) noexcept = default;
HwmonError::~HwmonError() = default;

PerformanceCounterError::PerformanceCounterError(Kind k) : kind(std::move(k)) {}
// The same guard for this error's alternatives: the `noexcept` moves below hold only while every
// alternative moves without throwing.
static_assert(std::is_nothrow_move_constructible_v<PerformanceCounterError::Kind> &&
              std::is_nothrow_move_assignable_v<PerformanceCounterError::Kind>);
PerformanceCounterError::PerformanceCounterError(const PerformanceCounterError&) = default;
PerformanceCounterError::PerformanceCounterError(PerformanceCounterError&&) noexcept = default;
PerformanceCounterError& PerformanceCounterError::operator=(const PerformanceCounterError&) =
    default;
PerformanceCounterError& PerformanceCounterError::operator=(PerformanceCounterError&&) noexcept =
    default;
PerformanceCounterError::~PerformanceCounterError() = default;

DeviceError::DeviceError(Kind k) : kind(std::move(k)) {}
// `std::variant` moves without throwing only if all its alternatives do, so this also covers the
// alternatives that wrap another error as their cause.
static_assert(std::is_nothrow_move_constructible_v<DeviceError::Kind> &&
              std::is_nothrow_move_assignable_v<DeviceError::Kind>);
DeviceError::DeviceError(const DeviceError&) = default;
DeviceError::DeviceError(DeviceError&&) noexcept = default;
DeviceError& DeviceError::operator=(const DeviceError&) = default;
DeviceError& DeviceError::operator=(DeviceError&&) noexcept = default;
DeviceError::~DeviceError() = default;

// Returning `std::unexpected` rather than a result lets one helper serve functions with different
// value types, such as `arch_from_attributes` and `read_device_base`.
std::unexpected<DeviceError> device_error(DeviceError::Kind kind) {
  return std::unexpected(DeviceError{std::move(kind)});
}

std::string HwmonError::to_string() const {
  return std::visit(
      Overloaded{
          [](const IoError& e) { return fmt::format("IoError: {}", e.cause); },
          [](const UnsupportedType& e) { return fmt::format("Unsupported type: {}", e.name); },
          [](const InvalidFileName& e) { return fmt::format("Invalid file name: {}", e.name); },
          [](const ItemNameNotFound& e) {
            // Sensor "a" and item "b" give "Item Not found: a b"; the two names are separated by a
            // space only.
            return fmt::format("Item Not found: {} {}", e.sensor_name, e.item_name);
          },
          [](const UnexpectedValueFormat& e) {
            return fmt::format("Unexpected value format: {} {}", e.sensor_name, e.value);
          },
      },
      kind);
}

// Every lambda given to `std::visit` must return the same type. The fixed texts are therefore
// wrapped in `std::string`, to agree with the `fmt::format` result of the I/O case.
std::string PerformanceCounterError::to_string() const {
  return std::visit(
      Overloaded{
          [](const DeviceNotInUse&) { return std::string("This device is not in use"); },
          [](const NotFoundPerformanceCounterFile&) {
            return std::string("Not found PerformanceCounter file.");
          },
          [](const UnexpectedFileFormat&) {
            return std::string("Unexpected PerformanceCounter format.");
          },
          [](const IoError& e) { return fmt::format("IoError: {}", e.cause); },
      },
      kind);
}

// The permission test has to come before the move, which may empty `cause`. `EACCES` becomes
// `PermissionDenied`, while `EBUSY` becomes a plain `IoError`: `DeviceBusy` needs a device name,
// which is not known here, so a caller that wants it must test the code itself.
DeviceError DeviceError::from_os(OsError cause) {
  if (cause.permission_denied()) return DeviceError{PermissionDenied{std::move(cause)}};
  return DeviceError{IoError{std::move(cause)}};
}

// Inside this member the bare names `HwmonError` and `PerformanceCounterError` mean the
// alternatives nested in `DeviceError`, which wrap a cause, and not the separate error classes of
// the same names.
std::string DeviceError::to_string() const {
  return std::visit(
      Overloaded{
          [](const DeviceNotFound& e) { return fmt::format("Device {} not found", e.name); },
          [](const DeviceBusy& e) {
            return fmt::format("Device {} found but still in use", e.name);
          },
          [](const IoError& e) { return fmt::format("IoError: {}", e.cause); },
          [](const PermissionDenied& e) { return fmt::format("PermissionDenied: {}", e.cause); },
          [](const UnknownArch& e) {
            // The two parts are printed apart although the lookup joins them, so the text shows
            // which value came from which attribute.
            return fmt::format("Unknown architecture, arch: {}, rev: {}", e.arch, e.rev);
          },
          [](const IncompatibleDriver& e) {
            // For a node name "foo" that does not parse, the cause already holds a phrase, and the
            // result reads "Incompatible device driver: foo file cannot be recognized".
            return fmt::format("Incompatible device driver: {}", e.cause);
          },
          [](const HwmonError& e) {
            // The card index is added at this level; for card 2 the text starts with "HwmonError:
            // [npu2]", followed by the cause.
            return fmt::format("HwmonError: [npu{}] {}", e.device_index, e.cause);
          },
          [](const PerformanceCounterError& e) {
            return fmt::format("PerformanceCounterError: {}", e.cause);
          },
          [](const UnexpectedValue& e) { return fmt::format("Unexpected value: {}", e.message); },
          [](const ParseError& e) {
            return fmt::format("Failed to parse given message {}: {}", e.message, e.cause);
          },
      },
      kind);
}

// The printed name is "Os", not the type's name. The number and the text both appear, so the dump
// still identifies the error where the message wording differs between systems.
void debug_fmt(npu_utils::Formatter& f, const OsError& e) {
  npu_utils::DebugStruct(f, "Os").field("code", e.code).field("message", e.message).finish();
}

// Alternatives are printed under their own names with no outer `HwmonError` around them. The names
// are string literals, so renaming a type leaves the output as it was until the literal is changed
// too.
void debug_fmt(npu_utils::Formatter& f, const HwmonError& e) {
  using npu_utils::DebugStruct;
  std::visit(Overloaded{
                 [&](const HwmonError::IoError& v) {
                   DebugStruct(f, "IoError").field("cause", v.cause).finish();
                 },
                 [&](const HwmonError::UnsupportedType& v) {
                   DebugStruct(f, "UnsupportedType").field("name", v.name).finish();
                 },
                 [&](const HwmonError::InvalidFileName& v) {
                   DebugStruct(f, "InvalidFileName").field("name", v.name).finish();
                 },
                 [&](const HwmonError::ItemNameNotFound& v) {
                   DebugStruct(f, "ItemNameNotFound")
                       .field("sensor_name", v.sensor_name)
                       .field("item_name", v.item_name)
                       .finish();
                 },
                 [&](const HwmonError::UnexpectedValueFormat& v) {
                   DebugStruct(f, "UnexpectedValueFormat")
                       .field("sensor_name", v.sensor_name)
                       .field("value", v.value)
                       .finish();
                 },
             },
             e.kind);
}

// Alternatives without fields write their bare name, while `IoError` goes through `DebugStruct` to
// show its cause.
void debug_fmt(npu_utils::Formatter& f, const PerformanceCounterError& e) {
  using npu_utils::DebugStruct;
  std::visit(Overloaded{
                 [&](const PerformanceCounterError::DeviceNotInUse&) { f.write("DeviceNotInUse"); },
                 [&](const PerformanceCounterError::NotFoundPerformanceCounterFile&) {
                   f.write("NotFoundPerformanceCounterFile");
                 },
                 [&](const PerformanceCounterError::UnexpectedFileFormat&) {
                   f.write("UnexpectedFileFormat");
                 },
                 [&](const PerformanceCounterError::IoError& v) {
                   DebugStruct(f, "IoError").field("cause", v.cause).finish();
                 },
             },
             e.kind);
}

// The qualified parameter types are needed here: outside the class, a bare `HwmonError` would name
// the separate error type handled above, which has no card index.
void debug_fmt(npu_utils::Formatter& f, const DeviceError& e) {
  using npu_utils::DebugStruct;
  std::visit(Overloaded{
                 [&](const DeviceError::DeviceNotFound& v) {
                   DebugStruct(f, "DeviceNotFound").field("name", v.name).finish();
                 },
                 [&](const DeviceError::DeviceBusy& v) {
                   DebugStruct(f, "DeviceBusy").field("name", v.name).finish();
                 },
                 [&](const DeviceError::IoError& v) {
                   DebugStruct(f, "IoError").field("cause", v.cause).finish();
                 },
                 [&](const DeviceError::PermissionDenied& v) {
                   DebugStruct(f, "PermissionDenied").field("cause", v.cause).finish();
                 },
                 [&](const DeviceError::UnknownArch& v) {
                   DebugStruct(f, "UnknownArch").field("arch", v.arch).field("rev", v.rev).finish();
                 },
                 [&](const DeviceError::IncompatibleDriver& v) {
                   DebugStruct(f, "IncompatibleDriver").field("cause", v.cause).finish();
                 },
                 [&](const DeviceError::HwmonError& v) {
                   // The index is a field of its own in this form, where `to_string` folds it into
                   // the "[npuN]" prefix.
                   DebugStruct(f, "HwmonError")
                       .field("device_index", v.device_index)
                       .field("cause", v.cause)
                       .finish();
                 },
                 [&](const DeviceError::PerformanceCounterError& v) {
                   DebugStruct(f, "PerformanceCounterError").field("cause", v.cause).finish();
                 },
                 [&](const DeviceError::UnexpectedValue& v) {
                   DebugStruct(f, "UnexpectedValue").field("message", v.message).finish();
                 },
                 [&](const DeviceError::ParseError& v) {
                   DebugStruct(f, "ParseError")
                       .field("message", v.message)
                       .field("cause", v.cause)
                       .finish();
                 },
             },
             e.kind);
}

}  // namespace device_api
