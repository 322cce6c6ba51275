// Test helpers around the stand-in compiler: settings that find it and set
// its fault modes, a small ONNX model, and checks for leftover children and
// descriptors.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-compiler/src/bridge/child_process.h"

namespace oskavel_compiler::testing {

// The stand-in places each model as one sub-model here (the programs these
// tests take apart); `environment` comes after, so a test may choose another
// placement.
inline BridgeProcessSettings standin_settings(
    std::vector<std::pair<std::string, std::string>> environment = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  BridgeProcessSettings s;
  s.search_path = OSKAVEL_STANDIN_COMPILER_DIR;
  s.environment = {{"OSKAVEL_SIM_PLACEMENT", "submodel"}};
  s.environment.insert(s.environment.end(), environment.begin(), environment.end());
  s.version_timeout = timeout;
  s.compile_timeout = timeout;
  return s;
}

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// True when this process has no child left, exited or running.
inline bool no_children() {
  int status;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// A one-node ONNX model (Relu over a float tensor of `size` elements, or
// `inputs` such nodes side by side) written with the protobuf wire rules.
std::vector<std::uint8_t> relu_model(std::string graph_name, int inputs = 1,
                                     std::uint64_t size = 4);

// `relu_model` compiled by the stand-in compiler; a failure throws.
CompiledModel compile_relu(int inputs, std::uint64_t size);

}  // namespace oskavel_compiler::testing
