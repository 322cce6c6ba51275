// UTF-8 validity of texts that come from outside (files, environment).
#pragma once

#include <string_view>

namespace npu_config {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace npu_config
