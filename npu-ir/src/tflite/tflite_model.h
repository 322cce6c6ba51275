// A TFLite model accepted from a byte string: the checked flatbuffer (file
// identifier "TFL3", exactly one subgraph, every index in range) kept as
// immutable bytes, with a description of its subgraph read once on load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"

namespace npu_utils {
class Formatter;
}

namespace npu_ir::tflite {

// Not a TFLite flatbuffer: too large, wrong identifier, or offsets that leave
// the buffer.
inline constexpr std::string_view kLoadFailed = "failed to load tflite model from buffer";
// Zero, two or more subgraphs.
inline constexpr std::string_view kMultiSubgraphs = "multi subgraphs are not supported";
// A well-formed flatbuffer whose indices point past the tensors, operator
// codes or buffers it holds: no interpreter can be built from it.
inline constexpr std::string_view kBuildFailed = "failed to build";
// A subgraph input or output that names no tensor (the optional index -1).
inline constexpr std::string_view kTensorNotFound = "tensor not found";

// Marks an optional operator operand that is left out.
inline constexpr std::int32_t kOptionalTensor = -1;

struct TensorInfo {
  std::string name;
  std::vector<std::int32_t> shape;
  // The file's element type code; `tensor_type_name` names the known ones.
  std::int8_t type = 0;
  // Index into the model's buffers; 0 is the empty buffer.
  std::uint32_t buffer = 0;

  friend bool operator==(const TensorInfo&, const TensorInfo&) = default;
};

struct OperatorCodeInfo {
  // The larger of the file's two code fields (the older one holds only the
  // first 127 codes).
  std::int32_t builtin_code = 0;
  std::string custom_code;
  std::int32_t version = 1;

  friend bool operator==(const OperatorCodeInfo&, const OperatorCodeInfo&) = default;
};

struct OperatorInfo {
  std::uint32_t opcode_index = 0;
  std::vector<std::int32_t> inputs;
  std::vector<std::int32_t> outputs;

  friend bool operator==(const OperatorInfo&, const OperatorInfo&) = default;
};

struct SubgraphInfo {
  std::string name;
  std::vector<TensorInfo> tensors;
  std::vector<std::int32_t> inputs;
  std::vector<std::int32_t> outputs;
  std::vector<OperatorInfo> operators;

  friend bool operator==(const SubgraphInfo&, const SubgraphInfo&) = default;
};

// "FLOAT32", "INT8", ...; empty for a code the reader does not know.
std::string_view tensor_type_name(std::int8_t type);

// An accepted model. Copies share the immutable bytes and description, so a
// program form holding a model copies cheaply; equality compares the bytes.
// A default model holds no bytes and an empty subgraph.
class TfliteModel {
 public:
  TfliteModel();
  // Moves copy the shared handle, so a moved-from model still reads as the
  // model it was instead of holding nothing.
  TfliteModel(const TfliteModel&) = default;
  TfliteModel& operator=(const TfliteModel&) = default;

  // Accepts the whole byte string as a model or says why not, with the
  // texts above. The bytes are copied; the caller's buffer may go.
  [[nodiscard]] static npu_utils::Result<TfliteModel> load(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const;
  // The schema version the file declares.
  std::uint32_t version() const;
  const std::string& description() const;
  std::span<const OperatorCodeInfo> operator_codes() const;
  // Byte sizes of the data each buffer carries in the file, by buffer index.
  std::span<const std::size_t> buffer_sizes() const;
  const SubgraphInfo& subgraph() const;

  // The tensor at a subgraph-level index, if it names one.
  const TensorInfo* tensor(std::int32_t index) const;
  // Names of the subgraph's input and output tensors, in order; an index
  // that names no tensor fails with "tensor not found".
  [[nodiscard]] npu_utils::Result<std::vector<std::string>> input_names() const;
  [[nodiscard]] npu_utils::Result<std::vector<std::string>> output_names() const;

  friend bool operator==(const TfliteModel& a, const TfliteModel& b);

 private:
  struct Contents;
  explicit TfliteModel(std::shared_ptr<const Contents> contents);
  std::shared_ptr<const Contents> contents_;
};

// TfliteModel { version: 3, description: "...", bytes: 1234, tensors: 5, operators: 2 }
void debug_fmt(npu_utils::Formatter& f, const TfliteModel& model);

}  // namespace npu_ir::tflite
