// The second-generation command interpreters on the host: a padded, strided
// i8 3 x 3 convolution with two MAC rows as CorvantaCommands (the filter
// stored into the register file, then the pass) and as a LowLevelTuOps
// unit, equal to a 64-bit loop's sums modulo 2^32 on one and four pool
// threads, from the record and decoded; each interpreter's edge cases as
// tables; and the staging of vector-register-file operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/device_command/corvanta_command.h"
#include "npu-executor-common/src/operator/calculate/device_command/tu_ops.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tu_convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::BufferShape;
using npu_ir_common::BufferType;

const npu_config::Config& corvanta() {
  return *npu_config::config_from_name("corvanta");
}

std::string message_of(const npu_utils::Result<std::vector<Buffer>>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

// 16 x 30 image, stride 2: 8 x 15 = 120 output pixels, two per slice (the
// last eight slices hold one), so positions past the image are computed
// from zero rows and never read.
TuConvolution small_convolution() {
  const auto& config = npu_config::global_config();
  return TuConvolution::with_pattern(16, 30, config.mac_width, 2, 2);
}

struct ConvolutionTensors {
  TuConvolution conv;
  std::vector<Tensor> tensors;  // rows, filter, trf image, output
};

// 0 rows, 1 filter rows, 2 register-file image (declared), 3 output.
ConvolutionTensors convolution_tensors() {
  ConvolutionTensors t{small_convolution(), {}};
  const auto& config = npu_config::global_config();
  t.tensors.push_back(tensor_of(TensorShape(t.conv.rows_shape()), qi8(0, 1.0),
                                values_of<std::int8_t>(t.conv.rows())));
  t.tensors.push_back(tensor_of(TensorShape(t.conv.filter_shape()), qi8(0, 1.0),
                                values_of<std::int8_t>(t.conv.filter_rows())));
  const BufferShape image({{npu_ir_common::AxisTag::label("N"), config.num_slices}}, {},
                          {{npu_ir_common::AxisTag::label("C"), config.register_file_size}}, 1);
  t.tensors.push_back(declared(TensorShape(image), qi8(0, 1.0)));
  t.tensors.push_back(declared(TensorShape(*t.conv.output_shape()), qi32(1.0)));
  return t;
}

void expect_convolution(const TuConvolution& conv, const Buffer& committed) {
  const auto got = conv.accumulators(committed);
  ASSERT_TRUE(got) << got.error().message();
  const std::vector<std::int64_t> want = conv.reference();
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ((*got)[i], static_cast<std::int32_t>(static_cast<std::uint32_t>(want[i])))
        << "pixel " << i / conv.outs << " channel " << i % conv.outs;
}

npu_ir::OperatorOption command_option(std::vector<TensorIndex> inputs,
                                      std::optional<TensorIndex> trf,
                                      std::vector<TensorIndex> outputs, cv::Command command) {
  npu_ir::op::CorvantaCommand op;
  op.sram_inputs = std::move(inputs);
  op.trf = trf;
  op.outputs = std::move(outputs);
  op.inner = std::move(command);
  return op;
}

TEST(CorvantaCommand, StridedConvolutionThroughTheStagesIsBitExact) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  TensorMap tensors = map_of(t.tensors);
  // The filter into the register file, as its own command.
  const auto store = command_option({ix(1)}, std::nullopt, {ix(2)},
                                    cv::Command::StoTrf{cv::CommandStoTrf{t.conv.filter_load()}});
  const auto image = run_operator(store, tensors);
  ASSERT_TRUE(image) << error_text(image);
  Tensor loaded = *tensors.get(ix(2)).value();
  ASSERT_TRUE(loaded.set_buffer(*image));
  tensors = map_of({t.tensors[0], t.tensors[1], loaded, t.tensors[3]});

  const auto exec = t.conv.tu_exec();
  ASSERT_TRUE(exec) << exec.error().message();
  const npu_ir::OperatorOption pass =
      command_option({ix(0)}, ix(2), {ix(3)}, cv::Command::TuExec{*exec});
  std::optional<std::vector<std::byte>> first;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const auto out =
        npu_utils::with_parallel_threads(threads, [&] { return run_operator(pass, tensors); });
    ASSERT_TRUE(out) << error_text(out);
    expect_convolution(t.conv, *out);
    if (first) EXPECT_EQ(bytes_of(*out), *first);
    first = bytes_of(*out);
  }
}

// A pass that commits into the tensor register file: the fetched filter
// rows become the image a later pass reads.
TEST(CorvantaCommand, AFetchIntoTheRegisterFileFeedsTheNextPass) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const auto exec = t.conv.tu_exec();
  ASSERT_TRUE(exec);
  cv::CommandTuExec to_trf = *exec;
  auto sequencer =
      cv::FetchSequencer::create(t.conv.filter_shape(), qi8(0, 1.0), std::nullopt, std::nullopt);
  ASSERT_TRUE(sequencer) << sequencer.error().message();
  to_trf.fetch_unit.fetch_sequencer = *sequencer;
  const cv::LoadTensorRegisterFile load = t.conv.filter_load();
  to_trf.fetch_unit.fetch_network = load.load_register_file.fetch_network;
  to_trf.fetch_unit.fetch_network.input_shape = *sequencer->output_shape();
  to_trf.commit_to = cv::CommitTo::Trf{
      cv::WriteToTensorRegisterFile{load.load_register_file.write_to_rf, load.mac_rows}};
  TensorMap tensors = map_of(t.tensors);
  const auto image = run_operator(
      command_option({ix(1)}, std::nullopt, {ix(2)}, cv::Command::TuExec{to_trf}), tensors);
  ASSERT_TRUE(image) << error_text(image);
  Tensor loaded = *tensors.get(ix(2)).value();
  ASSERT_TRUE(loaded.set_buffer(*image));
  tensors = map_of({t.tensors[0], t.tensors[1], loaded, t.tensors[3]});
  const auto out =
      run_operator(command_option({ix(0)}, ix(2), {ix(3)}, cv::Command::TuExec{*exec}), tensors);
  ASSERT_TRUE(out) << error_text(out);
  expect_convolution(t.conv, *out);
}

// The register-file image the convolution's filter leaves, in place of the
// declared tensor 2.
TensorMap with_loaded_image(const ConvolutionTensors& t) {
  const TensorMap declared_image = map_of(t.tensors);
  const auto image =
      calculate_corvanta_command(declared_image, std::vector{ix(1)}, std::nullopt, {}, std::nullopt,
                                 std::nullopt, std::nullopt, std::vector{ix(2)},
                                 cv::Command::StoTrf{cv::CommandStoTrf{t.conv.filter_load()}});
  EXPECT_TRUE(image) << message_of(image);
  Tensor loaded = t.tensors[2];
  if (image) EXPECT_TRUE(loaded.set_buffer((*image)[0]));
  return map_of({t.tensors[0], t.tensors[1], loaded, t.tensors[3]});
}

TEST(CorvantaCommand, RefusalsAndOperandChecks) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = with_loaded_image(t);
  const cv::CommandTuExec exec = *t.conv.tu_exec();
  cv::CommandTuExec to_trf = exec;
  to_trf.commit_to = cv::CommitTo::Trf{};
  const cv::Command store = cv::Command::StoTrf{cv::CommandStoTrf{t.conv.filter_load()}};
  const cv::Command pass = cv::Command::TuExec{exec};
  const cv::Command none = cv::Command::Void{};
  const std::string missing = tensors.get(ix(9)).error().message();
  const std::string one_trf = "only one output allowed for trf output";
  struct Case {
    const char* what;
    std::vector<TensorIndex> inputs;
    std::optional<TensorIndex> trf;
    std::optional<TensorIndex> shared;
    std::vector<TensorIndex> outputs;
    cv::Command command;
    std::string text;
  };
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
    const std::string got = message_of(r);
    EXPECT_NE(got.find(c.text), std::string::npos) << c.what << ": " << got;
  }
}

// The commit writes into the shared output's bytes: what it does not reach
// (the accumulators' alignment padding) keeps them, and the shared tensor
// itself stays as it was.
TEST(CorvantaCommand, ASharedOutputLendsItsBytesToTheCommit) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  TensorMap tensors = map_of(t.tensors);
  const auto image = calculate_corvanta_command(
      tensors, std::vector{ix(1)}, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt,
      std::vector{ix(2)}, cv::Command::StoTrf{cv::CommandStoTrf{t.conv.filter_load()}});
  ASSERT_TRUE(image) << message_of(image);
  Tensor loaded = t.tensors[2];
  ASSERT_TRUE(loaded.set_buffer((*image)[0]));
  const Tensor& output = t.tensors[3];
  Tensor shared = patterned(output.shape(), output.element_type(), 7);
  tensors = map_of({t.tensors[0], t.tensors[1], loaded, output, shared});
  const auto before = bytes_of(shared.buffer());
  const auto plain = calculate_corvanta_command(
      tensors, std::vector{ix(0)}, ix(2), {}, std::nullopt, std::nullopt, std::nullopt,
      std::vector{ix(3)}, cv::Command::TuExec{*t.conv.tu_exec()});
  const auto lent =
      calculate_corvanta_command(tensors, std::vector{ix(0)}, ix(2), {}, std::nullopt, std::nullopt,
                                 ix(4), std::vector{ix(3)}, cv::Command::TuExec{*t.conv.tu_exec()});
  ASSERT_TRUE(plain) << message_of(plain);
  ASSERT_TRUE(lent) << message_of(lent);
  expect_convolution(t.conv, (*lent)[0]);
  const auto a = bytes_of((*plain)[0]);
  const auto b = bytes_of((*lent)[0]);
  ASSERT_EQ(a.size(), before.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (b[i] == a[i]) continue;
    // Unwritten: zero in a fresh output, the shared bytes here.
    ASSERT_EQ(a[i], std::byte{0}) << i;
    ASSERT_EQ(b[i], before[i]) << i;
    ++kept;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(bytes_of((*tensors.get(ix(4)))->buffer()), before);
}

// A vector-register-file store leaves the fetched rows as the image (every
// flit valid); a table store fetches, sequences and commits them as they
// come.
TEST(CorvantaCommand, StoresIntoTheVectorRegisterFileAndTables) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  const TuConvolution conv = small_convolution();
  const cv::LoadTensorRegisterFile load = conv.filter_load();
  const cv::CommandStoVrf vrf{load.load_register_file.fetch_network,
                              load.load_register_file.write_to_rf};
  const Tensor rows = tensor_of(TensorShape(conv.filter_shape()), qi8(0, 1.0),
                                values_of<std::int8_t>(conv.filter_rows()));
  const BufferShape image = *vrf.write_to_rf.output_shape();
  const TensorMap tensors = map_of({rows, declared(TensorShape(image), qi8(0, 1.0))});
  const auto stored = run_operator(
      command_option({ix(0)}, std::nullopt, {ix(1)}, cv::Command::StoVrf{vrf}), tensors);
  ASSERT_TRUE(stored) << error_text(stored);
  EXPECT_EQ(bytes_of(*stored), bytes_of(rows.buffer()));

  cv::CommandStoTab table;
  table.fetch_sequencer =
      *cv::FetchSequencer::create(conv.filter_shape(), qi8(0, 1.0), std::nullopt, std::nullopt);
  table.fetch_network = vrf.fetch_network;
  table.fetch_network.input_shape = *table.fetch_sequencer.output_shape();
  cv::CommitUnit& commit = table.commit_unit;
  commit.input_shape = table.fetch_network.read_layout()->to_buffer_shape();
  commit.input_element_type = qi8(0, 1.0);
  commit.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
  const auto axes = commit.input_shape.slice_axes();
  for (std::uint64_t k = 0; k < axes.size(); ++k) {
    commit.axis_info_map.push_back(npu_ir::AxisInfo::Leaf{axes[k], k});
    commit.padding_info_map.push_back({0, 0});
    commit.axis_order.push_back(k);
  }
  commit.num_in_slice_axes = commit.input_shape.in_slice_shape().size();
  commit.output_tail_shape_alignment = commit.input_shape.tail_shape_alignment();
  const TensorMap with_table =
      map_of({rows, declared(TensorShape(*commit.output_shape()), qi8(0, 1.0))});
  const auto tabled = run_operator(
      command_option({ix(0)}, std::nullopt, {ix(1)}, cv::Command::StoTab{table}), with_table);
  ASSERT_TRUE(tabled) << error_text(tabled);
  EXPECT_EQ(bytes_of(*tabled), bytes_of(rows.buffer()));
}

Tensor result_of(BufferType type, std::uint8_t fill) {
  Tensor r = tensor_of(unlabeled({4}), qi8(0, 1.0),
                       std::vector<std::int8_t>(4, static_cast<std::int8_t>(fill)));
  r.set_buffer_type(type);
  return r;
}

TEST(CorvantaCommand, PassResultsReplaceVectorRegisterFileOutputs) {
  const auto fresh = [] {
    return std::vector<Buffer>{Buffer::from_vec(std::vector<std::uint8_t>{0}),
                               Buffer::from_vec(std::vector<std::uint8_t>{0}),
                               Buffer::from_vec(std::vector<std::uint8_t>{0})};
  };
  struct Case {
    const char* what;
    std::vector<std::optional<BufferType>> results;
    bool goes_on;
    std::vector<std::size_t> replaced;  // output positions taking a result's bytes
  };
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
    for (std::size_t i = 0; i < c.results.size(); ++i)
      results.push_back(result_of(*c.results[i], static_cast<std::uint8_t>(i + 1)));
    std::vector<Buffer> outputs = fresh();
    const auto next = place_pass_results(std::move(results), outputs);
    ASSERT_TRUE(next) << c.what << ": " << next.error().message();
    EXPECT_EQ(next->has_value(), c.goes_on) << c.what;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const bool replaced = std::ranges::find(c.replaced, i) != c.replaced.end();
      EXPECT_EQ(outputs[i].len(), replaced ? 4u : 1u) << c.what << " " << i;
      if (replaced) EXPECT_EQ(values_of<std::uint8_t>(outputs[i])[0], i + 1) << c.what;
    }
  }
  std::vector<Buffer> outputs = fresh();
  EXPECT_EQ(place_pass_results({}, outputs).error().message(),
            "the pass of a TuExec command gave no result");
  std::vector<Tensor> untyped;
  untyped.push_back(result_of(BufferType::Sram, 1));
  untyped.push_back(result_of(BufferType::Vrf, 2));
  untyped[1].set_buffer_type(std::nullopt);
  EXPECT_EQ(place_pass_results(std::move(untyped), outputs).error().message(),
            "result 1 of the pass of a TuExec command has no buffer type");
  EXPECT_EQ(outputs[1].len(), 1u);
}

npu_ir::OperatorOption tu_ops_option(std::vector<TensorIndex> inputs, TensorIndex output,
                                     std::vector<npu_ir::tu_ops::TensorUnit> units) {
  npu_ir::op::LowLevelTuOps op;
  op.inputs = std::move(inputs);
  op.output = output;
  op.inner = std::move(units);
  return op;
}

TEST(LowLevelTuOps, StridedConvolutionUnitIsBitExact) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  const auto unit = t.conv.unit();
  ASSERT_TRUE(unit) << unit.error().message();
  const auto option = tu_ops_option({ix(0), ix(1)}, ix(3), {*unit});
  std::optional<std::vector<std::byte>> first;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const auto out =
        npu_utils::with_parallel_threads(threads, [&] { return run_operator(option, tensors); });
    ASSERT_TRUE(out) << error_text(out);
    expect_convolution(t.conv, *out);
    if (first) EXPECT_EQ(bytes_of(*out), *first);
    first = bytes_of(*out);
  }
}

// The vector engine rescaling the accumulators gives the values of the
// quantised convolution kernel with that scale in every channel, on the
// same operands (the image padded by hand, since the kernel pads nothing).
TEST(LowLevelTuOps, RequantisingConvolutionEqualsTheQuantisedKernel) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  const TuConvolution& c = t.conv;
  // Twice the range over the largest sum: the largest ones are held at the
  // range's ends.
  std::int64_t largest = 1;
  for (const std::int64_t v : c.reference()) largest = std::max(largest, v < 0 ? -v : v);
  const double kScale = 254.0 / static_cast<double>(largest);
  const auto unit = c.requantising_unit(kScale);
  ASSERT_TRUE(unit) << unit.error().message();
  const auto out = run_operator(tu_ops_option({ix(0), ix(1)}, ix(3), {*unit}), tensors);
  ASSERT_TRUE(out) << error_text(out);
  const auto got = c.accumulators(*out);
  ASSERT_TRUE(got) << got.error().message();

  std::vector<std::int8_t> padded((c.height + 2) * (c.width + 2) * c.channels, 0);
  for (std::uint64_t y = 0; y < c.height; ++y)
    std::memcpy(padded.data() + ((y + 1) * (c.width + 2) + 1) * c.channels,
                c.image.data() + y * c.width * c.channels, c.width * c.channels);
  const std::size_t in_shape[] = {c.height + 2, c.width + 2, c.channels};
  const std::size_t f_shape[] = {c.outs, 3, 3, c.channels};
  const std::size_t b_shape[] = {c.outs};
  const std::vector<std::int32_t> bias(c.outs, 0);
  const std::vector<double> scales(c.outs, kScale);
  const auto params = npu_alu::ConvRequantParams::create(
      scales, 0, std::vector<std::int32_t>(c.outs, 0), 0, 1.0, 1.0);
  ASSERT_TRUE(params) << params.error().message();
  auto want = npu_alu::quantized_conv2d<std::int8_t>(
      *params, *npu_utils::nd::View<std::int8_t>::from_shape(padded, in_shape),
      *npu_utils::nd::View<std::int8_t>::from_shape(c.filter, f_shape),
      *npu_utils::nd::View<std::int32_t>::from_shape(bias, b_shape), {c.stride, c.stride}, {1, 1},
      1);
  ASSERT_TRUE(want) << want.error().message();
  const std::vector<std::int8_t> values = std::move(*want).into_vec();
  ASSERT_EQ(values.size(), got->size());
  std::size_t clipped = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ((*got)[i], values[i]) << "pixel " << i / c.outs << " channel " << i % c.outs;
    clipped += values[i] == 127 || values[i] == -128;
  }
  // Some values are held at the range's ends, most lie inside it.
  EXPECT_GT(clipped, 0u);
  EXPECT_LT(clipped, values.size() / 2);
}

// A unit that writes the register file from its fetch, then the
// convolution's unit without a filter load reads what it wrote; a unit
// whose commit alignment is 0 commits nothing.
TEST(LowLevelTuOps, UnitsShareTheRegisterFileAndTheOutput) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  npu_ir::tu_ops::TensorUnit conv = *t.conv.unit();
  conv.load_tensor_register_file = {};
  npu_ir::tu_ops::TensorUnit write = conv;
  write.fetch_sequencer =
      *cv::FetchSequencer::create(t.conv.filter_shape(), qi8(0, 1.0), std::nullopt, std::nullopt);
  const cv::LoadTensorRegisterFile load = t.conv.filter_load();
  write.fetch_network = load.load_register_file.fetch_network;
  write.fetch_network.input_shape = *write.fetch_sequencer.output_shape();
  write.write_to_tensor_register_file = cv::OptionWriteToTensorRegisterFile(
      cv::OptionWriteToTensorRegisterFileSome{load.load_register_file.write_to_rf, load.mac_rows});
  const auto out = run_operator(tu_ops_option({ix(1), ix(0)}, ix(3), {write, conv}), tensors);
  ASSERT_TRUE(out) << error_text(out);
  expect_convolution(t.conv, *out);

  npu_ir::tu_ops::TensorUnit silent = *t.conv.unit();
  silent.commit_unit.output_tail_shape_alignment = 0;
  const auto nothing = run_operator(tu_ops_option({ix(0), ix(1)}, ix(3), {silent}), tensors);
  ASSERT_TRUE(nothing) << error_text(nothing);
  EXPECT_EQ(bytes_of(*nothing), std::vector<std::byte>(nothing->len(), std::byte{0}));
  const auto empty = run_operator(tu_ops_option({}, ix(3), {}), tensors);
  ASSERT_TRUE(empty) << error_text(empty);
  EXPECT_EQ(empty->len(), (*tensors.get(ix(3)))->byte_size());
}

TEST(LowLevelTuOps, RunningOutOfInputsNamesTheOperand) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  const npu_ir::tu_ops::TensorUnit conv = *t.conv.unit();
  npu_ir::tu_ops::TensorUnit with_bias = conv;
  with_bias.vector_register_file_unit =
      cv::OptionVectorRegisterFileUnit(cv::OptionVectorRegisterFileUnitSome{});
  struct Case {
    std::vector<TensorIndex> inputs;
    npu_ir::tu_ops::TensorUnit unit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, conv, "no input tensor"},
      {{ix(8), ix(9)}, conv, "no input tensor"},
      {{ix(0)}, conv, "no filter tensor"},
      {{ix(0), ix(9), ix(1)}, with_bias, "no bias tensor"},
      // Indices naming no tensor are passed over.
      {{ix(0), ix(7), ix(1)}, conv, "(no error)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text(calculate_tu_ops(tensors, c.inputs, ix(3), std::span(&c.unit, 1))),
              c.text);
  EXPECT_EQ(error_text(calculate_tu_ops(tensors, {}, ix(9), {})),
            tensors.get(ix(9)).error().to_string());
}

// Operands cut from a loaded vector register file of 16 bytes per slice
// into 8-byte operands.
TEST(VectorRegisterFileStaging, WindowsOfEverySlice) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  const std::uint64_t s = npu_config::global_config().num_slices;
  std::vector<std::uint8_t> bytes(16 * s);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
  const Buffer loaded = Buffer::from_vec(bytes);
  auto entry = [&](npu_ir_common::ElementKind kind, std::int64_t address) {
    cv::VectorRegisterFileIndexer e;
    e.sequencer.element_type =
        kind == npu_ir_common::ElementKind::Int8
            ? qi8(0, 1.0)
            : ElementType(kind, npu_ir_common::QuantizationInfo{{{-1.0, 1.0}}, {}});
    e.sequencer.source_shape = BufferShape(
        {{npu_ir_common::AxisTag::label("s"), s}}, {},
        {{npu_ir_common::AxisTag::label("x"), kind == npu_ir_common::ElementKind::Int8 ? 8u : 8u}},
        8);
    e.sequencer.projection = npu_ir::Projection(npu_ir_common::StridedShape({}, address));
    return e;
  };
  struct Case {
    npu_ir_common::ElementKind kind;
    std::int64_t address;
    std::uint64_t rf_offset;
    std::uint64_t start;   // first byte of each input slice copied
    std::uint64_t copied;  // bytes copied to each operand slice
  };
  using npu_ir_common::ElementKind;
  const std::vector<Case> cases = {
      {ElementKind::Int8, 3, 0, 3, 8},
      {ElementKind::Int8, 5, 2, 3, 8},
      {ElementKind::Int8, 12, 0, 12, 4},
      {ElementKind::Int8, 16, 0, 16, 0},
      // 40000 two-byte elements: byte 80000 of a 16-bit address is 14464.
      {ElementKind::Int16, 40000, 14461, 3, 13},
  };
  for (const Case& c : cases) {
    cv::LoadRegisterFile load;
    load.write_to_rf.rf_offset = c.rf_offset;
    const cv::VectorRegisterFileIndexer e = entry(c.kind, c.address);
    const auto staged = stage_vector_register_file(load, loaded, e);
    ASSERT_TRUE(staged) << c.address << ": " << staged.error().message();
    const std::uint64_t out_slice = staged->len() / s;
    const auto got = values_of<std::uint8_t>(*staged);
    for (std::uint64_t k = 0; k < s; ++k)
      for (std::uint64_t b = 0; b < out_slice; ++b)
        ASSERT_EQ(got[k * out_slice + b], b < c.copied ? bytes[k * 16 + c.start + b] : 0)
            << c.address << " slice " << k << " byte " << b;
  }
  const std::vector<std::pair<std::uint64_t, std::int64_t>> beyond = {{0, 17}, {3, 2}};
  for (const auto& [offset, address] : beyond) {
    cv::LoadRegisterFile load;
    load.write_to_rf.rf_offset = offset;
    const auto r = stage_vector_register_file(load, loaded, entry(ElementKind::Int8, address));
    ASSERT_FALSE(r) << address;
    EXPECT_NE(r.error().message().find("its window starts at byte"), std::string::npos);
  }
  cv::LoadRegisterFile load;
  const auto uneven = stage_vector_register_file(
      load, Buffer::from_vec(std::vector<std::uint8_t>(16 * s + 1)), entry(ElementKind::Int8, 0));
  ASSERT_FALSE(uneven);
  EXPECT_NE(uneven.error().message().find("does not split into"), std::string::npos);
  cv::VectorRegisterFileIndexer wide = entry(ElementKind::Int8, 70000);
  EXPECT_FALSE(stage_vector_register_file(load, loaded, wide));

  // Absent entries stage nothing and take no place in the list.
  std::vector<cv::OptionVectorRegisterFileIndexer> entries = {
      cv::OptionVectorRegisterFileIndexer(
          cv::OptionVectorRegisterFileIndexerSome{entry(ElementKind::Int8, 0)}),
      cv::OptionVectorRegisterFileIndexer(),
      cv::OptionVectorRegisterFileIndexer(
          cv::OptionVectorRegisterFileIndexerSome{entry(ElementKind::Int8, 8)})};
  const auto operands = tu_step_outputs(entries, load, loaded);
  ASSERT_TRUE(operands) << operands.error().message();
  ASSERT_EQ(operands->size(), 2u);
  EXPECT_EQ(values_of<std::uint8_t>((*operands)[1])[0], bytes[8]);
}

}  // namespace
}  // namespace npu_executor::testing
