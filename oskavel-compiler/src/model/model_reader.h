// Reading the names of the models' inputs and outputs from the model files,
// to name the compiled program's inputs and outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oskavel-compiler/src/model/model_source.h"

namespace oskavel_compiler {

// Why reading failed: the format whose reading failed and the text, or a
// missing count (no text).
struct ModelReadError {
  enum class Kind : std::uint8_t { Onnx, Tflite, MissingCount };
  Kind kind;
  std::string message;
  friend bool operator==(const ModelReadError&, const ModelReadError&) = default;
};

// One optional name per program input and output, all models in order.
struct ModelNames {
  std::vector<std::optional<std::string>> inputs;
  std::vector<std::optional<std::string>> outputs;
};

// Names of ONNX graph inputs (weights left out) and outputs, of TFLite
// subgraph inputs and outputs (cut to the model's counts), and absent names
// for Dfg and unknown models. Counts that disagree with a model's names, or
// totals that disagree with the program's, are errors of the model's format.
[[nodiscard]] std::expected<ModelNames, ModelReadError> parse_model(
    std::span<const LoadedModel> models, std::uint64_t n_inputs, std::uint64_t n_outputs,
    std::span<const std::uint64_t> input_counts, std::span<const std::uint64_t> output_counts);

}  // namespace oskavel_compiler
