// Rows of the lowered-layout moves, their expected values written out from
// the layouts' index rules.
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/lowered_bias.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {

namespace {

using I8 = std::vector<std::int8_t>;

TensorShape tag_buffer(std::vector<std::pair<std::string, std::uint64_t>> axes) {
  std::vector<npu_ir_common::AxisTagSize> entries;
  for (const auto& [label, size] : axes)
    entries.push_back(npu_ir_common::AxisTagSize::from_label_text(label, size));
  return npu_ir_common::BufferShape({}, std::move(entries), {}, 1);
}

}  // namespace

void add_lowered_moves_rows(std::vector<CoverageRow>& rows) {
  // 64 slices (Ho 8 x Co 8) of one row of two elements, 32 aligned slots.
  const TensorShape one_row = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  std::vector<std::int8_t> storage(64 * 32, 0);
  for (std::size_t s = 0; s < 64; ++s)
    for (std::size_t w = 0; w < 2; ++w)
      storage[s * 32 + w] = static_cast<std::int8_t>(s * 2 + w + 1);

  // One row on top of each HeightOuter partition: the previous partition's
  // row (same Co), the zero point 5 above the first.
  {
    const ElementType type = qi8(5, 1.0);
    std::vector<std::int8_t> padded(64 * 2 * 32, 0);
    for (std::size_t ho = 0; ho < 8; ++ho)
      for (std::size_t co = 0; co < 8; ++co)
        for (std::size_t w = 0; w < 2; ++w) {
          const std::size_t s = ho * 8 + co;
          padded[(s * 2) * 32 + w] =
              ho == 0 ? std::int8_t{5} : storage[((ho - 1) * 8 + co) * 32 + w];
          padded[(s * 2 + 1) * 32 + w] = storage[s * 32 + w];
        }
    rows.push_back({"LowLevelPad copies the row above each partition",
                    {tensor_of(one_row, type, storage)},
                    declared(lowered_nhocohcw(1, 8, 8, 2, 1, 2), type),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::LowLevelPad{in[0], out, 1, 0};
                    },
                    bytes_of_values(padded)});
  }

  // Rows 3 and 4 of the height of 8 take the zero point -2; every
  // alignment slot holds it after lowering again.
  {
    const ElementType type = qi8(-2, 1.0);
    std::vector<std::int8_t> masked(storage.size(), -2);
    for (std::size_t s = 0; s < 64; ++s)
      for (std::size_t w = 0; w < 2; ++w)
        if (s / 8 != 3 && s / 8 != 4) masked[s * 32 + w] = storage[s * 32 + w];
    rows.push_back({"LowLevelMask sets a band of rows to the zero point",
                    {tensor_of(one_row, type, storage)},
                    declared(one_row, type),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::LowLevelMask{in[0], out, 3, 2};
                    },
                    bytes_of_values(masked)});
  }

  // An NHWC tensor of height 8, width 3, 8 channels: from N Ho Co H C W
  // (width aligned to 32) to N Ho Co H W C (channel aligned to 32).
  {
    const ElementType type = qi8(0, 1.0);
    std::vector<std::int8_t> dense(8 * 3 * 8);
    for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<std::int8_t>(i + 1);
    const std::vector<std::byte> from =
        lowered_storage(bytes_of_values(dense), 1, {1, 8, 3, 8}, {1, 8, 8, 1, 1, 3}, 32);
    std::vector<std::int8_t> to(64 * 3 * 32, 0);
    for (std::size_t ho = 0; ho < 8; ++ho)
      for (std::size_t co = 0; co < 8; ++co)
        for (std::size_t w = 0; w < 3; ++w)
          to[((ho * 8 + co) * 3 + w) * 32] = dense[(ho * 3 + w) * 8 + co];
    Tensor input = declared(lowered_nhocohcw(1, 8, 8, 1, 1, 3), type);
    input.buffer_mut() = Buffer::copy_bytes(from);
    rows.push_back(
        {"LowLevelTranspose from width-last to channel-last",
         {input},
         declared(*npu_ir_common::LoweredActivationShape::new_n_ho_co_h_w_c(1, 8, 8, 1, 3, 1),
                  type),
         [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::LowLevelTranspose{in[0], out, {}, {}, {}, {}};
         },
         bytes_of_values(to)});
  }

  // As many valid rows as rows: each slice gains one row below, raw 0 but
  // in the last HeightOuter slice, where the zero point 9 fills the whole
  // aligned row.
  {
    const ElementType type = qi8(9, 1.0);
    std::vector<std::int8_t> grown(64 * 2 * 32, 0);
    for (std::size_t s = 0; s < 64; ++s) {
      for (std::size_t w = 0; w < 2; ++w) grown[s * 64 + w] = storage[s * 32 + w];
      if (s / 8 == 7) std::fill_n(grown.begin() + static_cast<std::ptrdiff_t>(s * 64 + 32), 32, 9);
    }
    rows.push_back({"ParallelogramCopy pads each slice below",
                    {tensor_of(one_row, type, storage)},
                    declared(lowered_nhocohcw(1, 8, 8, 2, 1, 2), type),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::ParallelogramCopy{in[0], out, 1};
                    },
                    bytes_of_values(grown)});
  }

  // Eight rows per slice, one kept; moving down, HeightOuter slice k takes
  // its row k.
  {
    const ElementType type = qi8(0, 1.0);
    std::vector<std::int8_t> tall(64 * 8 * 32, 0);
    for (std::size_t i = 0; i < tall.size(); ++i)
      tall[i] = static_cast<std::int8_t>(i % 32 < 2 ? i / 32 : 0);
    std::vector<std::int8_t> kept(64 * 32, 0);
    for (std::size_t s = 0; s < 64; ++s)
      for (std::size_t w = 0; w < 2; ++w) kept[s * 32 + w] = tall[(s * 8 + s / 8) * 32 + w];
    rows.push_back({"ParallelogramSlice takes row k of slice k",
                    {tensor_of(lowered_nhocohcw(1, 8, 8, 8, 1, 2), type, tall)},
                    declared(one_row, type),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::ParallelogramSlice{in[0], in[0], out, false};
                    },
                    bytes_of_values(kept)});
  }

  // One group of two channels, one bias row: per channel the bias, then
  // scale 0.1 as left shift 0, multiplier 2^30 x 1.6 and right shift 3.
  {
    const npu_ir_common::LoweredBiasShape bias{
        npu_ir_common::AxisSizeMap::from_pairs({{npu_ir_common::Axis::HeightOuter, 1},
                                                {npu_ir_common::Axis::GroupOuter, 1},
                                                {npu_ir_common::Axis::WidthOuter, 1},
                                                {npu_ir_common::Axis::Width, 2},
                                                {npu_ir_common::Axis::Height, 1},
                                                {npu_ir_common::Axis::Channel, 1}}),
        2, 1, 2, false};
    rows.push_back(
        {"AnnotateBias appends the requantisation words",
         {tensor_of(TensorShape(bias), qi32(0.5), std::vector<std::int32_t>{-5, 6})},
         declared(unlabeled({8}), qi32(0.5)),
         [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::AnnotateBias{in[0], out, 1.0, 1.0, {0.1}};
         },
         bytes_of_values(std::vector<std::int32_t>{-5, 0, 1717986918, 3, 6, 0, 1717986918, 3})});
  }

  const ElementType i8 = qi8(0, 1.0);
  rows.push_back({"LowLevelTranspose2 exchanges two tagged axes",
                  {tensor_of(tag_buffer({{"A", 2}, {"B", 3}}), i8, iota_values<std::int8_t>(6))},
                  declared(tag_buffer({{"B", 3}, {"A", 2}}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::LowLevelTranspose2{in[0], out, {}, {}, {}};
                  },
                  bytes_of_values(I8{0, 3, 1, 4, 2, 5})});
  rows.push_back({"LowLevelIntraPad keeps the inner window",
                  {tensor_of(tag_buffer({{"A", 2}, {"B", 4}}), i8, iota_values<std::int8_t>(8, 1))},
                  declared(tag_buffer({{"A", 2}, {"B", 4}}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::LowLevelIntraPad{
                        in[0], out, {{npu_ir_common::AxisTag::label_owned("B"), {1, 1}}}};
                  },
                  bytes_of_values(I8{0, 2, 3, 0, 0, 6, 7, 0})});
}

}  // namespace npu_executor::testing
