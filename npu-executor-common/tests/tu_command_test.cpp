// The second-generation command interpreters on the host: a padded, strided
// i8 3 x 3 convolution with two MAC rows as CorvantaCommands (the filter
// stored into the register file, then the pass), equal to a 64-bit loop's
// sums modulo 2^32 on one and four pool threads, from the record and
// decoded; a shared output lending its bytes; and the stores into the
// vector register file and tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/device_command/corvanta_command.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tu_convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::BufferShape;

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
    if (first) {
      EXPECT_EQ(bytes_of(*out), *first);
    }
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
  ASSERT_TRUE(image) << command_message(image);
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
  ASSERT_TRUE(plain) << command_message(plain);
  ASSERT_TRUE(lent) << command_message(lent);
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
  table.commit_unit =
      commit_in_order(table.fetch_network.read_layout()->to_buffer_shape(), qi8(0, 1.0));
  const TensorMap with_table =
      map_of({rows, declared(TensorShape(*table.commit_unit.output_shape()), qi8(0, 1.0))});
  const auto tabled = run_operator(
      command_option({ix(0)}, std::nullopt, {ix(1)}, cv::Command::StoTab{table}), with_table);
  ASSERT_TRUE(tabled) << error_text(tabled);
  EXPECT_EQ(bytes_of(*tabled), bytes_of(rows.buffer()));
}

}  // namespace
}  // namespace npu_executor::testing
