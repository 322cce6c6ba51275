// Rows of the device-command family.
#include "npu-config/src/global_config.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tu_convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_executor::testing {

namespace {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::AxisTag;
using npu_ir_common::BufferShape;

// A store into the tensor register file: every slice's 64 bytes in two
// row groups of 32, at the start of each half of the slice's register
// file; the rest of the image stays zero.
cv::CommandStoTrf store_into_register_file() {
  const std::uint64_t slices = npu_config::global_config().num_slices;
  cv::CommandStoTrf store;
  cv::LoadRegisterFile& load = store.load_tensor_register_file.load_register_file;
  load.fetch_network.input_shape =
      BufferShape({{AxisTag::label("N"), slices}}, {}, {{AxisTag::label("C"), 64}}, 32);
  load.fetch_network.element_type = qi8(0, 1.0);
  load.fetch_network.flit_size = 32;
  load.write_to_rf.input_shape = BufferShape({{AxisTag::label("N"), slices}}, {}, {}, 1);
  load.write_to_rf.element_type = qi8(0, 1.0);
  load.write_to_rf.rf_size = 64;
  load.write_to_rf.write_flits_per_period = 1;
  load.write_to_rf.write_valid_flits_per_period = 1;
  load.write_to_rf.write_flit_size = 32;
  store.load_tensor_register_file.mac_rows = 2;
  return store;
}

struct StoreRow {
  Tensor input;
  Tensor image;
  std::vector<std::byte> expected;
};

StoreRow store_row() {
  const auto& config = npu_config::global_config();
  const std::uint64_t slices = config.num_slices;
  const std::uint64_t size = config.register_file_size;
  std::vector<std::int8_t> input(slices * 64);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int8_t>(i * 7 + 3);
  std::vector<std::int8_t> image(slices * size, 0);
  for (std::uint64_t s = 0; s < slices; ++s)
    for (std::uint64_t b = 0; b < 32; ++b) {
      image[s * size + b] = input[s * 64 + b];
      image[s * size + size / 2 + b] = input[s * 64 + 32 + b];
    }
  return {tensor_of(TensorShape(BufferShape({{AxisTag::label("N"), slices}}, {},
                                            {{AxisTag::label("C"), 64}}, 32)),
                    qi8(0, 1.0), input),
          declared(TensorShape(BufferShape({{AxisTag::label("N"), slices}}, {},
                                           {{AxisTag::label("C"), size}}, 1)),
                   qi8(0, 1.0)),
          bytes_of_values(image)};
}

npu_ir::op::CorvantaCommand store_command(TensorIndex in, TensorIndex out) {
  npu_ir::op::CorvantaCommand op;
  op.sram_inputs = {in};
  op.outputs = {out};
  op.inner = cv::Command::StoTrf{store_into_register_file()};
  return op;
}

// A unit that fetches its input and commits it as it arrives: every slice's
// 64 bytes, in place.
npu_utils::Result<npu_ir::tu_ops::TensorUnit> copying_unit(const BufferShape& rows) {
  npu_ir::tu_ops::TensorUnit unit;
  unit.fetch_sequencer =
      TRY(cv::FetchSequencer::create(rows, qi8(0, 1.0), std::nullopt, std::nullopt));
  unit.fetch_network.input_shape = TRY(unit.fetch_sequencer.output_shape());
  unit.fetch_network.element_type = qi8(0, 1.0);
  unit.fetch_network.flit_size = npu_config::global_config().fetch_network_width;
  unit.commit_unit =
      commit_in_order(TRY(unit.fetch_network.read_layout()).to_buffer_shape(), qi8(0, 1.0));
  return unit;
}

}  // namespace

void add_device_command_rows(std::vector<CoverageRow>& rows) {
  // 5 + (0 + 1 + 2 + 3), then zeros.
  rows.push_back({"TestDynamicCode degree 4",
                  {tensor_of(unlabeled({3}), qi32(1.0), std::vector<std::int32_t>{5, 7, 9})},
                  declared(unlabeled({3}), qi32(1.0)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    npu_ir::op::TestDynamicCode op;
                    op.input = in[0];
                    op.degree = 4;
                    op.output = out;
                    return op;
                  },
                  bytes_of_values(std::vector<std::int32_t>{11, 0, 0})});

  // A pass program of one node: every element times 2.
  const TensorShape row = npu_ir_common::BufferShape(
      {}, {}, {npu_ir_common::AxisTagSize{npu_ir_common::AxisTag::label("x"), 4}}, 4);
  rows.push_back({"LowLevelPassOps doubling",
                  {tensor_of(row, ElementType::float32(), std::vector<float>{1, -2, 3.5f, 0})},
                  declared(row, ElementType::float32()),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    namespace vo = npu_ir::vector_ops;
                    vo::Branch all;
                    all.valid_ids.push_back(vo::BranchId{0});
                    all.operand = vo::RhsValue::Const{vo::PassValue::from_f32(2.0f)};
                    vo::PassNode twice;
                    twice.pass_op = vo::PassOp::Binary{vo::BinaryOp::MulF, {0, 1}, false};
                    twice.branches.push_back(std::move(all));
                    vo::PassOps ops;
                    ops.branches.decls.push_back(
                        vo::BranchDecl{vo::BranchId{0}, vo::InputCmp::True{}});
                    ops.input_alloc_types.push_back(vo::RhsAllocType::Auto{});
                    ops.passes.emplace_back().nodes.push_back(std::move(twice));
                    npu_ir::op::LowLevelPassOps op;
                    op.inputs = {in[0]};
                    op.output = out;
                    op.ops = npu_ir::Box<vo::PassOps>(std::move(ops));
                    return op;
                  },
                  bytes_of_values(std::vector<float>{2, -4, 7, 0})});
  // A one-unit tensor-unit program.
  {
    StoreRow row = store_row();
    const BufferShape rows_shape = **row.input.shape().as_buffer();
    const npu_ir::tu_ops::TensorUnit unit = copying_unit(rows_shape).value();
    rows.push_back(
        {"LowLevelTuOps copy",
         {row.input},
         declared(TensorShape(unit.commit_unit.output_shape().value()), qi8(0, 1.0)),
         [unit](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           npu_ir::op::LowLevelTuOps op;
           op.inputs = {in[0]};
           op.output = out;
           op.inner = {unit};
           return op;
         },
         bytes_of(row.input.buffer())});
  }
  // The command route (124), and the same command wrapped (125).
  {
    StoreRow row = store_row();
    rows.push_back({"CorvantaCommand StoTrf",
                    {row.input},
                    row.image,
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return store_command(in[0], out);
                    },
                    row.expected});
    rows.push_back({"CorvantaCommandSpec StoTrf",
                    {row.input},
                    row.image,
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      npu_ir::op::CorvantaCommandSpec spec;
                      spec.inner = npu_ir::OperatorOption(store_command(in[0], out));
                      return spec;
                    },
                    std::move(row.expected)});
  }
}

}  // namespace npu_executor::testing
