// Rows of the data-movement family, their expected values written out by
// hand.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {

namespace {

using I8 = std::vector<std::int8_t>;

}  // namespace

// Appends to the caller's list and leaves its existing entries alone. A row carries a name, input
// tensors, a declared output, a maker that builds the operator from tensor indices handed to it,
// and the expected output bytes. Those bytes are stored values, not real ones, so quantised fills
// appear as their encoded number.
void add_data_movement_rows(std::vector<CoverageRow>& rows) {
  const ElementType i8 = qi8(0, 1.0);
  // The element at row r, column c holds 4r + c, so an expected value tells which cell it came
  // from.
  const Tensor grid = tensor_of(labeled("HW", {4, 4}), i8, iota_values<std::int8_t>(16));
  // Rows 3, 2 (step -1) and columns 0, 2 (step 2).
  rows.push_back({"Slice negative and positive steps",
                  {grid},
                  declared(labeled("HW", {2, 2}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Starts and steps are given per axis, and the extents come from the declared
                    // 2 x 2 output: row 3 gives 12 and 14, row 2 gives 8 and 10.
                    return npu_ir::op::Slice{in[0], out, {3, 0}, {-1, 2}};
                  },
                  bytes_of_values(I8{12, 14, 8, 10})});

  // Channels last to first.
  rows.push_back({"Transpose NHWC to NCHW",
                  {tensor_of(nhwc(1, 2, 2, 3), i8, iota_values<std::int8_t>(12))},
                  declared(labeled("NCHW", {1, 3, 2, 2}), i8),
                  unary_operator<npu_ir::op::Transpose>(),
                  bytes_of_values(I8{0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11})});

  // One row before, one column after, filled with the zero point 5.
  rows.push_back({"Pad Zero on i8 gives the zero point",
                  {tensor_of(labeled("HW", {2, 2}), qi8(5, 0.1), I8{1, 2, 3, 4})},
                  declared(labeled("HW", {3, 3}), qi8(5, 0.1)),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // One (before, after) pair per axis: H gains a row on top, W a column on the
                    // right.
                    return npu_ir::op::Pad{
                        in[0], out, {{1, 0}, {0, 1}}, npu_ir_common::PadValue::Zero};
                  },
                  bytes_of_values(I8{5, 5, 5, 1, 2, 5, 3, 4, 5})});

  rows.push_back({"LowLevelSlice rows 1 and 2",
                  {tensor_of(labeled("HW", {4, 3}), i8, iota_values<std::int8_t>(12))},
                  declared(labeled("HW", {2, 3}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The 1 is the first row taken along axis 0; the declared output's height of 2
                    // sets how many follow.
                    return npu_ir::op::LowLevelSlice{in[0], out, 1, npu_ir_common::AxisIndex(0)};
                  },
                  bytes_of_values(I8{3, 4, 5, 6, 7, 8})});

  // The added cells lie at the end of both axes and hold the stored zero point -3, which stands
  // for a real 0.
  rows.push_back({"LowLevelExpand fills the zero point",
                  {tensor_of(labeled("HW", {2, 2}), qi8(-3, 1.0), I8{1, 2, 3, 4})},
                  declared(labeled("HW", {3, 3}), qi8(-3, 1.0)),
                  unary_operator<npu_ir::op::LowLevelExpand>(),
                  bytes_of_values(I8{1, 2, -3, 3, 4, -3, -3, -3, -3})});

  // A lowered activation of 64 slices, one aligned row of 32 each, refitted
  // to slices of two rows: each slice's bytes followed by as many zeros.
  const TensorShape small = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  const TensorShape tall = lowered_nhocohcw(1, 8, 8, 2, 1, 2);
  // The width of 2 fills only two bytes of a 32-byte row; the others get a pattern too, so the row
  // also shows that padding bytes are carried over.
  std::vector<std::int8_t> storage(64 * 32);
  // The cast wraps modulo 256: i = 19 gives 133, stored as -123. As 7 is odd, the 32 bytes of a
  // slice all differ.
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::int8_t>(i * 7);
  std::vector<std::int8_t> refit(2 * storage.size(), 0);
  // Slice i / 32 now starts at a multiple of 64: byte 33, the second of slice 1, moves to 65.
  for (std::size_t i = 0; i < storage.size(); ++i) refit[(i / 32) * 64 + i % 32] = storage[i];
  rows.push_back({"LowLevelReshape zero-fills each slice",
                  {tensor_of(small, i8, storage)},
                  declared(tall, i8),
                  unary_operator<npu_ir::op::LowLevelReshape>(),
                  bytes_of_values(refit)});
  // The output has another zero point and scale, yet the same bytes are expected: the reshape
  // moves storage and does not requantise.
  rows.push_back({"LowLevelReshape of equal storage",
                  {tensor_of(small, i8, storage)},
                  declared(small, qi8(1, 2.0)),
                  unary_operator<npu_ir::op::LowLevelReshape>(),
                  bytes_of_values(storage)});

  // Width 3 of each slice's row of 32 trimmed to 2: positions 2 to 31 take
  // the mask value -2 (scale 1, zero point 0).
  {
    // The expectation starts as a copy because the first two bytes of each slice must survive.
    std::vector<std::int8_t> trimmed = storage;
    for (std::size_t i = 0; i < trimmed.size(); ++i)
      if (i % 32 >= 2) trimmed[i] = -2;
    rows.push_back({"LowLevelTrim width to 2",
                    {tensor_of(lowered_nhocohcw(1, 8, 8, 1, 1, 3), i8, storage)},
                    declared(lowered_nhocohcw(1, 8, 8, 1, 1, 3), i8),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::LowLevelTrim{in[0], out,
                                                      npu_ir_common::AxisTag::label("W"), 2, -2.0f};
                    },
                    bytes_of_values(trimmed)});
  }

  // The input rows keep their place at the top left, so the output's wider stride puts a 0 after 2
  // and after 4.
  rows.push_back({"Unpack into a larger output",
                  {tensor_of(labeled("HW", {2, 2}), i8, I8{1, 2, 3, 4})},
                  declared(labeled("HW", {3, 3}), i8),
                  unary_operator<npu_ir::op::Unpack>(),
                  bytes_of_values(I8{1, 2, 0, 3, 4, 0, 0, 0, 0})});
}

}  // namespace npu_executor::testing
