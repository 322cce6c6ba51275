// The stop text of a failed equality check in this component's checks:
// both sides shown in backticks, optionally followed by ": " and a message.
#pragma once

#include <string_view>

namespace npu_config {

[[noreturn]] void equality_stop(std::string_view left, std::string_view right,
                                std::string_view message = {});

}  // namespace npu_config
