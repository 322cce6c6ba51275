// Drawing and printing session identities.
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"

#include <sys/random.h>

#include <cstring>

#include "npu-utils/src/invariant.h"

namespace oskavel_rt_core::driver {

// Makes, prints and hashes the 16-byte session id. The byte array is the only state: the short
// form prints its first four bytes, while the UUID text and the hash read all sixteen.
SessionId SessionId::new_random() {
  SessionId id;
  std::size_t filled = 0;
  // One call may return fewer bytes than asked for, so each pass continues after those already
  // filled.
  while (filled < id.bytes.size()) {
    ssize_t n = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      npu_utils::invariant_failed(
          fmt::format("the system's random source failed: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  // Only the top bits change: 0xff becomes 0x4f here and 0xbf in byte 8.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

std::string SessionId::to_string() const {
  return fmt::format("Sess-{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string SessionId::uuid() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Gives groups of 8-4-4-4-12 digits, 36 characters with the hyphens.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const SessionId& id) {
  f.write("SessionId(");
  f.write(id.uuid());
  f.write(")");
}

}  // namespace oskavel_rt_core::driver

std::size_t std::hash<oskavel_rt_core::driver::SessionId>::operator()(
    const oskavel_rt_core::driver::SessionId& id) const noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, id.bytes.data(), 8);
  std::memcpy(&b, id.bytes.data() + 8, 8);
  // Without the multiplication, ids with two equal halves would all hash to 0.
  return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
