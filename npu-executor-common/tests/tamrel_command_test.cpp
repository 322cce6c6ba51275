// TamrelCommand through the execution entry: the small convolution against
// 64-bit sums (and the same bytes on 1 and 8 pool threads), the register-
// file store; the interpreter's choice of input and its refusals, called
// directly.
#include <gtest/gtest.h>

#include <cstring>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/device_command/tamrel_command.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tamrel_conv.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

namespace tr = npu_ir::tu_ops::tamrel;
using npu_ir_common::AxisTag;
using npu_ir_common::BufferShape;

// Looks the chip up by name and dereferences the result at once, so the name must be a known one.
// Each test installs it through a ScopedGlobalConfig before it builds tensors or commands.
const npu_config::Config& tamrel_chip() {
  return *npu_config::Config::from_name("tamrel");
}

// Wraps one tamrel command and its operands for the entry. A store that is meant to succeed passes
// nullopt as `trf`, because a store with a trf is refused. The command lands in `op.inner`, which
// the refusal test unwraps again to call the interpreter directly.
npu_ir::OperatorOption command_of(std::vector<TensorIndex> inputs, std::optional<TensorIndex> trf,
                                  TensorIndex output, tr::Command command) {
  npu_ir::op::TamrelCommand op;
  op.inputs = std::move(inputs);
  op.trf = trf;
  op.output = output;
  op.inner = std::move(command);
  return op;
}

// Only the one-thread run is compared with the expected sums. The eight-thread run and the direct
// call are then held to its bytes, which carries the result over to them.
TEST(TamrelCommand, ConvolutionGivesTheAccumulatorsOfPlainSums) {
  npu_config::ScopedGlobalConfig scoped(tamrel_chip());
  const TamrelConvCase conv = tamrel_conv_case();
  const TensorMap tensors = map_of({conv.input, conv.register_file, conv.output});
  // Input 0, register file 1, output 2.
  const auto op = command_of({ix(0)}, ix(1), ix(2), conv.command);
  const auto one = npu_utils::with_parallel_threads(1, [&] { return run_operator(op, tensors); });
  ASSERT_TRUE(one) << one.error().to_string();
  EXPECT_EQ(values_of<std::int32_t>(*one), conv.expected);
  // Same operator and same tensor map as the run before, so a difference in bytes can come only
  // from how the work is split among threads.
  const auto many = npu_utils::with_parallel_threads(8, [&] { return run_operator(op, tensors); });
  ASSERT_TRUE(many) << many.error().to_string();
  EXPECT_EQ(bytes_of(*many), bytes_of(*one));
  // Called directly (the entry refuses missing tensors first), an input
  // index naming no tensor before the real one is skipped.
  const std::vector<TensorIndex> inputs = {ix(7), ix(0)};
  // The map holds indices 0 to 2. Equal bytes show that the search went on to ix(0) instead of
  // refusing at the first absent index.
  const auto skipped = calculate_tamrel_command(tensors, inputs, ix(1), ix(2), conv.command);
  ASSERT_TRUE(skipped) << skipped.error().to_string();
  EXPECT_EQ(bytes_of(*skipped), bytes_of(*one));
}

// A StoTrf of the register-file load: rows of 16 bytes from byte 16 of each
// of the 64 slices, 3 flits of every 4 kept.
tr::Command store_command() {
  tr::LoadRegisterFile load;
  const BufferShape in({{AxisTag::label("s"), 64}}, {}, {{AxisTag::label("c"), 128}}, 16);
  load.fetch_network.input_shape = in;
  load.fetch_network.element_type = qi8(0, 1.0);
  load.fetch_network.flit_size = 16;
  load.write_to_rf.input_shape = in;
  load.write_to_rf.element_type = qi8(0, 1.0);
  // The walk starts one flit into a slice's 128 bytes, so bytes 0 to 15 never reach the image.
  load.write_to_rf.data_offset = 16;
  // 64 bytes at 16 per flit are 4 flits, exactly one period. Three of them are kept, so a slice's
  // image is 3 x 16 = 48 bytes, and 64 slices give 3072.
  load.write_to_rf.rf_size = 64;
  load.write_to_rf.write_flits_per_period = 4;
  load.write_to_rf.write_valid_flits_per_period = 3;
  load.write_to_rf.write_flit_size = 16;
  tr::CommandStoTrf store;
  store.load_tensor_register_file.load_register_file = std::move(load);
  return tr::Command::StoTrf{std::move(store)};
}

TEST(TamrelCommand, StoresTheRegisterFileImage) {
  npu_config::ScopedGlobalConfig scoped(tamrel_chip());
  const BufferShape in({{AxisTag::label("s"), 64}}, {}, {{AxisTag::label("c"), 128}}, 16);
  const Tensor input = patterned(in, qi8(0, 1.0));
  const auto source = bytes_of(input.buffer());
  const BufferShape image({{AxisTag::label("s"), 64}}, {}, {{AxisTag::label("x"), 48}}, 16);
  // Tensor 1 has the image's exact size. Tensor 2 has room for the dropped flit as well, 64 x 64 =
  // 4096 bytes, and serves the size refusal at the end.
  const TensorMap tensors = map_of(
      {input, declared(image, qi8(0, 1.0)),
       declared(BufferShape({{AxisTag::label("s"), 64}}, {}, {{AxisTag::label("x"), 64}}, 16),
                qi8(0, 1.0))});
  const auto out = run_operator(command_of({ix(0)}, std::nullopt, ix(1), store_command()), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  const auto got = bytes_of(*out);
  // Asserted before the loop, which indexes `got` up to byte 64 x 48 - 1.
  ASSERT_EQ(got.size(), 64u * 48);
  for (std::size_t s = 0; s < 64; ++s) {
    for (std::size_t b = 0; b < 48; ++b) {
      // Slices lie 48 bytes apart in the image and 128 in the source: for s = 1, b = 0, image byte
      // 48 is source byte 128 + 16 = 144. The kept flits are the first three of the period, source
      // bytes 16 to 63 of a slice; bytes 64 to 79 are dropped.
      ASSERT_EQ(got[s * 48 + b], source[s * 128 + 16 + b]) << s << " " << b;
    }
  }
  // An output of another size than the image.
  EXPECT_EQ(
      error_text(run_operator(command_of({ix(0)}, std::nullopt, ix(2), store_command()), tensors)),
      "a register-file image of 3072 bytes for an output of 4096 bytes");
}

TEST(TamrelCommand, RefusesWhatItCannotRun) {
  npu_config::ScopedGlobalConfig scoped(tamrel_chip());
  const TamrelConvCase conv = tamrel_conv_case();
  const TensorMap tensors = map_of({conv.input, conv.register_file, conv.output});
  struct Case {
    const char* what;
    npu_ir::OperatorOption op;
    std::string error;
  };
  // The row with ix(5) has two things wrong, an absent output and a command that is not
  // implemented. It expects the message about the output, which pins the order of those two
  // checks.
  const Case cases[] = {
      {"no inputs", command_of({}, ix(1), ix(2), conv.command), "no input tensor"},
      {"absent inputs", command_of({ix(8), ix(9)}, ix(1), ix(2), conv.command), "no input tensor"},
      {"store without inputs", command_of({}, std::nullopt, ix(2), store_command()),
       "no input tensor"},
      {"no trf", command_of({ix(0)}, std::nullopt, ix(2), conv.command), "no trf tensor"},
      {"trf naming no tensor", command_of({ix(0)}, ix(9), ix(2), conv.command), "no trf tensor"},
      {"store with trf", command_of({ix(0)}, ix(1), ix(2), store_command()),
       "no input trf for stotrf"},
      {"vector store", command_of({ix(0)}, std::nullopt, ix(2), tr::Command::StoVrf{}),
       "not yet implemented"},
      {"no output", command_of({ix(0)}, std::nullopt, ix(5), tr::Command::StoVrf{}),
       "no tensor exists for 5"},
      // A register file shorter than the sequencer's walk.
      {"short trf", command_of({ix(0)}, ix(0), ix(2), conv.command), "tensor-register-file"},
  };
  // Directly: the entry would refuse the missing tensors before.
  for (const Case& c : cases) {
    const auto& op = c.op.as<npu_ir::op::TamrelCommand>();
    const std::string text =
        error_text(calculate_tamrel_command(tensors, op.inputs, op.trf, op.output, *op.inner));
    // A substring match, so a row may give just the telling part of a message, as the short
    // register file does.
    EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
  }
}

}  // namespace
}  // namespace npu_executor::testing
