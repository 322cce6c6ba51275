// UTF-8 checking, lossy conversion, white-space trimming and small decimal
// numbers for the device layer.
#include "device-api/src/text.h"

namespace device_api {
namespace {

// Decodes one well-formed sequence at `i`. Returns its length, or 0 when the
// bytes there are not well-formed; `valid_prefix` then receives how many bytes
// belong to the maximal ill-formed subpart (at least 1).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& valid_prefix) {
  // The cast matters because plain char may be signed, and a byte such as 0xE2 would then compare
  // as negative in the range tests below.
  const auto b0 = static_cast<unsigned char>(s[i]);
  valid_prefix = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  // These bounds apply to the second byte only; later bytes take the full 0x80 to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so they fall through to the final branch,
  // as do stray continuation bytes and F5 to FF. There valid_prefix stays 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // After E0 a second byte below A0 would encode a value under U+0800, which is overlong; after
    // ED one above 9F would encode a surrogate, U+D800 to U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // After F0 a second byte below 90 is overlong, and after F4 one above 8F would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Input that ends mid-sequence counts as ill-formed; valid_prefix already covers the bytes
    // accepted so far, so a final E2 82 gives 2.
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    cp = (cp << 6) | (b & 0x3F);
    valid_prefix = k + 1;
  }
  return len;
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    std::size_t prefix = 0;
    const std::size_t n = decode_one(bytes, i, cp, prefix);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    std::size_t prefix = 0;
    const std::size_t n = decode_one(bytes, i, cp, prefix);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The prefix is at least 1, so the loop moves on. For E2 82 41 it is 2: one U+FFFD, then the
      // letter A.
      i += prefix;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: decode forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t prefix = 0;
    const std::size_t n = decode_one(text, begin, cp, prefix);
    if (n == 0 || !is_unicode_whitespace(cp)) break;
    begin += n;
  }
  // Trailing: step back to each sequence's lead byte.
  std::size_t end = text.size();
  while (end > begin) {
    // For a final E3 80 80 (U+3000) start walks back from 2 to 0, and the decoded length 3 equals
    // end minus start.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    std::size_t prefix = 0;
    const std::size_t n = decode_one(text, start, cp, prefix);
    if (n != end - start || !is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

std::optional<std::uint8_t> parse_u8_decimal(std::string_view text) {
  if (text.empty() || leading_digits(text) != text.size()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 2559 or less, so a very long text cannot overflow
    // it. "256" reaches 25, then 256, and is refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace device_api
