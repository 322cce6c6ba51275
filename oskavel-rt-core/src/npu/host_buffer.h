// HostBuffer: an owned run of host bytes on its way to or from the device,
// moved and never shared (but for constants and a CPU task's outputs that
// pass an input through, which nobody writes). The I/O
// path allocates 4096-aligned memory so the hardware library can move it
// without an intermediate copy.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"

namespace oskavel_rt_core::npu {

class HostBuffer {
 public:
  static constexpr std::uint64_t kAlignment = 4096;
  // The largest size a 4096-aligned allocation can describe (2^63 - 4096).
  static constexpr std::uint64_t kAlignedLimit = 9223372036854771712ull;

  enum class Kind : std::uint8_t { Static, Vector, Aligned, Held };

  HostBuffer() = default;  // empty, static kind
  // 4096-aligned, uninitialised. Stops above the aligned limit; an allocation
  // the host cannot satisfy stops too (never a null buffer). Every size is a
  // block of the shared block pool, which keeps released ones for reuse.
  static HostBuffer alloc_aligned(std::uint64_t size);
  // The same, or nothing where the size is above the aligned limit or the
  // host cannot give the memory: for sizes a loaded program decides.
  static std::optional<HostBuffer> try_alloc_aligned(std::uint64_t size);
  // The same, zero-filled.
  static HostBuffer alloc_zeroed(std::uint64_t size);
  // Takes the vector's storage over without copying (shrunk to its length);
  // empty gives the static kind.
  static HostBuffer from_vec(std::vector<std::uint8_t> bytes);
  // A copy of the buffer's bytes in use, as from_vec makes it.
  static HostBuffer from_buffer(const npu_ir_common::Buffer& buffer);
  static HostBuffer copy_of(std::span<const std::uint8_t> bytes);
  // The buffer's bytes in use without a copy when it holds its storage alone
  // (held kind: the storage goes with this host buffer, at its own
  // alignment); a shared one is copied as copy_of makes it.
  static HostBuffer adopt(npu_ir_common::Buffer buffer);
  // The buffer's bytes in use, sharing its storage (held kind, no copy),
  // which is marked constant: only for bytes nobody writes, such as the
  // constants every NPU thread of a session reads. Empty gives the static
  // kind.
  static HostBuffer shared(npu_ir_common::Buffer buffer);

  // Another holder of a held buffer's storage, not marked constant: for
  // bytes nobody writes while both holders live (a CPU task's output that
  // passes an input on, neither of them answered). Any other kind is copied
  // as clone() makes it.
  HostBuffer share_held() const;
  // False for a held buffer whose storage another host buffer holds too:
  // its bytes are not this holder's to hand out or take.
  bool holds_alone() const { return kind_ != Kind::Held || !held_ || held_->is_unique(); }

  // Moves and releases are inline: a run moves its buffers several times
  // and most of what is released is already empty (moved from). Only the
  // storage of a buffer's own kind is moved or given back out of line.
  HostBuffer(HostBuffer&& other) noexcept
      : data_(std::exchange(other.data_, static_bytes_)),
        len_(std::exchange(other.len_, 0)),
        kind_(std::exchange(other.kind_, Kind::Static)),
        vec_(std::move(other.vec_)) {
    if (kind_ == Kind::Held) take_held(other);
  }
  HostBuffer& operator=(HostBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, static_bytes_);
      len_ = std::exchange(other.len_, 0);
      kind_ = std::exchange(other.kind_, Kind::Static);
      vec_ = std::move(other.vec_);
      if (kind_ == Kind::Held) take_held(other);
    }
    return *this;
  }
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  ~HostBuffer() { release(); }

  HostBuffer clone() const;
  // Another holder of a held buffer's storage, copying nothing; any other
  // kind is copied as clone() makes it.
  HostBuffer share() const;
  // A shared Buffer over the same bytes, copying nothing; this host buffer
  // must outlive every copy of it. A shared constant's is a holder of its
  // storage itself (constant, and kept alive by every copy).
  npu_ir_common::Buffer as_buffer() const;
  // True for a holder of storage marked constant (see shared()).
  bool is_constant() const { return kind_ == Kind::Held && held_ && held_->is_constant(); }
  // The vector a vector-kind buffer owns (no copy); any other kind comes back
  // unchanged as the error.
  std::expected<std::vector<std::uint8_t>, HostBuffer> try_into_vec() &&;
  // `cnt` equal consecutive parts, each copied into its own aligned buffer.
  // Stops on cnt 0 ("attempt to calculate the remainder with a divisor of
  // zero"), a length that does not divide ("length of buffer: {} must be
  // divisible by cnt: {}"), or empty parts ("chunks cannot have a size of
  // zero").
  std::deque<HostBuffer> split(std::uint64_t cnt) const;
  // Why `len` bytes do not cut into `cnt` equal parts ("length of buffer: {}
  // must be divisible by cnt: {}"); nothing when they do. split stops with
  // it; a caller whose lengths come from a model checks it first. Stops on
  // cnt 0, as split does.
  static std::optional<std::string> split_refusal(std::uint64_t len, std::uint64_t cnt);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint64_t len() const { return len_; }
  Kind kind() const { return kind_; }
  std::span<std::uint8_t> bytes() { return {data_, len_}; }
  std::span<const std::uint8_t> bytes() const { return {data_, len_}; }

 private:
  HostBuffer(std::uint8_t* data, std::uint64_t len, Kind kind)
      : data_(data), len_(len), kind_(kind) {}
  // Each kind owns only its own storage: an empty (static) buffer holds
  // nothing to give back.
  void release() {
    if (kind_ != Kind::Static) release_storage();
  }
  void release_storage();
  void take_held(HostBuffer& other);
  // A new aligned buffer, and whether its bytes are known to be zero.
  static std::pair<HostBuffer, bool> allocate(std::uint64_t size);
  static std::optional<std::pair<HostBuffer, bool>> try_allocate(std::uint64_t size);

  // What an empty buffer points at: aligned, never written.
  alignas(kAlignment) static inline std::uint8_t static_bytes_[1] = {};

  std::uint8_t* data_ = static_bytes_;
  std::uint64_t len_ = 0;
  Kind kind_ = Kind::Static;
  std::vector<std::uint8_t> vec_;              // the storage of the vector kind
  std::optional<npu_ir_common::Buffer> held_;  // the storage of the held kind
};

}  // namespace oskavel_rt_core::npu
