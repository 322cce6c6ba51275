// Where the compiler runs the ONNX library's shape inference. The library
// (Debian's 1.12) reads sizes its checks do not cover for some operators of
// earlier sets (an old Gemm takes its second input as rank 2 whatever its
// rank): a read past a shape that can end the process. The compiler runs
// each compile in a child of its own, so there a crash is a refusal; a
// process that reads many models in itself (the fuzz target) runs the
// library in a helper process instead, restarted after a crash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

namespace platform_sim::bridge {

// From now on this process's inferences run in a helper process (started
// at the first, and again after one ended by a crash).
void infer_shapes_in_helper();

// How many helpers ended by exiting with a status other than 0 (not by a
// signal): a sanitizer's report in the helper, where the compiler's own
// inference code runs too, ends it so. For the fuzz target.
std::size_t helpers_failed_by_status();

// Infers the sizes of `m`'s main graph with the compiler's operator
// definitions (inference_schemas()): its value descriptions and outputs.
// Nothing when it succeeded; else the library's message, or how the helper
// ended ("the ONNX library's shape inference ended by signal 11
// (SIGSEGV)"), and then `m` is as it was.
std::optional<std::string> infer_shapes(onnx::ModelProto& m,
                                        const onnx::ShapeInferenceOptions& options);

}  // namespace platform_sim::bridge
