// A model as the user hands it over (a file path or bytes) and as it goes
// to the compiler: its bytes in one shared buffer, its size, its path and
// the format told by the path's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"

namespace oskavel_compiler {

class ModelSource {
 public:
  static ModelSource from_path(std::filesystem::path path);
  // Adopts the byte list into a shared buffer without copying it.
  static ModelSource from_bytes(std::vector<std::uint8_t> bytes);

  const std::filesystem::path* path() const { return std::get_if<std::filesystem::path>(&v_); }
  const npu_ir_common::Buffer* bytes() const { return std::get_if<npu_ir_common::Buffer>(&v_); }
  // The path as text when this is a path source whose path is UTF-8.
  std::optional<std::string> path_str() const;

 private:
  explicit ModelSource(std::variant<std::filesystem::path, npu_ir_common::Buffer> v)
      : v_(std::move(v)) {}
  std::variant<std::filesystem::path, npu_ir_common::Buffer> v_;
};

enum class ModelFormat : std::uint8_t { Onnx = 0, Tflite = 1, Dfg = 2, Unknown = 3 };

// "onnx", "tflite" and "dfg" as the exact extension of the file name; anything else is Unknown.
ModelFormat format_of_path(const std::optional<std::filesystem::path>& path);

class LoadedModel {
 public:
  LoadedModel(std::uint64_t size, npu_ir_common::Buffer bytes,
              std::optional<std::filesystem::path> path);

  std::uint64_t size() const { return size_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  std::optional<std::string> path_str() const;
  std::span<const std::uint8_t> bytes() const;
  const npu_ir_common::Buffer& buffer() const { return bytes_; }
  ModelFormat format() const { return format_; }

 private:
  std::uint64_t size_;
  std::optional<std::filesystem::path> path_;
  npu_ir_common::Buffer bytes_;
  ModelFormat format_;
};

}  // namespace oskavel_compiler
