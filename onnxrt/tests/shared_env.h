// Test helper: one ONNX Runtime environment (two threads, no telemetry
// events) for every test of the binary, made on first use.
#pragma once

#include <memory>
#include <stdexcept>

#include "onnxrt/src/session.h"

namespace onnxrt::testing {

inline std::shared_ptr<OrtSharedEnv> env() {
  static auto shared = [] {
    auto e = OrtSharedEnv::create(2, "");
    if (!e) throw std::runtime_error(e.error().to_string());
    (*e)->disable_telemetry_events();
    return *e;
  }();
  return shared;
}

}  // namespace onnxrt::testing
