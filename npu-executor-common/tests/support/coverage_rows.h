// The coverage table: for every kind the dispatcher serves, one or more rows
// (the operator's tensors, the operator made for the indexes they get, the
// output's expected bytes), shared by the entry's coverage test and the
// runtime's, which runs each row as one CPU task of a program on the
// simulated device. Each family adds its rows in its own file under
// coverage/ and its line to coverage_rows(); a kind leaves
// not_yet_served_kinds() when its rows arrive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"

namespace npu_executor::testing {

using MakeOperator = std::function<npu_ir::OperatorOption(
    std::span<const npu_ir_common::TensorIndex> inputs, npu_ir_common::TensorIndex output)>;

// The operator of a kind record with `input` and `output` fields only.
template <typename K>
MakeOperator unary_operator() {
  return [](std::span<const npu_ir_common::TensorIndex> in,
            npu_ir_common::TensorIndex out) -> npu_ir::OperatorOption {
    K op;
    op.input = in[0];
    op.output = out;
    return op;
  };
}

struct CoverageRow {
  std::string label;
  // With their data; in the runtime, the program's inputs.
  std::vector<npu_ir_common::Tensor> inputs;
  // Declared, without data.
  npu_ir_common::Tensor output;
  MakeOperator make;
  std::vector<std::byte> expected;
  // False for kinds the runtime runs as tasks of their own (Alias, Coalesce),
  // which a program cannot hold as a CPU task, and for rows of a chip of
  // their own (below): the entry's table runs the row, the runtime's skips
  // it.
  bool cpu_task = true;
  // The chip a row of one chip generation's behaviour runs on (empty: the
  // process's): the entry's table runs it under that chip's configuration.
  // The runtime's program and process name one chip, so it skips the row.
  std::string chip = {};

  // The operator over indexes 0 .. n-1 for the inputs and n for the output,
  // and the map holding them there.
  npu_ir::OperatorOption option() const;
  npu_ir_common::TensorMap tensors() const;
};

// Every row, family by family.
const std::vector<CoverageRow>& coverage_rows();

// The kinds whose arm is still the dispatcher's "not implemented: {}".
const std::vector<std::uint32_t>& not_yet_served_kinds();

// The family row lists (coverage/<family>_rows.cpp).
void add_frame_rows(std::vector<CoverageRow>& rows);
void add_layout_rows(std::vector<CoverageRow>& rows);
void add_data_movement_rows(std::vector<CoverageRow>& rows);
void add_device_command_rows(std::vector<CoverageRow>& rows);
void add_tamrel_command_rows(std::vector<CoverageRow>& rows);
void add_elementwise_rows(std::vector<CoverageRow>& rows);
void add_normalization_rows(std::vector<CoverageRow>& rows);
void add_softmax_rows(std::vector<CoverageRow>& rows);
void add_rearrange_rows(std::vector<CoverageRow>& rows);
void add_join_rows(std::vector<CoverageRow>& rows);
void add_lookup_rows(std::vector<CoverageRow>& rows);
void add_lowered_moves_rows(std::vector<CoverageRow>& rows);
void add_unary_rows(std::vector<CoverageRow>& rows);
void add_convolution_rows(std::vector<CoverageRow>& rows);
void add_lowered_window_rows(std::vector<CoverageRow>& rows);
void add_reduction_rows(std::vector<CoverageRow>& rows);
void add_einsum_rows(std::vector<CoverageRow>& rows);
void add_matmul_rows(std::vector<CoverageRow>& rows);

// The bytes of a dense N, H, W, C tensor of one-byte or wider elements laid
// out as the lowered activation N, Ho, Co, H, C, W with W aligned to
// `aligned_w` (slots no element reaches hold 0): the layout written out
// independently of the lowering code.
std::vector<std::byte> lowered_storage(std::span<const std::byte> dense, std::size_t width,
                                       std::array<std::uint64_t, 4> nhwc,
                                       std::array<std::uint64_t, 6> lowered,
                                       std::uint64_t aligned_w);

}  // namespace npu_executor::testing
