// Two diagnostic helpers: the task-graph dot-dump switch (ENABLE_DOT_GRAPH)
// and host buffers of pseudo-random bytes (a fresh xoshiro256++ per buffer,
// seeded from the operating system's entropy).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "oskavel-rt-core/src/npu/host_buffer.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_rt_core {

// With ENABLE_DOT_GRAPH set (to any valid text, the empty one too): the
// options' dot-graph path becomes "{name}.dot", or, without a name, a file
// of 7 random letters and digits with ".dot" in the current folder.
SessionOptions enable_dot_graph(SessionOptions options, const std::optional<std::string>& name);

// xoshiro256++: four words of state, 64-bit outputs.
class Xoshiro256pp {
 public:
  // An all-zero seed (a fixed point) is replaced by the seeding from 0.
  explicit Xoshiro256pp(const std::array<std::uint8_t, 32>& seed);
  static Xoshiro256pp from_u64(std::uint64_t seed);
  // Seeded with 32 bytes of the operating system's entropy; a failure to
  // read them is an invariant stop.
  static Xoshiro256pp from_entropy();
  std::uint64_t next();

 private:
  Xoshiro256pp() = default;
  std::array<std::uint64_t, 4> s_{};
};

// `size` bytes, 4096-aligned, filled with the output words of a freshly
// seeded generator in little-endian order (a final partial word gives its
// low bytes).
npu::HostBuffer random_host_buffer(std::uint64_t size);

}  // namespace oskavel_rt_core
