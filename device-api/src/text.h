// Text helpers of the device layer: UTF-8 checking and lossy conversion of
// names and values that come from the file system or the environment, Unicode
// white-space trimming of attribute values, and the 8-bit decimal numbers of
// device names and selection texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace device_api {

// True when `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// `text` without leading and trailing Unicode white space. `text` must be
// valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// A whole text of one or more ASCII digits whose value lies in 0..255
// (leading zeros allowed); nothing otherwise.
[[nodiscard]] std::optional<std::uint8_t> parse_u8_decimal(std::string_view text);

// Length of the run of ASCII digits at the start of `text`.
[[nodiscard]] std::size_t leading_digits(std::string_view text);

}  // namespace device_api
