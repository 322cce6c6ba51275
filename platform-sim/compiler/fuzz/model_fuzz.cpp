// libFuzzer target: model bytes through the stand-in compiler in process,
// as a compile takes them: reading (ONNX or TFLite), validation, constant
// folding and shape inference, then native placement into a program and the
// program's bytes. Any input must give a program or a refusal: a crash, a
// sanitizer's report or a broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include <onnx/onnx_pb.h>

#include "npu-config/src/presets.h"
#include "platform-sim/compiler/src/contained_inference.h"
#include "platform-sim/compiler/src/model_reading.h"
#include "platform-sim/compiler/src/placement.h"
#include "platform-sim/compiler/src/program_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The ONNX library's own faults (Debian's 1.12 reads past the shapes of
  // some inputs of operators of earlier sets) end a helper, not this
  // process: what is fuzzed is the compiler's code around it.
  static const bool in_helper = (platform_sim::bridge::infer_shapes_in_helper(), true);
  (void)in_helper;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  onnx::ModelProto inferred;
  const std::size_t failed = platform_sim::bridge::helpers_failed_by_status();
  auto model = platform_sim::bridge::read_model(bytes, 0, &inferred);
  // The compiler's own inference code (the sizes of STFT, Einsum, OneHot,
  // MaxUnpool, the later forms) runs in the helper too: a sanitizer's
  // report there ends it with a status (a fault of the library's ends it by
  // a signal), which is a finding.
  if (platform_sim::bridge::helpers_failed_by_status() != failed) __builtin_trap();
  if (!model) return 0;
  platform_sim::ProgramBuilder builder(npu_config::tamrel_preset());
  builder.with_npu_step();
  if (model->kind == platform_sim::ExternalModel::Kind::OnnxRuntime)
    (void)platform_sim::bridge::add_placed_model(builder, *model, inferred);
  else
    builder.add_external_model(*model);
  (void)builder.to_bytes();
  return 0;
}
