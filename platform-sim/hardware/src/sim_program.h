// The program format of the simulated hardware library: tasks keyed by
// (processing element, task slot, entry), each a list of byte operations over
// offsets from the DRAM base the task is started with. The stand-in compiler
// encodes programs with it; the library decodes and validates them whole.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-utils/src/error.h"

namespace platform_sim {

enum class SimOpKind : std::uint32_t {
  Copy = 1,         // dst[i] = src[i]
  Add = 2,          // dst[i] = src[i] + value (mod 256)
  Xor = 3,          // dst[i] = src[i] ^ value
  Fill = 4,         // dst[i] = value
  Commit = 5,       // report the output at base + dst of len bytes as committed
  ProfileHint = 6,  // push a profile record of hint `value` to the PE's queue
  Delay = 7,        // busy the processing element for `value` microseconds
};

struct SimOp {
  SimOpKind kind = SimOpKind::Copy;
  std::uint32_t value = 0;
  std::uint64_t dst = 0;
  std::uint64_t src = 0;
  std::uint64_t len = 0;

  static SimOp copy(std::uint64_t dst, std::uint64_t src, std::uint64_t len) {
    return {SimOpKind::Copy, 0, dst, src, len};
  }
  static SimOp add(std::uint64_t dst, std::uint64_t src, std::uint64_t len, std::uint8_t v) {
    return {SimOpKind::Add, v, dst, src, len};
  }
  static SimOp xor_with(std::uint64_t dst, std::uint64_t src, std::uint64_t len, std::uint8_t v) {
    return {SimOpKind::Xor, v, dst, src, len};
  }
  static SimOp fill(std::uint64_t dst, std::uint64_t len, std::uint8_t v) {
    return {SimOpKind::Fill, v, dst, 0, len};
  }
  static SimOp commit(std::uint64_t dst, std::uint64_t len) {
    return {SimOpKind::Commit, 0, dst, 0, len};
  }
  static SimOp profile_hint(std::uint32_t hint) { return {SimOpKind::ProfileHint, hint, 0, 0, 0}; }
  static SimOp delay_us(std::uint32_t us) { return {SimOpKind::Delay, us, 0, 0, 0}; }

  friend bool operator==(const SimOp&, const SimOp&) = default;
};

struct SimTaskKey {
  std::uint8_t pe = 0;
  std::uint8_t slot = 0;
  std::optional<std::uint32_t> entry;  // none: the task is started by scalar operands
  friend auto operator<=>(const SimTaskKey&, const SimTaskKey&) = default;
};

struct SimTask {
  SimTaskKey key;
  std::vector<SimOp> ops;
  friend bool operator==(const SimTask&, const SimTask&) = default;
};

// Encoded: "OSKSIM01", u32 task count, u32 zero; per task u8 pe, u8 slot,
// u8 has-entry, u8 zero, u32 entry, u32 op count; per op u32 kind, u32 value,
// u64 dst, u64 src, u64 len. Little-endian, nothing after the last op.
struct SimProgram {
  static constexpr std::uint32_t kMaxDelayUs = 1'000'000;

  std::vector<SimTask> tasks;

  std::vector<std::uint8_t> encode() const;
  // Reads and checks the whole program: header, counts against the bytes
  // left, known kinds with their unused fields zero, ranges that do not
  // overflow, delays of at most a second, distinct task keys, no trailing bytes.
  [[nodiscard]] static npu_utils::Result<SimProgram> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const SimProgram&, const SimProgram&) = default;
};

}  // namespace platform_sim
