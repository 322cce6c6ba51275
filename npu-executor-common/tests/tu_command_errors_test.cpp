// The edge cases of the CorvantaCommand interpreter as tables: refused
// commands and missing or mismatched operands, and where a pass's results
// go among the vector-register-file outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/device_command/corvanta_command.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tu_convolution.h"

namespace npu_executor::testing {
namespace {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::BufferType;

// The register-file image the convolution's filter leaves, in place of the
// declared tensor 2.
TensorMap with_loaded_image(const ConvolutionTensors& t) {
  // Runs the filter load itself through the interpreter, with tensor 1 as its input and tensor 2
  // as its output, so that the commands under test find real weights in the register file.
  const TensorMap declared_image = map_of(t.tensors);
  const auto image =
      calculate_corvanta_command(declared_image, std::vector{ix(1)}, std::nullopt, {}, std::nullopt,
                                 std::nullopt, std::nullopt, std::vector{ix(2)},
                                 cv::Command::StoTrf{cv::CommandStoTrf{t.conv.filter_load()}});
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // TensorMap does not allow. The `if` below therefore guards the access, and after a failure the
  // declared tensor goes into the map as it was.
  EXPECT_TRUE(image) << command_message(image);
  Tensor loaded = t.tensors[2];
  if (image) {
    EXPECT_TRUE(loaded.set_buffer((*image)[0]));
  }
  // Position gives the index, so the order must stay rows, filter, image, output.
  return map_of({t.tensors[0], t.tensors[1], loaded, t.tensors[3]});
}

TEST(CorvantaCommand, RefusalsAndOperandChecks) {
  // Must come before the tensors are built, because the convolution's layout depends on the
  // process-wide chip.
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = with_loaded_image(t);
  const cv::CommandTuExec exec = *t.conv.tu_exec();
  // The same pass with its commit aimed at the register file, which turns on the rule of a single
  // output.
  cv::CommandTuExec to_trf = exec;
  to_trf.commit_to = cv::CommitTo::Trf{};
  const cv::Command store = cv::Command::StoTrf{cv::CommandStoTrf{t.conv.filter_load()}};
  const cv::Command pass = cv::Command::TuExec{exec};
  const cv::Command none = cv::Command::Void{};
  // Taken from the map's own lookup of an absent index, so the rows check that the interpreter
  // hands that message on, whatever its wording.
  const std::string missing = tensors.get(ix(9)).error().message();
  const std::string one_trf = "only one output allowed for trf output";
  // An operand list and a command per row; `text` need only occur somewhere in the message.
  struct Case {
    const char* what;
    std::vector<TensorIndex> inputs;
    std::optional<TensorIndex> trf;
    std::optional<TensorIndex> shared;
    std::vector<TensorIndex> outputs;
    cv::Command command;
    std::string text;
  };
  // Several rows pin the order of checks. Void with an absent input reports the missing tensor, so
  // operands are looked up before the command is considered. The trf target into two outputs names
  // no trf operand either, yet the output count is what it reports. The last row breaks both the
  // input and the output count, and the sequencer's message about the two inputs wins.
  const std::vector<Case> cases = {
      {"Void",
       {ix(0)},
       ix(2),
       std::nullopt,
       {ix(3)},
       none,
       "Void command shall not be translated. This is only for testing scheduling and "
       "allocation."},
      {"missing input before Void", {ix(9)}, std::nullopt, std::nullopt, {ix(3)}, none, missing},
      {"missing output", {ix(0)}, std::nullopt, std::nullopt, {ix(9)}, none, missing},
      {"missing trf", {ix(0)}, ix(9), std::nullopt, {ix(3)}, pass, missing},
      {"missing shared output", {ix(0)}, ix(2), ix(9), {ix(3)}, pass, missing},
      {"no trf operand", {ix(0)}, std::nullopt, std::nullopt, {ix(3)}, pass, "no trf tensor"},
      {"shared output of another length",
       {ix(0)},
       ix(2),
       ix(0),
       {ix(3)},
       pass,
       "assertion failed: shared_output_buffer.len() == output_buffer.len()"},
      {"commit without outputs",
       {ix(0)},
       ix(2),
       std::nullopt,
       {},
       pass,
       "a TuExec command commits without outputs"},
      {"StoTrf into two outputs",
       {ix(1)},
       std::nullopt,
       std::nullopt,
       {ix(2), ix(2)},
       store,
       one_trf},
      {"StoTrf without inputs",
       {},
       std::nullopt,
       std::nullopt,
       {ix(2)},
       store,
       "a StoTrf command without SRAM inputs"},
      {"StoTrf without outputs",
       {ix(1)},
       std::nullopt,
       std::nullopt,
       {},
       store,
       "a StoTrf command without outputs"},
      {"StoVrf without inputs",
       {},
       std::nullopt,
       std::nullopt,
       {ix(2)},
       cv::Command::StoVrf{},
       "a StoVrf command without SRAM inputs"},
      {"StoTab without outputs",
       {ix(0)},
       std::nullopt,
       std::nullopt,
       {},
       cv::Command::StoTab{},
       "a StoTab command without outputs"},
      {"StoTrf into a partial image",
       {ix(1)},
       std::nullopt,
       std::nullopt,
       {ix(3)},
       store,
       "We consider trf tensors take up the whole register file"},
      {"trf target into two outputs",
       {ix(0)},
       std::nullopt,
       std::nullopt,
       {ix(2), ix(2)},
       cv::Command::TuExec{to_trf},
       one_trf},
      // The fetch sequencer runs first and takes one input.
      {"trf target with a sequencer error",
       {ix(0), ix(0)},
       std::nullopt,
       std::nullopt,
       {ix(2), ix(2)},
       cv::Command::TuExec{to_trf},
       "input_buffers.len() (2) != 1 (1)"},
  };
  for (const Case& c : cases) {
    const auto r = calculate_corvanta_command(tensors, c.inputs, c.trf, {}, std::nullopt,
                                              std::nullopt, c.shared, c.outputs, c.command);
    const std::string got = command_message(r);
    EXPECT_NE(got.find(c.text), std::string::npos) << c.what << ": " << got;
  }
}

// Four bytes of one value: the length tells a result from the one-byte outputs it may replace, and
// the value tells which result it was.
Tensor result_of(BufferType type, std::uint8_t fill) {
  Tensor r = tensor_of(unlabeled({4}), qi8(0, 1.0),
                       std::vector<std::int8_t>(4, static_cast<std::int8_t>(fill)));
  r.set_buffer_type(type);
  return r;
}

TEST(CorvantaCommand, PassResultsReplaceVectorRegisterFileOutputs) {
  // Three one-byte zero outputs, built anew for each row because place_pass_results changes the
  // vector it is given.
  const auto fresh = [] {
    return std::vector<Buffer>{Buffer::from_vec(std::vector<std::uint8_t>{0}),
                               Buffer::from_vec(std::vector<std::uint8_t>{0}),
                               Buffer::from_vec(std::vector<std::uint8_t>{0})};
  };
  // `goes_on` says whether a value comes back for the command to continue with.
  struct Case {
    const char* what;
    std::vector<std::optional<BufferType>> results;
    bool goes_on;
    std::vector<std::size_t> replaced;  // output positions taking a result's bytes
  };
  // In these rows the command goes on exactly when the first result is Sram, and an output is
  // replaced where the result at the same position is Vrf or VAcc. Acc in front shows the two are
  // separate: it ends the command but leaves output 0 alone. A fourth result has no output to go
  // to and is dropped without an error.
  const std::vector<Case> cases = {
      {"SRAM goes on", {BufferType::Sram}, true, {}},
      {"VRF ends the command",
       {BufferType::Vrf, BufferType::Sram, BufferType::VAcc},
       false,
       {0, 2}},
      {"accumulator first", {BufferType::VAcc}, false, {0}},
      {"other types leave outputs",
       {BufferType::Sram, BufferType::Trf, BufferType::Dram},
       true,
       {}},
      {"surplus results ignored",
       {BufferType::Vrf, BufferType::Vrf, BufferType::Vrf, BufferType::Vrf},
       false,
       {0, 1, 2}},
      {"fewer results than outputs", {BufferType::Acc, BufferType::Vrf}, false, {1}},
  };
  for (const Case& c : cases) {
    std::vector<Tensor> results;
    // Fills start at 1, so no result can be mistaken for the zero byte of an untouched output.
    for (std::size_t i = 0; i < c.results.size(); ++i)
      results.push_back(result_of(*c.results[i], static_cast<std::uint8_t>(i + 1)));
    std::vector<Buffer> outputs = fresh();
    const auto next = place_pass_results(std::move(results), outputs);
    ASSERT_TRUE(next) << c.what << ": " << next.error().message();
    // The arrow reaches through the Result to the optional inside it: success is already asserted
    // above, and this asks whether there is something to go on with.
    EXPECT_EQ(next->has_value(), c.goes_on) << c.what;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const bool replaced = std::ranges::find(c.replaced, i) != c.replaced.end();
      // For Vrf, Sram, VAcc the lengths come out as 4, 1, 4, and the first bytes of outputs 0 and
      // 2 are 1 and 3.
      EXPECT_EQ(outputs[i].len(), replaced ? 4u : 1u) << c.what << " " << i;
      if (replaced) {
        EXPECT_EQ(values_of<std::uint8_t>(outputs[i])[0], i + 1) << c.what;
      }
    }
  }
  std::vector<Buffer> outputs = fresh();
  // A pass without results is an error, not a command that has ended.
  EXPECT_EQ(place_pass_results({}, outputs).error().message(),
            "the pass of a TuExec command gave no result");
  std::vector<Tensor> untyped;
  untyped.push_back(result_of(BufferType::Sram, 1));
  untyped.push_back(result_of(BufferType::Vrf, 2));
  // Clears the type of the second result only; the message counts from zero and so names result 1.
  untyped[1].set_buffer_type(std::nullopt);
  EXPECT_EQ(place_pass_results(std::move(untyped), outputs).error().message(),
            "result 1 of the pass of a TuExec command has no buffer type");
  // The result without a type was not placed: output 1 still has its single byte.
  EXPECT_EQ(outputs[1].len(), 1u);
}

}  // namespace
}  // namespace npu_executor::testing
