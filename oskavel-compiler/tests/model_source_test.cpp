// Model sources, loaded models and the format told by the file name.
#include <gtest/gtest.h>

#include "oskavel-compiler/src/model/model_source.h"

namespace oskavel_compiler {
namespace {

// Checks how a path becomes a model format and how model bytes travel from their source to a
// loaded model. A source holds either a path or bytes, and the loaded model takes its format and
// path text from the optional path given beside the bytes.
TEST(ModelFormat, FromTheExtension) {
  const std::pair<const char*, ModelFormat> cases[] = {
      {"model.onnx", ModelFormat::Onnx},        {"dir/model.tflite", ModelFormat::Tflite},
      {"graph.dfg", ModelFormat::Dfg},          {"MODEL.ONNX", ModelFormat::Unknown},
      {"model", ModelFormat::Unknown},          {"model.onnx.bak", ModelFormat::Unknown},
      {".onnx", ModelFormat::Unknown},          {"model.", ModelFormat::Unknown},
      {"dir.onnx/model", ModelFormat::Unknown}, {"model.\xff", ModelFormat::Unknown},
  };
  // The case of the extension matters and the last dot of the file name decides, so
  // "model.onnx.bak" is Unknown. A leading dot starts a name, not an extension, and a dot in a
  // directory does not count.
  for (const auto& [path, format] : cases) {
    EXPECT_EQ(format_of_path(std::filesystem::path(path)), format) << path;
  }
  EXPECT_EQ(format_of_path(std::nullopt), ModelFormat::Unknown);
}

TEST(ModelSource, PathText) {
  EXPECT_EQ(ModelSource::from_path("a/model.onnx").path_str(), "a/model.onnx");
  // The byte 0xff is never valid UTF-8, so such a path has no text form.
  EXPECT_EQ(ModelSource::from_path("bad\xff").path_str(), std::nullopt);
  EXPECT_EQ(ModelSource::from_bytes({1, 2}).path_str(), std::nullopt);
}

TEST(ModelSource, BytesAreAdoptedWithoutACopy) {
  std::vector<std::uint8_t> bytes = {1, 2, 3};
  // Taken before the move, so that equal addresses later show the same storage was handed on.
  const std::uint8_t* data = bytes.data();
  const ModelSource source = ModelSource::from_bytes(std::move(bytes));
  ASSERT_NE(source.bytes(), nullptr);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(source.bytes()->as_slice().data()), data);
  const LoadedModel loaded(3, *source.bytes(), std::nullopt);
  EXPECT_EQ(loaded.bytes().data(), data);
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.format(), ModelFormat::Unknown);
  EXPECT_EQ(loaded.path_str(), std::nullopt);
  const LoadedModel named(3, *source.bytes(), std::filesystem::path("m.tflite"));
  EXPECT_EQ(named.format(), ModelFormat::Tflite);
  EXPECT_EQ(named.path_str(), "m.tflite");
}

}  // namespace
}  // namespace oskavel_compiler
