// The compile entry against the stand-in compiler: version rule, compiled
// models for one and two models and a bytes source, and the compiler output
// the assembly cannot represent.
#include "oskavel-compiler/src/api/compile.h"

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/tests/tflite/model_builder.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-telemetry/src/capture.h"
#include "platform-sim/compiler/src/program_builder.h"

namespace oskavel_compiler {
namespace {

using testing::standin_settings;

// Runs the compile entry under the settings from standin_settings and checks the version rule, the
// compiled models and the errors. This helper copies the model bytes into the LoadedModel, so a
// test can still compare with its own vector afterwards. Tests that compile keep the result of
// override_with in a local named scope, which must live as long as the compile calls that need
// those settings. Log events are read from a ScopedCapture created just before the call under
// test.
LoadedModel loaded(const std::vector<std::uint8_t>& bytes,
                   std::optional<std::filesystem::path> path) {
  return LoadedModel(bytes.size(),
                     npu_ir_common::Buffer::copy_bytes(std::as_bytes(std::span(bytes))),
                     std::move(path));
}

TEST(CompilerVersion, RuleTable) {
  struct Case {
    const char* version;
    const char* revision;
    bool ok;
    bool warned;
  };
  // The accepted versions agree with the toolchain range ">=0.10.0-dev, <0.11.0": 0.10.0-rc1 fits
  // because "rc1" ranks above "dev" of the same release, while 0.10.1-rc1 is a pre-release of a
  // release the range does not tag. Among accepted rows the warning follows the revision, compared
  // exactly, so a capital letter or a trailing space is enough to cause it.
  const Case cases[] = {
      {"0.10.0", "f8f05c8ea", true, false},     {"0.10.7", "abc1234", true, true},
      {"0.10.0-rc1", "f8f05c8ea", true, false}, {"0.10.1-rc1", "f8f05c8ea", false, false},
      {"0.11.0", "abc1234", false, false},      {"0.10.0", "F8f05c8ea", true, true},
      {"0.10.0", "f8f05c8ea ", true, true},     {"ten", "f8f05c8ea", false, false},
  };
  for (const Case& c : cases) {
    const GetVersionResponse v{c.version, c.revision, "t"};
    // A row runs with warnings off and on; switching them off must silence the event without
    // changing whether the version is accepted.
    for (bool warn : {false, true}) {
      // A fresh capture in each turn keeps events of an earlier turn out of the count.
      oskavel_telemetry::ScopedCapture capture;
      auto got = check_compiler_version(v, current_required_versions(), warn);
      EXPECT_EQ(got.has_value(), c.ok) << c.version;
      const auto events = capture.events();
      EXPECT_EQ(events.size(), warn && c.warned ? 1u : 0u) << c.version << " " << c.revision;
      // EXPECT_EQ does not end the test, so the list is tested before its first event is read.
      if (!events.empty()) {
        EXPECT_EQ(events[0].target, "oskavel_compiler::api");
        EXPECT_EQ(events[0].message,
                  fmt::format("oskavel-compiler and the dependent IR may be not compatible: "
                              "({}#{} != 0.10.0#f8f05c8ea)",
                              c.version, c.revision));
      }
      if (!got) {
        EXPECT_EQ(got.error().to_string(),
                  fmt::format("Incompatible Compiler: 0.10.0#f8f05c8ea required, but {}#{} found.",
                              c.version, c.revision));
      }
    }
  }
}

TEST(Compile, OneModelTwoModelsAndBytes) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  const auto a = testing::relu_model("a", 2, 4);
  const auto b = testing::relu_model("b", 1, 6);
  const std::vector<LoadedModel> one = {loaded(a, "a.onnx")};
  auto single = compile(CompileParams{}, one);
  ASSERT_TRUE(single) << single.error().debug_string();
  // The offsets hold one entry more than there are models; neighbouring entries bound a model's
  // inputs. Here model 0 owns inputs 0 and 1.
  EXPECT_EQ(single->program.input_offsets, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(single->program.output_offsets, (std::vector<std::uint64_t>{0, 2}));
  ASSERT_EQ(single->model_metadata.size(), 1u);
  EXPECT_EQ(single->program.input_names, (std::vector<std::optional<std::string>>{"x0", "x1"}));

  // The second model has no path, so its format is Unknown, and it must still compile.
  const std::vector<LoadedModel> two = {loaded(a, "a.onnx"), loaded(b, std::nullopt)};
  auto pair = compile(CompileParams{}, two);
  ASSERT_TRUE(pair) << pair.error().debug_string();
  const CompiledProgram& p = pair->program;
  // {0, 2, 3} gives inputs 0 and 1 to the first model and input 2 to the second.
  EXPECT_EQ(p.input_offsets, (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(p.output_offsets, (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(p.inputs.size(), 3u);
  EXPECT_EQ(p.sources[0].path, std::filesystem::path("a.onnx"));
  EXPECT_EQ(p.sources[1].path, std::nullopt);
  EXPECT_EQ(p.sources[1].size, b.size());
  ASSERT_EQ(pair->model_metadata.size(), 2u);
  const auto second_inputs = pair->model_metadata[1].inputs();
  ASSERT_EQ(second_inputs.size(), 1u);
  // The shape is copied into a vector because a span has no equality operator.
  EXPECT_EQ(std::vector<std::uint64_t>(second_inputs[0]->shape().begin(),
                                       second_inputs[0]->shape().end()),
            (std::vector<std::uint64_t>{6}));
  // Six elements of four bytes. This is the size in the model's description, before the rounding
  // that the program's tensor sizes get below.
  EXPECT_EQ(second_inputs[0]->size(), 24u);
  // Every tensor (inputs, outputs, the two model constants, the inputs'
  // device copies) is described.
  EXPECT_EQ(p.tensors.size(), 2u + 2u + 1u + 1u + 1u + 1u + 3u);
  // Sizes are the tensors' sizes on the device: rounded up to the transfer
  // alignment of the process-wide chip configuration.
  const auto& config = npu_config::global_config();
  for (const auto& [index, tensor] : p.executable.low_level_ir.tensors) {
    // at throws when an index has no description, so a missing tensor fails the test instead of
    // being passed over.
    const std::uint64_t size = p.tensors.at(static_cast<TensorIndex>(index.value)).size;
    EXPECT_EQ(size, *tensor.dram_byte_size()) << index.value;
    EXPECT_EQ(size % config.size_dram_bulk, 0u) << index.value;
    EXPECT_GE(size, tensor.byte_size()) << index.value;
  }
}

// A dimension of zero must survive in the described shape, although the tensor holds no elements
// and its size and length are 0.
TEST(Compile, DescriptionsKeepDimensionsWithoutElements) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  auto spec = npu_ir::tflite::testing::sample_spec();
  (*spec.subgraphs)[0].tensors[0].shape = {0, 4};
  (*spec.subgraphs)[0].tensors[2].shape = {0, 4};
  const auto onnx = testing::relu_model("z", 1, 0);
  const auto tflite = npu_ir::tflite::testing::build(spec);
  // The shape {0, 4} has 0 * 4 = 0 elements but must not shrink to {0}; the ONNX case covers a
  // single dimension of zero.
  for (const auto& [bytes, path, shape] :
       {std::tuple(onnx, "z.onnx", std::vector<std::uint64_t>{0}),
        std::tuple(tflite, "z.tflite", std::vector<std::uint64_t>{0, 4})}) {
    const std::vector<LoadedModel> models = {loaded(bytes, path)};
    auto got = compile(CompileParams{}, models);
    ASSERT_TRUE(got) << path << ": " << got.error().debug_string();
    const ModelMetadata& m = got->model_metadata.at(0);
    for (const TensorDesc* d : {m.inputs().at(0), m.outputs().at(0)}) {
      EXPECT_EQ(std::vector<std::uint64_t>(d->shape().begin(), d->shape().end()), shape) << path;
      EXPECT_EQ(d->size(), 0u) << path;
      EXPECT_EQ(d->length(), 0u) << path;
    }
  }
}

TEST(Compile, OutputTheAssemblyCannotRepresent) {
  const auto model = testing::relu_model("g");
  const std::vector<LoadedModel> models = {loaded(model, "g.onnx")};
  // Both modes pass the version check and fail on the compiled output, so the error names the same
  // version as required and found. The longer text checked below is what tells the two cases
  // apart.
  for (const char* mode : {"bad-program", "not-executable"}) {
    // Set anew in each turn, so a fault mode applies to that turn's compile alone.
    auto scope = bridge_process_settings().override_with(
        standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", mode}}));
    oskavel_telemetry::ScopedCapture capture;
    auto got = compile(CompileParams{}, models);
    ASSERT_FALSE(got) << mode;
    EXPECT_EQ(
        got.error().debug_string(),
        "IncompatibleCompiler { required: \"0.10.0#f8f05c8ea\", found: \"0.10.0#f8f05c8ea\" }")
        << mode;
    // The text says what of the answer was wrong.
    const std::string text = got.error().to_string();
    EXPECT_TRUE(
        text.starts_with("Incompatible Compiler: 0.10.0#f8f05c8ea required, but "
                         "0.10.0#f8f05c8ea found. The compiled program "))
        << text;
    // mode is a C string, so it is compared through string_view; a plain == would compare
    // pointers.
    EXPECT_NE(text.find(mode == std::string_view("bad-program") ? "could not be decoded: "
                                                                : "is not an executable program"),
              std::string::npos)
        << text;
    // ASSERT ends the test here when nothing was logged, before the first event is read.
    ASSERT_FALSE(capture.events().empty());
    EXPECT_EQ(capture.events()[0].target, "oskavel_compiler::api");
  }

  // Counts that miss the program's lists, and a 64-bit index.
  platform_sim::ProgramBuilder builder(npu_config::tamrel_preset());
  // The added model has one input "x" and one output "y", so the matching counts are {1} and {1}.
  builder.add_external_model(
      {platform_sim::ExternalModel::Kind::OnnxRuntime, "m", {{"x", {4}}}, {{"y", {4}}}, {1, 2}});
  const auto& exe = builder.executable();
  EXPECT_TRUE(
      check_representable(exe, 1, std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{1}));
  // Two inputs are claimed where the program has one.
  EXPECT_FALSE(
      check_representable(exe, 1, std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{1}));
  // The input counts still add up to one, but two models are claimed and the output counts hold a
  // single entry.
  EXPECT_FALSE(
      check_representable(exe, 2, std::vector<std::uint64_t>{1, 0}, std::vector<std::uint64_t>{1}));
  // Copied because exe is a const reference to the builder's own executable.
  auto wide = exe;
  // 2^32 is the smallest value that does not fit in 32 bits; a plain narrowing cast would turn it
  // into 0 and hide the problem.
  wide.low_level_ir.inputs[0].value = std::uint64_t{1} << 32;
  EXPECT_FALSE(
      check_representable(wide, 1, std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{1}));
}

TEST(Compile, ConfigurationErrorsComeFirst) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  CompileParams params;
  // The byte 0xff cannot occur in UTF-8. The model list below is empty too, which shows that the
  // configuration error is the one reported.
  params.extra_config = std::vector<std::uint8_t>{0xff};
  auto got = compile(params, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().debug_string(), "NonUtf8InConfig");

  CompileParams p2;
  ASSERT_TRUE(p2.set_dot_graph_path("/tmp/a.dot"));
  // \xc3\xa9 is one two-byte UTF-8 character, so a path beyond ASCII is accepted and replaces the
  // earlier one.
  ASSERT_TRUE(p2.set_dot_graph_path("/tmp/\xc3\xa9.dot"));
  EXPECT_EQ(p2.settings.option_3, "/tmp/\xc3\xa9.dot");
  auto bad = p2.set_dot_graph_path("/tmp/\xff.dot");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "path is not encoded in UTF-8");
  // A refused path leaves the value of the last successful call in place.
  EXPECT_EQ(p2.settings.option_3, "/tmp/\xc3\xa9.dot");
  ASSERT_TRUE(p2.set_log_path(""));
  EXPECT_EQ(p2.settings.log_path, "");
}

}  // namespace
}  // namespace oskavel_compiler
