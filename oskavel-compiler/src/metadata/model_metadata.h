// What is known about one model of a compiled program: its source, a
// descriptor for every tensor, its inputs and outputs in order and by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "oskavel-compiler/src/metadata/tensor_desc.h"

namespace oskavel_compiler {

// Read by `create` only (compiled_program.h): the metadata's holders, the
// sessions among them, need none of the program's IR.
struct CompiledProgram;

struct ModelMetadata {
  std::uint64_t source_size = 0;
  std::optional<std::filesystem::path> source_path;
  std::unordered_map<std::uint64_t, TensorDesc> tensors;
  // Name to (tensor index, position among the model's inputs / outputs).
  std::unordered_map<std::string, std::pair<std::uint64_t, std::size_t>> inputs_by_name;
  std::unordered_map<std::string, std::pair<std::uint64_t, std::size_t>> outputs_by_name;
  // The model's input and output tensor indices, in order.
  std::vector<std::uint64_t> input_ids;
  std::vector<std::uint64_t> output_ids;

  // The metadata of model `i` of a program. When the program carries no
  // names for the model's inputs or outputs (the models could not be read),
  // they are all unnamed.
  static ModelMetadata create(const CompiledProgram& program, std::size_t i);

  // The descriptors of the inputs / outputs in order; an index without a
  // descriptor stops with "no entry found for key".
  std::vector<const TensorDesc*> inputs() const;
  std::vector<const TensorDesc*> outputs() const;
};

}  // namespace oskavel_compiler
