/*
 * Builds an ONNX Runtime session from the bytes only to see whether it loads, then drops it
 * without running it; a failed option or load comes back as the refusal.
 */
#include "platform-sim/compiler/bridge/sub_model_check.h"

#include <span>

#include "onnxrt/src/session.h"

namespace platform_sim::bridge {

std::optional<std::string> onnx_runtime_refusal(const std::vector<std::uint8_t>& bytes,
                                                std::optional<std::string>& unchecked) {
  // Errors only: the refusal itself is the message wanted.
  static const auto env = onnxrt::OrtSharedEnv::create(3, "oskavel-compiler-bridge");
  // The static result is made once per process, so a failure here repeats on later calls.
  if (!env) {
    unchecked = env.error().to_string();
    return std::nullopt;
  }
  auto options = onnxrt::OrtSessionOptions::create();
  if (auto set = options.set_intra_op_threads(1); !set) return set.error().to_string();
  auto session = onnxrt::OrtSession::from_bytes(*env, std::as_bytes(std::span(bytes)), options);
  if (!session) return session.error().to_string();
  return std::nullopt;
}

}  // namespace platform_sim::bridge
