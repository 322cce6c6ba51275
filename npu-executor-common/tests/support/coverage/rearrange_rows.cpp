// Rows of the re-arranging family, their expected values written out by
// hand.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {

namespace {

using I8 = std::vector<std::int8_t>;

}  // namespace

// Most inputs here count up from 0, so an expected value is also the flat position of the element
// it was read from.
void add_rearrange_rows(std::vector<CoverageRow>& rows) {
  // Inputs and outputs share this type, so values move as raw bytes with no rescaling.
  const ElementType i8 = qi8(0, 1.0);
  // The target size comes from the declared output alone: the three elements line up with its last
  // axis and repeat along the new first one.
  rows.push_back({"Broadcast a row to two rows",
                  {tensor_of(unlabeled({3}), i8, I8{1, 2, 3})},
                  declared(unlabeled({2, 3}), i8),
                  unary_operator<npu_ir::op::Broadcast>(),
                  bytes_of_values(I8{1, 2, 3, 1, 2, 3})});

  // Eight channels of one pixel into 2 x 2 pixels of two channels.
  rows.push_back({"DepthToSpace column-row-depth",
                  {tensor_of(nhwc(1, 1, 1, 8), i8, iota_values<std::int8_t>(8))},
                  declared(nhwc(1, 2, 2, 2), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Output channel d at pixel (row, col) reads input channel d x 4 + row x 2 +
                    // col. Channel 1 of pixel (1, 0) is thus 4 + 2 + 0 = 6, the sixth value after
                    // the first.
                    return npu_ir::op::DepthToSpace{in[0], out,
                                                    npu_ir::DepthSpaceMode::ColumnRowDepth};
                  },
                  bytes_of_values(I8{0, 4, 1, 5, 2, 6, 3, 7})});

  rows.push_back({"SpaceToDepth of a 4 x 4 plane",
                  {tensor_of(labeled("NCHW", {1, 1, 4, 4}), i8, iota_values<std::int8_t>(16))},
                  declared(labeled("NCHW", {1, 4, 2, 2}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // Output channel row x 2 + col gathers the elements at that offset in each 2 x
                    // 2 block. Channel 2 has offset (1, 0), so its position (1, 0) reads plane row
                    // 3, column 0, which is 12.
                    return npu_ir::op::SpaceToDepth{in[0], out,
                                                    npu_ir::DepthSpaceMode::DepthColumnRow};
                  },
                  bytes_of_values(I8{0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15})});

  rows.push_back({"PermuteChannel shuffles 2 x 3 channels",
                  {tensor_of(labeled("NCHW", {1, 6, 1, 1}), i8, iota_values<std::int8_t>(6))},
                  declared(labeled("NCHW", {1, 6, 1, 1}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The sizes 2 x 3 describe the channels before the exchange: output channel i
                    // x 2 + j reads j x 3 + i. Read as the sizes afterwards, they would give 0, 2,
                    // 4, 1, 3, 5.
                    return npu_ir::op::PermuteChannel{in[0], out, {2, 3}, {1, 0}};
                  },
                  bytes_of_values(I8{0, 3, 1, 4, 2, 5})});

  // Nearest, asymmetric, scale 2 on a row of three: coordinates 0, 0.5, 1,
  // ... round down at halves.
  rows.push_back({"Resize nearest doubles a row",
                  {tensor_of(unlabeled({1, 1, 1, 3}), i8, I8{10, 11, 12})},
                  declared(unlabeled({1, 1, 1, 6}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    npu_ir::op::Resize r;
                    r.input = in[0];
                    r.output = out;
                    // One factor per axis; the last must agree with the declared width, 3 x 2 = 6.
                    r.scales = {1, 1, 1, 2};
                    r.mode = npu_ir::ResizeMode::Nearest;
                    r.coordinate_transformation_mode =
                        npu_ir::CoordinateTransformationMode::Asymmetric;
                    // Output 5 has coordinate 2.5 and must read element 2; rounding up would point
                    // to 3, past the end of the row.
                    r.nearest_mode = npu_ir::NearestMode::RoundPreferFloor;
                    return r;
                  },
                  bytes_of_values(I8{10, 10, 11, 11, 12, 12})});

  // 2 x 2 windows of a 3 x 3 plane: (kh, kw, oh, ow) reads (oh + kh, ow + kw).
  rows.push_back({"ImageToColumn of 2 x 2 windows",
                  {tensor_of(labeled("NCHW", {1, 1, 3, 3}), i8, iota_values<std::int8_t>(9))},
                  declared(unlabeled({1, 1, 2, 2, 2, 2}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    // The labeled shape gives the 2 x 2 window. With no padding and steps of one,
                    // 3 - 2 + 1 = 2 positions fit each way, the last two output axes. Entry (1, 0,
                    // 0, 1) reads plane (1, 1), which is 4.
                    return npu_ir::op::ImageToColumn{
                        in[0],
                        out,
                        *labeled("NHWC", {1, 2, 2, 1}).as_labeled().value(),
                        npu_ir_common::Padding{},
                        npu_ir_common::HeightWidth::one(),
                        npu_ir_common::HeightWidth::one()};
                  },
                  bytes_of_values(I8{0, 1, 3, 4, 1, 2, 4, 5, 3, 4, 6, 7, 4, 5, 7, 8})});

  // Equal labeled shapes: each of the 64 slices keeps the first of its two
  // rows (of 32 aligned bytes).
  {
    // Each slice takes 64 bytes here, two rows of 32, against 32 in the output.
    const TensorShape two_rows = lowered_nhocohcw(1, 8, 8, 2, 1, 2);
    std::vector<std::int8_t> storage(64 * 2 * 32);
    // Fills the alignment slots too, so copying whole 32-byte rows would not give the expected
    // zeros there. The cast wraps: slot 43 holds 130 - 256 = -126.
    for (std::size_t i = 0; i < storage.size(); ++i)
      storage[i] = static_cast<std::int8_t>(i * 3 + 1);
    // The first row's two elements; its alignment slots read 0.
    std::vector<std::int8_t> kept(64 * 32, 0);
    // Slice 1 reads storage slots 64 and 65, raw -63 and -60, and skips its second row, which
    // starts at slot 96.
    for (std::size_t slice = 0; slice < 64; ++slice)
      for (std::size_t w = 0; w < 2; ++w) kept[slice * 32 + w] = storage[slice * 64 + w];
    // Height 16 is 8 height-outer slices of two rows. The same shape serves as input and output
    // shape, so no axis is repeated and only the lowered shapes differ.
    const auto same = *labeled("NHWC", {1, 16, 2, 8}).as_labeled().value();
    rows.push_back(
        {"LowLevelBroadcast keeps the output's slice height",
         {tensor_of(two_rows, i8, storage)},
         declared(lowered_nhocohcw(1, 8, 8, 1, 1, 2), i8),
         [same](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           // The builder holds its own copy of the shape, as it outlives this block.
           return npu_ir::op::LowLevelBroadcast{in[0], out, same, same};
         },
         bytes_of_values(kept)});
  }
}

}  // namespace npu_executor::testing
