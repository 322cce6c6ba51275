// Input and output names of ONNX, TFLite, Dfg and unknown models.
#include "oskavel-compiler/src/model/model_reader.h"

#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "npu-ir/src/onnx/onnx_records.h"
#include "npu-ir/src/tflite/tflite_model.h"

namespace oskavel_compiler {

namespace {

using Kind = ModelReadError::Kind;

// Collects the input and output names of a program's models into two flat lists, in model order.
// `parse_model` looks up the expected counts for each model, sends it to the reader for its
// format, appends the result and finally compares the totals with the compiled program's. The
// formats treat the counts differently: ONNX must match them exactly, TFLite is cut down to them,
// and Dfg or unknown models get that many unnamed entries. The first failure ends the whole parse.
std::unexpected<ModelReadError> failure(Kind kind, std::string message) {
  return std::unexpected(ModelReadError{kind, std::move(message)});
}

struct Counts {
  std::uint64_t inputs;
  std::uint64_t outputs;
};

// The counts are checked only after decoding, so a broken model or one without a graph is reported
// as such even when its counts are missing.
std::expected<ModelNames, ModelReadError> onnx_names(const LoadedModel& model,
                                                     std::optional<Counts> counts) {
  // Tensor bytes stay in the model's buffer while the records live here.
  auto decoded = npu_ir::onnx_pb::decode_model_proto(
      model.bytes(), npu_ir::onnx_pb::ModelDecodeOptions{.borrow_bytes = true});
  if (!decoded) return failure(Kind::Onnx, "fail to decode ONNX model from a buffer");
  if (!decoded->graph) return failure(Kind::Onnx, "the model does not contain a graph");
  const npu_ir::onnx_pb::GraphProto& graph = *decoded->graph;
  // ONNX allows a weight to be listed among the graph inputs as well; those must not count as
  // inputs of the model. The set holds views of names it does not own, so it must not outlive the
  // decoded graph.
  std::unordered_set<std::string_view> weights;
  for (const auto& t : graph.initializer) weights.insert(t.name);
  ModelNames names;
  // With inputs "x" and "w" and an initializer "w", only "x" is kept.
  for (const auto& v : graph.input) {
    if (!weights.contains(v.name)) names.inputs.emplace_back(v.name);
  }
  for (const auto& v : graph.output) names.outputs.emplace_back(v.name);
  if (!counts) return failure(Kind::Onnx, "the number of input/output in ONNX is mismatched");
  // Inputs and outputs are compared separately, so one input too many cannot make up for a missing
  // output.
  if (names.inputs.size() != counts->inputs || names.outputs.size() != counts->outputs) {
    return failure(
        Kind::Onnx,
        fmt::format("the ONNX model has {} input(s) and {} output(s) but was compiled "
                    "with {} and {}",
                    names.inputs.size(), names.outputs.size(), counts->inputs, counts->outputs));
  }
  return names;
}

std::expected<std::vector<std::optional<std::string>>, ModelReadError> tflite_list(
    const npu_utils::Result<std::vector<std::string>>& names, std::uint64_t keep) {
  if (!names) return failure(Kind::Tflite, names.error().to_string());
  std::vector<std::optional<std::string>> out;
  for (const std::string& n : *names) {
    // `keep` is an upper limit, not a required length: of three names with `keep` 2 the first two
    // stay, and with 0 none do. A shorter list passes here and can only show up in the totals of
    // `parse_model`.
    if (out.size() == keep) break;
    out.emplace_back(n);
  }
  return out;
}

// The names an interpreter would report: the subgraph's input and output
// tensors, read without building one.
std::expected<ModelNames, ModelReadError> tflite_names(const LoadedModel& model,
                                                       std::optional<Counts> counts) {
  auto loaded = npu_ir::tflite::TfliteModel::load(model.bytes());
  if (!loaded) return failure(Kind::Tflite, "fail to parse TFLite from buffer");
  const auto inputs = loaded->input_names();
  const auto outputs = loaded->output_names();
  // Both name lists are checked before the counts, so an error from reading names takes precedence
  // over missing counts.
  if (!inputs) return failure(Kind::Tflite, inputs.error().to_string());
  if (!outputs) return failure(Kind::Tflite, outputs.error().to_string());
  if (!counts) return failure(Kind::Tflite, "the number of input/output in TfLite is mismatched");
  ModelNames names;
  names.inputs = TRY(tflite_list(inputs, counts->inputs));
  names.outputs = TRY(tflite_list(outputs, counts->outputs));
  return names;
}

}  // namespace

std::expected<ModelNames, ModelReadError> parse_model(
    std::span<const LoadedModel> models, std::uint64_t n_inputs, std::uint64_t n_outputs,
    std::span<const std::uint64_t> input_counts, std::span<const std::uint64_t> output_counts) {
  ModelNames all;
  for (std::size_t i = 0; i < models.size(); ++i) {
    std::optional<Counts> counts;
    // Both lists must reach this model. If either is too short, the counts stay empty and the
    // model fails whatever its format, with the error kind chosen by the branch that handles it.
    if (i < input_counts.size() && i < output_counts.size()) {
      counts = Counts{input_counts[i], output_counts[i]};
    }
    ModelNames names;
    switch (models[i].format()) {
      case ModelFormat::Onnx:
        names = TRY(onnx_names(models[i], counts));
        break;
      case ModelFormat::Tflite:
        names = TRY(tflite_names(models[i], counts));
        break;
      case ModelFormat::Dfg:
      case ModelFormat::Unknown:
        if (!counts) return failure(Kind::MissingCount, "");
        // These formats are not opened for names. Resizing fills the lists with empty optionals,
        // so the tensors are unnamed but still hold their positions and the names of later models
        // do not shift.
        names.inputs.resize(counts->inputs);
        names.outputs.resize(counts->outputs);
        break;
    }
    // If model 0 has two inputs and model 1 has one, model 1's input lands at position 2 of the
    // combined list.
    for (auto& n : names.inputs) all.inputs.push_back(std::move(n));
    for (auto& n : names.outputs) all.outputs.push_back(std::move(n));
  }
  // Catches what the readers let through, such as a TFLite model with one name where two were
  // counted, and per-model counts that do not add up to the program's totals. No models together
  // with totals of 0 passes and gives empty lists.
  if (all.inputs.size() != n_inputs || all.outputs.size() != n_outputs) {
    // The last model's format names the error; without models there is no
    // format, and the totals can only be wrong when the program has tensors.
    const Kind kind = models.empty()                                  ? Kind::MissingCount
                      : models.back().format() == ModelFormat::Onnx   ? Kind::Onnx
                      : models.back().format() == ModelFormat::Tflite ? Kind::Tflite
                                                                      : Kind::MissingCount;
    return failure(kind, fmt::format("the models have {} input(s) and {} output(s) but the "
                                     "compiled program has {} and {}",
                                     all.inputs.size(), all.outputs.size(), n_inputs, n_outputs));
  }
  return all;
}

}  // namespace oskavel_compiler
