// Test helper: ONNX Runtime's telemetry uploads switched off for the test
// program. Disabling the environment's telemetry events leaves the uploader
// on: from about 9 s after the first environment, and again every few
// seconds, it starts a thread that looks up and calls its collector, with
// two address lookup threads of its own (named as the process, ended within
// milliseconds), beside the dispatcher thread the environment starts. A
// test that tells the threads a session starts would count them whenever
// an upload falls within it (a long test on a loaded machine). The library
// reads ORT_DISABLE_TELEMETRY when it makes an environment; it is set here
// before main, while the program runs one thread (a caller's value stays).
#pragma once

#include <cstdlib>

namespace onnxrt::testing {
namespace {

[[maybe_unused]] const bool telemetry_off = (::setenv("ORT_DISABLE_TELEMETRY", "1", 0), true);

}  // namespace
}  // namespace onnxrt::testing
