// Warnings of the configuration loader. They go to standard error until the
// runtime's logging takes them over.
#pragma once

#include <string_view>

namespace npu_config {

void warn(std::string_view message);

}  // namespace npu_config
