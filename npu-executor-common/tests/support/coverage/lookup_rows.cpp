// Rows of the lookup family, their expected values written out by hand.
#include "npu-config/src/presets.h"
#include "npu-executor-common/tests/support/coverage_rows.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

namespace npu_executor::testing {

namespace {

using I8 = std::vector<std::int8_t>;

TensorShape tagged(std::initializer_list<std::pair<const char*, std::uint64_t>> axes) {
  std::vector<npu_ir_common::AxisTagSize> entries;
  for (const auto& [label, size] : axes)
    entries.push_back(npu_ir_common::AxisTagSize::from_label_text(label, size));
  return npu_ir_common::TaggedShape(std::move(entries));
}

}  // namespace

void add_lookup_rows(std::vector<CoverageRow>& rows) {
  const ElementType i8 = qi8(0, 1.0);
  rows.push_back({"Gather row 2 at a scalar index",
                  {tensor_of(labeled("HW", {5, 3}), i8, iota_values<std::int8_t>(15)),
                   tensor_of(unlabeled({}), ElementType::int64(), std::vector<std::int64_t>{2})},
                  declared(labeled("HW", {1, 3}), i8),
                  [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                    return npu_ir::op::Gather{in[0], in[1], out, 0};
                  },
                  bytes_of_values(I8{6, 7, 8})});

  {
    const TensorShape gathered = tagged({{"A", 2}, {"B", 2}});
    const npu_ir_common::ProjectionShape projection(
        npu_ir_common::StridedShape(),
        npu_ir_common::StridedShape::from_tagged_sizes(gathered.as_tagged().value()->axes()),
        npu_ir_common::StridedShape(), 1);
    rows.push_back({"TensorDmaGather slices 2 and 0",
                    {tensor_of(tagged({{"A", 3}, {"B", 2}}), i8, iota_values<std::int8_t>(6)),
                     tensor_of(tagged({{"A", 2}}), ElementType::int32_unit_scale(),
                               std::vector<std::int32_t>{2, 0})},
                    declared(projection, i8),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::TensorDmaGather{in[0], in[1], out};
                    },
                    bytes_of_values(I8{4, 5, 0, 1})});
  }

  {
    std::vector<float> table(256);
    for (int k = 0; k < 256; ++k) table[k] = 0.5f * static_cast<float>(k);
    rows.push_back({"TableLookup reads the byte unsigned",
                    {tensor_of(unlabeled({3}), i8, I8{0, -1, 5}),
                     tensor_of(unlabeled({256}), ElementType::float32(), table)},
                    declared(unlabeled({3}), ElementType::float32()),
                    [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
                      return npu_ir::op::TableLookup{in[0], in[1], out};
                    },
                    bytes_of_values(std::vector<float>{0.0f, 127.5f, 2.5f})});
  }

  // A lowered table whose entry k holds 7 k.
  {
    std::vector<std::int8_t> entries(256);
    for (int k = 0; k < 256; ++k) entries[k] = static_cast<std::int8_t>(k * 7);
    const Tensor table =
        lowered_table_of(tensor_of(npu_ir_common::LabeledShape::new_1d(256), qi8(3, 0.5), entries));
    rows.push_back(
        {"LowLevelTableLookup through the unlowered table",
         {tensor_of(unlabeled({4}), qu8(0, 1.0), std::vector<std::uint8_t>{0, 1, 200, 255}), table},
         declared(unlabeled({4}), qi8(3, 0.5)),
         [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::LowLevelTableLookup{in[0], in[1], out, std::nullopt};
         },
         bytes_of_values(
             I8{0, 7, static_cast<std::int8_t>(200 * 7), static_cast<std::int8_t>(255 * 7)})});
  }

  // The second generation looks up through the fetch stage: the lowered
  // table holds one 64-entry quarter of the table in the first of two rows
  // of each of the first four slices (the second row holds other bytes);
  // every key of rows of 64 gets entry 3 k + 1.
  {
    const char* chip = "corvanta";
    const std::uint64_t slices = npu_config::Config::from_name(chip)->num_slices;
    const auto label = [](const char* text) { return npu_ir_common::AxisTag::label(text); };
    const npu_ir_common::BufferShape table_layout({{label("No"), slices}}, {{label("H"), 2}},
                                                  {{label("W"), 64}}, 64);
    I8 table(slices * 128);
    for (std::size_t k = 0; k < table.size(); ++k) table[k] = static_cast<std::int8_t>(0x55 ^ k);
    for (std::size_t k = 0; k < 256; ++k)
      table[(k / 64) * 128 + k % 64] = static_cast<std::int8_t>(3 * k + 1);
    const npu_ir_common::BufferShape layout({{label("P"), slices}}, {{label("H"), 1}},
                                            {{label("W"), 64}}, 64);
    const TensorShape shape(layout.into_buffer_projection());
    std::vector<std::uint8_t> keys(slices * 64);
    I8 entries(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      keys[k] = static_cast<std::uint8_t>(k * 37 + 11);
      entries[k] = static_cast<std::int8_t>(3 * keys[k] + 1);
    }
    rows.push_back(
        {"LowLevelTableLookup through the fetch stage's table on the second generation",
         {tensor_of(shape, qu8(0, 1.0), keys), tensor_of(table_layout, qi8(0, 1.0), table)},
         declared(shape, qi8(0, 1.0)),
         [](std::span<const TensorIndex> in, TensorIndex out) -> npu_ir::OperatorOption {
           return npu_ir::op::LowLevelTableLookup{in[0], in[1], out, 2};
         },
         bytes_of_values(entries),
         false,
         chip});
  }
}

}  // namespace npu_executor::testing
