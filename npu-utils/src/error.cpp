#include "npu-utils/src/error.h"

namespace npu_utils {

std::string Error::chain_string() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += '\n';
  }
  out += msg_;
  for (const Error* cause = source_.get(); cause != nullptr; cause = cause->source()) {
    out += "\n\nCaused by:\n    ";
    out += cause->to_string();
  }
  return out;
}

}  // namespace npu_utils
