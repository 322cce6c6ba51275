// The compile's check of each sub-model it cuts from a model: ONNX Runtime
// loads it as the runtime will, or says why not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform_sim::bridge {

// Nothing when an ONNX Runtime session is made of `bytes` with the
// runtime's options; else ONNX Runtime's message. When ONNX Runtime cannot
// be loaded in this process at all, nothing, and `unchecked` says why (the
// runtime reports the same when it runs the program).
std::optional<std::string> onnx_runtime_refusal(const std::vector<std::uint8_t>& bytes,
                                                std::optional<std::string>& unchecked);

}  // namespace platform_sim::bridge
