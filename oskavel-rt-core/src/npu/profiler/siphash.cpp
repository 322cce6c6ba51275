// SipHash-1-3 over a byte string.
#include "oskavel-rt-core/src/npu/profiler/siphash.h"

#include <bit>

namespace oskavel_rt_core::npu {
namespace {

// Hashes a byte span to 64 bits: two keys seed four state words, each little-endian eight-byte
// block is absorbed with one round, and three closing rounds precede the final fold. Changing the
// byte order or the round count changes every id derived from the result.
struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes.data() + i, 8));
  // The tail block always exists and carries the length modulo 256 in its top byte. For 10 bytes,
  // whole is 8, the top byte is 10 and the last two bytes fill the low end.
  std::uint64_t last = (std::uint64_t{bytes.size()} & 0xff) << 56;
  last |= load_le(bytes.data() + whole, bytes.size() - whole);
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace oskavel_rt_core::npu
