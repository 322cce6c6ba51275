// Test models: a plain description of a TFLite model written out with the
// flatbuffer builder of our schema, so each test states only what it changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "npu-ir/src/tflite/tflite_model.h"

namespace npu_ir::tflite::testing {

struct OperatorCodeSpec {
  std::int8_t deprecated_builtin_code = 0;
  std::int32_t builtin_code = 0;
  std::string custom_code;
  std::int32_t version = 1;
};

struct ModelSpec {
  std::uint32_t version = 3;
  // Written first, so that it ends the file; with a length of 3 (mod 4) no
  // padding follows its terminating zero.
  std::optional<std::string> description;
  std::vector<OperatorCodeSpec> operator_codes;
  // Absent: the model has no subgraph field at all.
  std::optional<std::vector<SubgraphInfo>> subgraphs;
  std::optional<std::vector<std::vector<std::uint8_t>>> buffers;
  // nullptr: finished without a file identifier.
  const char* identifier = "TFL3";
};

std::vector<std::uint8_t> build(const ModelSpec& spec);

// Description "cnn", one subgraph "main": x[1, 4] f32 and w[4] i8 (4 bytes of data in buffer 2)
// feed operator 0 (code ADD) that writes y[1, 4] f32; a custom operator code
// "Frob" sits beside it.
ModelSpec sample_spec();

}  // namespace npu_ir::tflite::testing
