// Rows of the joining family, their expected values written out by hand.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor::testing {

namespace {

using I8 = std::vector<std::int8_t>;

template <typename K>
MakeOperator join_operator(std::uint8_t axis) {
  return [axis](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
    K op;
    op.inputs.assign(in.begin(), in.end());
    op.output = out;
    op.axis = npu_ir_common::AxisIndex(axis);
    return op;
  };
}

}  // namespace

void add_join_rows(std::vector<CoverageRow>& rows) {
  const ElementType i8 = qi8(0, 1.0);
  rows.push_back({"Concatenation appends the bytes",
                  {tensor_of(labeled("HW", {1, 2}), i8, I8{1, 2}),
                   tensor_of(labeled("HW", {1, 3}), i8, I8{3, 4, 5})},
                  declared(labeled("HW", {1, 5}), i8),
                  join_operator<npu_ir::op::Concatenation>(1),
                  bytes_of_values(I8{1, 2, 3, 4, 5})});
  // Columns of two inputs side by side; the second's scale 0.5 requantised
  // into the output's 1.0.
  rows.push_back({"Concatenation requantises along an inner axis",
                  {tensor_of(labeled("HW", {2, 1}), i8, I8{1, 2}),
                   tensor_of(labeled("HW", {2, 1}), qi8(0, 0.5), I8{6, 8})},
                  declared(labeled("HW", {2, 2}), i8),
                  join_operator<npu_ir::op::Concatenation>(1),
                  bytes_of_values(I8{1, 3, 2, 4})});
  rows.push_back({"LowLevelConcatenation joins rows",
                  {tensor_of(labeled("HW", {1, 2}), i8, I8{1, 2}),
                   tensor_of(labeled("HW", {2, 2}), i8, I8{3, 4, 5, 6})},
                  declared(labeled("HW", {3, 2}), i8),
                  join_operator<npu_ir::op::LowLevelConcatenation>(0),
                  bytes_of_values(I8{1, 2, 3, 4, 5, 6})});

  // Rows 2 to 4 of a 6-row NHWC input into a lowered activation of 8 rows
  // (one per HeightOuter slice, 32 aligned bytes each).
  {
    std::vector<std::int8_t> dense(6 * 2 * 8);
    for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<std::int8_t>(i + 1);
    const std::vector<std::byte> band(reinterpret_cast<const std::byte*>(dense.data()) + 2 * 16,
                                      reinterpret_cast<const std::byte*>(dense.data()) + 5 * 16);
    rows.push_back({"Alias takes a band of rows",
                    {tensor_of(nhwc(1, 6, 2, 8), i8, dense)},
                    declared(lowered_nhocohcw(1, 8, 8, 1, 1, 2), i8),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::Alias{{in[0]}, out, 2, {3}};
                    },
                    lowered_storage(band, 1, {1, 3, 2, 8}, {1, 8, 8, 1, 1, 2}, 32),
                    false});
  }

  rows.push_back({"Coalesce places inputs at storage offsets",
                  {tensor_of(npu_ir_common::StridedShape::contiguous(std::vector<std::uint64_t>{3}),
                             i8, I8{1, 2, 3}),
                   tensor_of(npu_ir_common::StridedShape::contiguous(std::vector<std::uint64_t>{2}),
                             i8, I8{4, 5})},
                  declared(unlabeled({8}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::Coalesce{
                        {in[0], in[1]}, out, {0, 5}, npu_ir_common::AxisIndex(0)};
                  },
                  bytes_of_values(I8{1, 2, 3, 0, 0, 4, 5, 0}),
                  false});
}

}  // namespace npu_executor::testing
