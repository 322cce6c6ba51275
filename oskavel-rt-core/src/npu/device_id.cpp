// Printed forms of device identities and NPU API errors.
#include "oskavel-rt-core/src/npu/device_id.h"

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::npu {

// Turns device identities and NPU API errors into text in two forms: to_string for messages, and
// debug_fmt, which spells out the structure of a value. The forms nest: an error prints its device
// and a device prints its cores, so a change to the cores' text shows in every error message that
// names a device. The code also builds a DeviceId from a device node, turns a raw library error
// into an NpuApiError and hashes a DeviceId in step with its equality.
std::string DeviceCores::to_string() const {
  switch (kind) {
    case Kind::MultiCore:
      return "*";
    case Kind::Single:
      // fmt prints a std::uint8_t as a number and not as a character, so core 3 gives "3".
      return fmt::format("{}", first);
    case Kind::Fusion:
      return fmt::format("{}-{}", first, last);
  }
  // Reached only when kind holds a value outside the enum, which then prints like MultiCore.
  return "*";
}

void debug_fmt(npu_utils::Formatter& f, const DeviceCores& c) {
  switch (c.kind) {
    case DeviceCores::Kind::MultiCore:
      f.write("MultiCore");
      return;
    case DeviceCores::Kind::Single:
      npu_utils::DebugTuple(f, "Single").field(c.first).finish();
      return;
    case DeviceCores::Kind::Fusion:
      npu_utils::DebugTuple(f, "Fusion").field(c.first).field(c.last).finish();
      return;
  }
}

DeviceId DeviceId::from(const device_api::DeviceFile& file) {
  using device_api::DeviceMode;
  const auto& range = file.core_range;
  switch (file.mode) {
    case DeviceMode::MultiCore:
      return DeviceId{file.device_index, DeviceCores::multi_core()};
    case DeviceMode::Single:
      // A range that covers all cores names no first core to take, so it is refused before start()
      // is read.
      if (range.is_all())
        npu_utils::invariant_failed("DeviceMode::Single cannot have CoreRange::All");
      return DeviceId{file.device_index, DeviceCores::single(range.start())};
    case DeviceMode::Fusion:
      if (range.is_all())
        npu_utils::invariant_failed("DeviceMode::Fusion cannot have CoreRange::All");
      // The ends are kept in the order the range gives them; cores 2 to 3 print as "2-3".
      return DeviceId{file.device_index, DeviceCores::fusion(range.start(), range.end())};
  }
  // The three modes above all return or stop, so only a mode value outside them gets here, and no
  // identity is invented for it.
  npu_utils::invariant_failed("unknown device mode");
}

std::string DeviceId::to_string() const {
  // Index 2 in multi-core mode gives "npu:2:*", the last part being the cores' own text.
  return fmt::format("npu:{}:{}", index, cores.to_string());
}

void debug_fmt(npu_utils::Formatter& f, const DeviceId& id) {
  npu_utils::DebugTuple(f, "DeviceId").field(id.index).field(id.cores).finish();
}

std::string_view dram_io_name(DramIoKind k) {
  // Any value other than DramRead prints as DramWrite.
  return k == DramIoKind::DramRead ? "DramRead" : "DramWrite";
}

void debug_fmt(npu_utils::Formatter& f, const NpuApiErrorKind& k) {
  using Tag = NpuApiErrorKind::Tag;
  // io and required are printed only under the tag they belong to; the factories of the other tags
  // leave them at their defaults.
  switch (k.tag) {
    case Tag::LibraryOpenFailed:
      f.write("LibraryOpenFailed");
      return;
    case Tag::DeviceOpenFailed:
      f.write("DeviceOpenFailed");
      return;
    case Tag::IoFailed:
      npu_utils::DebugTuple(f, "IoFailed").field(k.io).finish();
      return;
    case Tag::ProgramBinaryFailed:
      f.write("ProgramBinaryFailed");
      return;
    case Tag::MemoryAllocFailed:
      npu_utils::DebugStruct(f, "MemoryAllocFailed").field("required", k.required).finish();
      return;
    case Tag::Other:
      f.write("Other");
      return;
  }
}

NpuApiError NpuApiError::from_hal(DeviceId d, NpuApiErrorKind k, const HalError& e) {
  // The caller's kind is dropped here: a write that passes io_failed(DramWrite) still comes out as
  // LibraryOpenFailed when the library did not load.
  if (e.kind() == HalError::Kind::FailedToLoadLibrary)
    return NpuApiError(d, NpuApiErrorKind::library_open_failed(), 0);
  return NpuApiError(d, k, e.code());
}

std::string NpuApiError::to_string() const {
  using Tag = NpuApiErrorKind::Tag;
  switch (kind.tag) {
    case Tag::LibraryOpenFailed:
      return fmt::format("fail to open library (deivce: {})", device);
    case Tag::DeviceOpenFailed:
      return fmt::format("fail to initialize the device (device: {}, code: {})", device, cause);
    case Tag::IoFailed:
      return fmt::format("fail to IO operation ({}) (device: {}, code: {})", dram_io_name(kind.io),
                         device, cause);
    case Tag::ProgramBinaryFailed:
      return fmt::format("fail to program the device (device: {}, code: {})", device, cause);
    case Tag::MemoryAllocFailed:
      return fmt::format("fail to allocate DRAM memory (required: {}B, device: {}, code: {})",
                         kind.required, device, cause);
    case Tag::Other:
      return fmt::format("unknown NPU API error (device: {}, code: {})", device, cause);
  }
  return {};
}

namespace {
// Gives the backtrace field a debug_fmt of its own, so an empty one prints as <disabled>. It
// points at the error's string and must not outlive the error being printed.
struct Backtrace {
  const std::string* text;
};
void debug_fmt(npu_utils::Formatter& f, const Backtrace& b) {
  f.write(b.text->empty() ? "<disabled>" : *b.text);
}
}  // namespace

void debug_fmt(npu_utils::Formatter& f, const NpuApiError& e) {
  npu_utils::DebugStruct(f, "NpuApiError")
      .field("device", e.device)
      .field("kind", e.kind)
      .field("cause", e.cause)
      .field("backtrace", Backtrace{&e.backtrace})
      .finish();
}

void debug_fmt(npu_utils::Formatter& f, const NpuProfilerError& e) {
  using K = NpuProfilerError::Kind;
  switch (e.kind) {
    case K::NpuError:
      // The hal value is printed for this kind only; the others print just their name.
      npu_utils::DebugTuple(f, "NpuError").field(e.hal).finish();
      return;
    case K::ProfilerChannelDisconnected:
      f.write("ProfilerChannelDisconnected");
      return;
    case K::ProfilerChannelSendError:
      f.write("ProfilerChannelSendError");
      return;
    case K::ProgramNotFound:
      f.write("ProgramNotFound");
      return;
    case K::ProfilerNotSynchronized:
      f.write("ProfilerNotSynchronized");
      return;
    case K::SpanTimeOverflow:
      f.write("SpanTimeOverflow");
      return;
  }
}

}  // namespace oskavel_rt_core::npu

// Mixes in only the fields that operator== compares, because equal ids must hash alike. Two
// MultiCore ids with different first or last values are equal, and so are two Single ids that
// differ only in last, so those fields are left out.
std::size_t std::hash<oskavel_rt_core::npu::DeviceId>::operator()(
    const oskavel_rt_core::npu::DeviceId& id) const noexcept {
  std::size_t h = id.index;
  h = h * 31 + static_cast<std::size_t>(id.cores.kind);
  if (id.cores.kind != oskavel_rt_core::npu::DeviceCores::Kind::MultiCore)
    h = h * 31 + id.cores.first;
  // For index 1 with Fusion(0, 1) the steps are 1, then 1 * 31 + 2 = 33, then 33 * 31 + 0 = 1023,
  // then 1023 * 31 + 1 = 31714.
  if (id.cores.kind == oskavel_rt_core::npu::DeviceCores::Kind::Fusion) h = h * 31 + id.cores.last;
  return h;
}
