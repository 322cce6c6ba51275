// A device's identity in every message and thread name ("npu:0:0-1"), the
// error of NPU API operations with its kinds and texts, and the device
// profiler's error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "device-api/src/device_file.h"
#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

namespace oskavel_rt_core::npu {

// Which cores of the device are in use: "*", "3" or "0-1".
struct DeviceCores {
  enum class Kind : std::uint8_t { MultiCore = 0, Single = 1, Fusion = 2 };
  Kind kind = Kind::MultiCore;
  std::uint8_t first = 0;
  std::uint8_t last = 0;

  static DeviceCores multi_core() { return {}; }
  static DeviceCores single(std::uint8_t core) { return {Kind::Single, core, core}; }
  static DeviceCores fusion(std::uint8_t a, std::uint8_t b) { return {Kind::Fusion, a, b}; }
  std::string to_string() const;
  friend bool operator==(const DeviceCores& a, const DeviceCores& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::MultiCore) return true;
    if (a.kind == Kind::Single) return a.first == b.first;
    return a.first == b.first && a.last == b.last;
  }
};
void debug_fmt(npu_utils::Formatter& f, const DeviceCores& c);

struct DeviceId {
  std::uint8_t index = 0;
  DeviceCores cores;

  // From a device node: single mode takes the range's first core, fusion
  // its ends, the whole card's node is MultiCore. A single or fusion node
  // without a range stops ("DeviceMode::Single cannot have CoreRange::All").
  static DeviceId from(const device_api::DeviceFile& file);
  // "npu:{}:{}"
  std::string to_string() const;
  friend bool operator==(const DeviceId&, const DeviceId&) = default;
};
// DeviceId(0, Fusion(0, 1))
void debug_fmt(npu_utils::Formatter& f, const DeviceId& id);

enum class DramIoKind : std::uint8_t { DramRead = 0, DramWrite = 1 };
std::string_view dram_io_name(DramIoKind k);
inline void debug_fmt(npu_utils::Formatter& f, DramIoKind k) {
  f.write(dram_io_name(k));
}

struct NpuApiErrorKind {
  enum class Tag : std::uint8_t {
    LibraryOpenFailed = 0,
    DeviceOpenFailed = 1,
    IoFailed = 2,
    ProgramBinaryFailed = 3,
    MemoryAllocFailed = 4,
    Other = 5,
  };
  Tag tag = Tag::Other;
  DramIoKind io = DramIoKind::DramRead;  // IoFailed
  std::uint64_t required = 0;            // MemoryAllocFailed

  static NpuApiErrorKind library_open_failed() { return {Tag::LibraryOpenFailed}; }
  static NpuApiErrorKind device_open_failed() { return {Tag::DeviceOpenFailed}; }
  static NpuApiErrorKind io_failed(DramIoKind k) { return {Tag::IoFailed, k}; }
  static NpuApiErrorKind program_binary_failed() { return {Tag::ProgramBinaryFailed}; }
  static NpuApiErrorKind memory_alloc_failed(std::uint64_t bytes) {
    return {Tag::MemoryAllocFailed, DramIoKind::DramRead, bytes};
  }
  static NpuApiErrorKind other() { return {Tag::Other}; }
  friend bool operator==(const NpuApiErrorKind&, const NpuApiErrorKind&) = default;
};
// LibraryOpenFailed, IoFailed(DramWrite), MemoryAllocFailed { required: 5 }
void debug_fmt(npu_utils::Formatter& f, const NpuApiErrorKind& k);

// The error of an NPU API operation: the device, what failed, the library's
// result code (0 when there is none) and where it was made.
struct NpuApiError {
  DeviceId device;
  NpuApiErrorKind kind;
  std::int32_t cause = 0;
  // The call stack at creation; this build records none.
  std::string backtrace;

  NpuApiError(DeviceId d, NpuApiErrorKind k, std::int32_t c) : device(d), kind(k), cause(c) {}
  // From a raw-layer failure: FailedToLoadLibrary becomes LibraryOpenFailed
  // (code 0); a library code keeps the given kind.
  static NpuApiError from_hal(DeviceId d, NpuApiErrorKind k, const HalError& e);
  std::string to_string() const;
};
// NpuApiError { device: .., kind: .., cause: .., backtrace: .. }
void debug_fmt(npu_utils::Formatter& f, const NpuApiError& e);

// The device profiler's error.
struct NpuProfilerError {
  enum class Kind : std::uint8_t {
    NpuError = 0,
    ProfilerChannelDisconnected = 1,
    ProfilerChannelSendError = 2,
    ProgramNotFound = 3,
    ProfilerNotSynchronized = 4,
    SpanTimeOverflow = 5,
  };
  Kind kind;
  HalError hal = HalError::hal(0);  // NpuError
  friend bool operator==(const NpuProfilerError&, const NpuProfilerError&) = default;
};
void debug_fmt(npu_utils::Formatter& f, const NpuProfilerError& e);

}  // namespace oskavel_rt_core::npu

template <>
struct std::hash<oskavel_rt_core::npu::DeviceId> {
  std::size_t operator()(const oskavel_rt_core::npu::DeviceId& id) const noexcept;
};

template <>
struct fmt::formatter<oskavel_rt_core::npu::DeviceId> : fmt::formatter<std::string> {
  auto format(const oskavel_rt_core::npu::DeviceId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(id.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<oskavel_rt_core::npu::NpuApiError> : fmt::formatter<std::string> {
  auto format(const oskavel_rt_core::npu::NpuApiError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
