// Writes a configuration warning to standard error.
#include "npu-config/src/warning.h"

#include <cstdio>

#include <fmt/format.h>

namespace npu_config {

void warn(std::string_view message) {
  fmt::print(stderr, "WARN npu_config: {}\n", message);
}

}  // namespace npu_config
