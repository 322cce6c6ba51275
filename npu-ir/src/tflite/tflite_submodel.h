// Reading a TFLite sub-model for the host: the accepted model, an
// interpreter built for it (behind a small interface; the interpreter
// itself comes with the operator executor), and the model's subgraph with
// every tensor shape replaced by the dimensions the interpreter resolved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir/src/tflite/tflite_model.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tflite {

// What reading needs of an interpreter whose tensors are allocated.
class Interpreter {
 public:
  virtual ~Interpreter() = default;
  // The dimensions the interpreter holds for subgraph tensor `index`, or
  // nothing when it has no information on that tensor.
  virtual std::optional<std::vector<std::int64_t>> tensor_dims(std::int32_t index) const = 0;
};

inline constexpr std::string_view kBuilderFailed = "failed to create InterpreterBuilder";
inline constexpr std::string_view kInterpreterFailed = "failed to create interpreter";
inline constexpr std::string_view kAllocateFailed = "failed to allocate tensors";

// Builds an interpreter for an accepted model with the built-in operator
// resolver and allocates its tensors; fails with "failed to create
// InterpreterBuilder", "failed to build", "failed to create interpreter" or
// "failed to allocate tensors".
class InterpreterBuilder {
 public:
  virtual ~InterpreterBuilder() = default;
  [[nodiscard]] virtual npu_utils::Result<std::unique_ptr<Interpreter>> build(
      const TfliteModel& model) const = 0;
};

struct SubModel {
  std::unique_ptr<Interpreter> interpreter;
  TfliteModel model;
  // The model's subgraph with the interpreter's tensor shapes.
  SubgraphInfo subgraph;
};

// Reads a sub-model: "failed to load tflite model from buffer" and "multi
// subgraphs are not supported" before any interpreter is built, then the
// builder's failures, then "no tensor info exists for tensor#N" and the
// integer-conversion error for a dimension beyond 32 bits. Each tensor
// whose shape changes is logged at INFO ("shape([..]) of tensor#N is
// adjusted to [..]", target "npu_ir::tflite").
[[nodiscard]] npu_utils::Result<SubModel> load_model(std::span<const std::uint8_t> bytes,
                                                     const InterpreterBuilder& builder);

// Replaces the shape of subgraph tensor `index` (which must exist).
void replace_tensor_shape(SubgraphInfo& subgraph, std::size_t index,
                          std::vector<std::int32_t> dims);

}  // namespace npu_ir::tflite
