// Model sources, loaded models and format detection.
#include "oskavel-compiler/src/model/model_source.h"

#include "npu-utils/src/utf8.h"

namespace oskavel_compiler {

namespace {

// Holds a model as a path or a shared byte buffer and tells its format from the path alone,
// without looking at the bytes. Both path_str methods go through utf8_text, so a path that is not
// UTF-8 gives no text instead of altered text. The LoadedModel constructor runs format_of_path
// once and keeps the answer, so a model without a path stays Unknown.
std::optional<std::string> utf8_text(const std::filesystem::path& p) {
  const std::string& native = p.native();
  if (!npu_utils::is_valid_utf8(native)) return std::nullopt;
  return native;
}

}  // namespace

ModelSource ModelSource::from_path(std::filesystem::path path) {
  return ModelSource(std::move(path));
}

ModelSource ModelSource::from_bytes(std::vector<std::uint8_t> bytes) {
  return ModelSource(npu_ir_common::Buffer::from_vec(std::move(bytes)));
}

std::optional<std::string> ModelSource::path_str() const {
  const std::filesystem::path* p = path();
  return p == nullptr ? std::nullopt : utf8_text(*p);
}

ModelFormat format_of_path(const std::optional<std::filesystem::path>& path) {
  if (!path) return ModelFormat::Unknown;
  // The text after the last "." of the final component, when there is one.
  const std::string name = path->filename().native();
  const std::size_t dot = name.rfind('.');
  // A leading dot is not an extension: ".onnx" is Unknown, while "a.b.onnx" gives "onnx".
  if (dot == std::string::npos || dot == 0) return ModelFormat::Unknown;
  const std::string ext = name.substr(dot + 1);
  if (!npu_utils::is_valid_utf8(ext)) return ModelFormat::Unknown;
  if (ext == "onnx") return ModelFormat::Onnx;
  if (ext == "tflite") return ModelFormat::Tflite;
  if (ext == "dfg") return ModelFormat::Dfg;
  return ModelFormat::Unknown;
}

// format_ is computed from path_ after the argument has been moved into it, so path_ must stay
// declared before format_ in the class.
LoadedModel::LoadedModel(std::uint64_t size, npu_ir_common::Buffer bytes,
                         std::optional<std::filesystem::path> path)
    : size_(size),
      path_(std::move(path)),
      bytes_(std::move(bytes)),
      format_(format_of_path(path_)) {}

std::optional<std::string> LoadedModel::path_str() const {
  return path_ ? utf8_text(*path_) : std::nullopt;
}

std::span<const std::uint8_t> LoadedModel::bytes() const {
  const auto s = bytes_.as_slice();
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace oskavel_compiler
