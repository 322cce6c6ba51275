// The dot-dump switch and random host buffers.
#include "oskavel-rt-core/src/diagnostics/diagnostics.h"

#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/utf8.h"

namespace oskavel_rt_core {
namespace {

// Fills host buffers with pseudo-random bytes and settles where a session's dot graph goes. Both
// draw on one generator, whose four state words come from system entropy or from a 64-bit seed
// stretched by `splitmix64`. Buffers reuse a generator kept per thread, while a made-up dot file
// name seeds a new one.
std::array<std::uint8_t, 32> entropy_seed() {
  std::array<std::uint8_t, 32> seed{};
  std::size_t got = 0;
  // `getrandom` may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // resumes at `got` until all 32 are there.
  while (got < seed.size()) {
    const ssize_t n = ::getrandom(seed.data() + got, seed.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      npu_utils::invariant_failed(std::string("failed to read the operating system's entropy: ") +
                                  std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  return seed;
}

// Advances `x` in place, so repeated calls on the same variable give successive words.
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

Xoshiro256pp::Xoshiro256pp(const std::array<std::uint8_t, 32>& seed) {
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t w = 0;
    // Assembled low byte first, whatever the host's byte order: bytes 01 02 followed by zeros give
    // 0x0201.
    for (std::size_t b = 0; b < 8; ++b) w |= std::uint64_t(seed[i * 8 + b]) << (8 * b);
    s_[i] = w;
  }
  // An all-zero state would stay zero through every step of `next`, so it is replaced by the
  // expansion of seed 0.
  if (s_ == std::array<std::uint64_t, 4>{}) *this = from_u64(0);
}

Xoshiro256pp Xoshiro256pp::from_u64(std::uint64_t seed) {
  Xoshiro256pp g;
  for (auto& w : g.s_) w = splitmix64(seed);
  return g;
}

Xoshiro256pp Xoshiro256pp::from_entropy() {
  return Xoshiro256pp(entropy_seed());
}

std::uint64_t Xoshiro256pp::next() {
  const std::uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = std::rotl(s_[3], 45);
  return result;
}

npu::HostBuffer random_host_buffer(std::uint64_t size) {
  // One generator per thread, seeded once: a buffer per request costs no
  // system call.
  thread_local Xoshiro256pp rng = Xoshiro256pp::from_entropy();
  // alloc_aligned stops above the aligned limit itself.
  npu::HostBuffer buffer = npu::HostBuffer::alloc_aligned(size);
  std::uint8_t* out = buffer.data();
  std::uint64_t i = 0;
  // Size 13 takes one whole word for bytes 0 to 7; the tail below fills bytes 8 to 12 from the low
  // five bytes of a second word.
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t w = rng.next();
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<std::uint8_t>(w >> (8 * b));
  }
  if (i < size) {
    const std::uint64_t w = rng.next();
    for (int b = 0; i < size; ++i, ++b) out[i] = static_cast<std::uint8_t>(w >> (8 * b));
  }
  return buffer;
}

SessionOptions enable_dot_graph(SessionOptions options, const std::optional<std::string>& name) {
  const char* value = std::getenv("ENABLE_DOT_GRAPH");
  // Only the variable's presence counts, so an empty value switches the dump on too.
  if (value == nullptr || !npu_utils::is_valid_utf8(std::string_view(value))) return options;
  if (name) {
    options.dot_graph_path = std::filesystem::path(*name + ".dot");
    return options;
  }
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) npu_utils::invariant_failed("No current directory");
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto rng = Xoshiro256pp::from_entropy();
  std::string file;
  while (file.size() < 7) {
    // Rejection keeps the draw uniform over the 62 characters.
    const std::uint64_t w = rng.next() >> 58;
    // The top six bits give 0 to 63: 0 picks 'A', 61 picks '9', while 62 and 63 add nothing and
    // the loop draws again.
    if (w < kAlphabet.size()) file.push_back(kAlphabet[w]);
  }
  options.dot_graph_path = cwd / (file + ".dot");
  return options;
}

}  // namespace oskavel_rt_core
