// The lookup family through the execution entry (from the record and
// decoded): Gather at a scalar index against ONNX Runtime's Gather and
// against TensorDmaGather, TensorDmaGather against a take written from its
// index rule, TableLookup on every table width and on packed 4-bit tables,
// LowLevelTableLookup over a lowered table (through the fetch stage on the
// second generation), and the refusals a decoded program can reach (every
// index checked before anything is read).
#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

namespace npu_executor::testing {
namespace {

using npu_ir::OperatorOption;
namespace op = npu_ir::op;
using I8 = std::vector<std::int8_t>;

// Keeps the pairs in the order given, outermost axis first. dense_projection relies on that order
// when it turns the tags into a memory layout.
TensorShape tagged(std::vector<std::pair<std::string, std::uint64_t>> axes) {
  std::vector<npu_ir_common::AxisTagSize> entries;
  for (const auto& [label, size] : axes)
    entries.push_back(npu_ir_common::AxisTagSize::from_label_text(label, size));
  return npu_ir_common::TaggedShape(std::move(entries));
}

// A projection laying the tagged axes out densely in their order.
TensorShape dense_projection(const TensorShape& tags) {
  // Puts all the axes in the middle one of the three strided groups and leaves the outer and tail
  // groups empty. With an alignment of 1 no padding slots appear, so the output bytes can be
  // compared directly with a densely packed reference. The argument must hold a tagged shape,
  // because the result of as_tagged is unwrapped without a fallback.
  return npu_ir_common::ProjectionShape(
      npu_ir_common::StridedShape(),
      npu_ir_common::StridedShape::from_tagged_sizes(tags.as_tagged().value()->axes()),
      npu_ir_common::StridedShape(), 1);
}

// The shape has no axes at all, yet holds one element. That differs from a one-element vector of
// shape {1}, which Gather answers with "not implemented: Gather" in the refusals test below.
Tensor scalar_i64(std::int64_t v) {
  return tensor_of(unlabeled({}), ElementType::int64(), std::vector<std::int64_t>{v});
}

// Three results have to agree byte for byte: ONNX Runtime's, that of Gather for both output
// shapes, and that of TensorDmaGather. ONNX Runtime's bytes are the reference for the other two,
// so a mistake shared by our two operators would still show up.
TEST(LookupArms, GatherAtAScalarIndexMatchesOnnxRuntimeAndTensorDmaGather) {
  // A 4 x 3 x 5 input; each axis and index; the output with the gathered
  // axis dropped (ONNX's scalar form) and with it kept at 1.
  const std::vector<std::uint64_t> sizes = {4, 3, 5};
  // Only TensorDmaGather needs these labels, since it finds the gathered axis by tag. Gather takes
  // the axis as a number and runs on unlabeled shapes.
  const std::vector<std::string> labels = {"A", "B", "C"};
  // The element types are 1, 4 and 8 bytes wide, so the slice copy is exercised at several
  // strides. The indices are the first, the last and the second position; on the axis of 5 they
  // are 0, 4 and 1.
  for (const ElementType& type : {qi8(2, 0.5), ElementType::float32(), ElementType::int64()})
    for (std::size_t axis = 0; axis < 3; ++axis)
      for (std::int64_t index :
           {std::int64_t{0}, static_cast<std::int64_t>(sizes[axis] - 1), std::int64_t{1}}) {
        const Tensor input = patterned(unlabeled({4, 3, 5}), type);
        // For axis 1 the dropped shape is {4, 5} and the kept one {4, 1, 5}. Both hold 20 elements
        // in the same order, which is why a single reference serves both outputs.
        std::vector<std::uint64_t> dropped, kept = sizes;
        for (std::size_t k = 0; k < 3; ++k)
          if (k != axis) dropped.push_back(sizes[k]);
        kept[axis] = 1;
        const Tensor short_out = declared(npu_ir_common::UnlabeledShape{dropped}, type);
        const Tensor long_out = declared(npu_ir_common::UnlabeledShape{kept}, type);
        OnnxNode node{"Gather",
                      {{"x", input}, {"i", scalar_i64(index), true}},
                      {{"axis", static_cast<std::int64_t>(axis)}},
                      type};
        const auto theirs = run_onnx_node(node);
        ASSERT_TRUE(theirs) << theirs.error().to_string();
        for (const Tensor& out : {short_out, long_out}) {
          // The operands follow the order of map_of: the input at 0, the scalar index at 1 and the
          // output at 2. The last field is the axis number.
          const auto ours = run_operator(op::Gather{ix(0), ix(1), ix(2), axis},
                                         map_of({input, scalar_i64(index), out}));
          ASSERT_TRUE(ours) << ours.error().to_string();
          EXPECT_EQ(bytes_of(*ours), *theirs) << display_string(type) << " axis " << axis;
        }
        // The same slice through TensorDmaGather with one Int32 index.
        std::vector<std::pair<std::string, std::uint64_t>> in_tags, out_tags;
        // The output keeps the gathered axis at size 1, because the index tensor carries that axis
        // with one entry and the output extent has to equal the number of indices.
        for (std::size_t k = 0; k < 3; ++k) {
          in_tags.emplace_back(labels[k], sizes[k]);
          out_tags.emplace_back(labels[k], kept[k]);
        }
        // The same bytes are placed under a tagged shape, so both operators read identical
        // elements and only the way the axis is named differs.
        Tensor tagged_in = declared(tagged(in_tags), type);
        tagged_in.buffer_mut() = input.buffer();
        // The label on the index tensor selects the axis to gather along; the operator itself has
        // no axis field. Its entries are Int32 here, while the scalar for Gather is Int64.
        const Tensor idx = tensor_of(tagged({{labels[axis], 1}}), ElementType::int32_unit_scale(),
                                     std::vector<std::int32_t>{static_cast<std::int32_t>(index)});
        const auto dma = run_operator(
            op::TensorDmaGather{ix(0), ix(1), ix(2)},
            map_of({tagged_in, idx, declared(dense_projection(tagged(out_tags)), type)}));
        ASSERT_TRUE(dma) << dma.error().to_string();
        EXPECT_EQ(bytes_of(*dma), *theirs);
      }
}

// The expected bytes are built by walking the output in row-major order and mapping each position
// back to its source element, without calling any operator code.
TEST(LookupArms, TensorDmaGatherTakesSlicesInIndexOrder) {
  // Input [A: 3, B: 2, C: 4] of i16-wide elements; indices along each axis,
  // the last one included; the reference is a take written from the rule
  // out[.., j, ..] = in[.., I(j), ..].
  const std::vector<std::uint64_t> sizes = {3, 2, 4};
  const std::vector<std::string> labels = {"A", "B", "C"};
  // Two bytes per element, which is the factor 2 in the byte offsets of the copy below.
  const ElementType type = ElementType::float16();
  const Tensor raw = patterned(unlabeled({3, 2, 4}), type);
  Tensor input = declared(tagged({{"A", 3}, {"B", 2}, {"C", 4}}), type);
  input.buffer_mut() = raw.buffer();
  // The lists are out of order, repeat entries and may be longer than the axis they index: three
  // picks from an axis of 2 and five from an axis of 4. The output can therefore be larger than
  // the input along that axis.
  const std::vector<std::vector<std::int32_t>> picks = {{2, 0}, {1, 1, 0}, {3, 0, 2, 1, 3}};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::vector<std::int32_t>& p = picks[axis];
    std::vector<std::uint64_t> out_sizes = sizes;
    // Only the gathered axis changes its extent, to the number of picks. The three outputs are 2 x
    // 2 x 4, 3 x 3 x 4 and 3 x 2 x 5.
    out_sizes[axis] = p.size();
    std::vector<std::pair<std::string, std::uint64_t>> out_tags;
    for (std::size_t k = 0; k < 3; ++k) out_tags.emplace_back(labels[k], out_sizes[k]);
    std::vector<std::byte> expected;
    const std::span<const std::byte> src = raw.buffer().as_slice();
    for (std::uint64_t a = 0; a < out_sizes[0]; ++a)
      for (std::uint64_t b = 0; b < out_sizes[1]; ++b)
        for (std::uint64_t c = 0; c < out_sizes[2]; ++c) {
          std::uint64_t at[3] = {a, b, c};
          // On the right, at[axis] is still the output position; the assignment replaces it with
          // the input position, and the other two coordinates stay as they are. For axis 2 and
          // output (1, 0, 0), p[0] is 3, so the element is (1 * 2 + 0) * 4 + 3 = 11 and bytes 22
          // and 23 are copied. The factors 2 and 4 are the input's extents, not the output's.
          at[axis] = static_cast<std::uint64_t>(p[at[axis]]);
          const std::uint64_t e = (at[0] * 2 + at[1]) * 4 + at[2];
          expected.insert(expected.end(), src.begin() + static_cast<std::ptrdiff_t>(e * 2),
                          src.begin() + static_cast<std::ptrdiff_t>(e * 2 + 2));
        }
    // The length of the index tensor has to match out_sizes[axis], so both come from p.
    const Tensor idx =
        tensor_of(tagged({{labels[axis], p.size()}}), ElementType::int32_unit_scale(), p);
    const auto out =
        run_operator(op::TensorDmaGather{ix(0), ix(1), ix(2)},
                     map_of({input, idx, declared(dense_projection(tagged(out_tags)), type)}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(bytes_of(*out), expected) << "axis " << axis;
  }
}

// Signed codes must be reinterpreted as unsigned bytes before they index the table. A
// sign-extended -1 would point before the first entry instead of at entry 255.
TEST(LookupArms, TableLookupReadsEveryByteUnsigned) {
  // Tables of each width hold entries whose bytes differ; codes 0, 255, 128,
  // -1 (255) and 7.
  const Tensor codes = tensor_of(unlabeled({5}), qi8(0, 1.0), I8{0, -1, -128, -1, 7});
  // The same codes written as plain table positions. Code -128 becomes 128, and 255 appears twice
  // because a code may repeat.
  const std::vector<std::size_t> picked = {0, 255, 128, 255, 7};
  for (const ElementType& type : {qi8(0, 1.0), ElementType::float16(), ElementType::float32(),
                                  ElementType::float64(), ElementType::boolean()}) {
    // The entry width, 1, 2, 4 or 8 bytes, comes from the table's type. The code's own type stays
    // Int8 throughout.
    const std::size_t width = type.size();
    const Tensor table = patterned(unlabeled({256}), type);
    std::vector<std::byte> expected;
    const std::span<const std::byte> src = table.buffer().as_slice();
    // Each position copies one whole entry. For the 4-byte type, position 7 covers bytes 28 to 31.
    for (std::size_t k : picked)
      expected.insert(expected.end(), src.begin() + static_cast<std::ptrdiff_t>(k * width),
                      src.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    const auto out = run_operator(op::TableLookup{ix(0), ix(1), ix(2)},
                                  map_of({codes, table, declared(unlabeled({5}), type)}));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(bytes_of(*out), expected) << display_string(type);
  }
}

// Code k reads byte k / 2, taking the low nibble when k is even and the high nibble when it is
// odd. Code 2 therefore gives the low nibble of 0x7A, 0xA, which is -6 after sign extension, and
// code 3 gives 7.
TEST(LookupArms, DoubleInt4TablesArePickedByNibble) {
  // Byte 0 holds 0x8F (entries -1 and -8), byte 1 0x7A (-6 and 7).
  const ElementType di4 = *ElementType::double_int4_from_scale(0, 1.0);
  // The table is declared as two plain Int8 bytes; the packed reading follows from the output type
  // being the double 4-bit one. Each output element is read back below as a whole sign-extended
  // byte.
  Tensor table = declared(unlabeled({2}), qi8(0, 1.0));
  table.buffer_mut() = Buffer::copy_bytes(std::vector<std::byte>{std::byte{0x8f}, std::byte{0x7a}});
  const Tensor codes =
      tensor_of(unlabeled({4}), qu8(0, 1.0), std::vector<std::uint8_t>{0, 1, 2, 3});
  const auto out = run_operator(op::TableLookup{ix(0), ix(1), ix(2)},
                                map_of({codes, table, declared(unlabeled({4}), di4)}));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<std::int8_t>(*out), (I8{-1, -8, -6, 7}));
  // Code 4 needs a third byte.
  const Tensor far = tensor_of(unlabeled({1}), qu8(0, 1.0), std::vector<std::uint8_t>{4});
  EXPECT_EQ(error_text(run_operator(op::TableLookup{ix(0), ix(1), ix(2)},
                                    map_of({far, table, declared(unlabeled({1}), di4)}))),
            "index out of bounds: the len is 2 but the index is 2");
}

TEST(LookupArms, LowLevelTableLookupReadsEverySlotOfTheDeviceLayout) {
  // A lowered table whose entry k holds 7 k; a lowered Uint8
  // input of 64 slices whose alignment slots hold 0 look up entry 0.
  std::vector<std::int8_t> entries(256);
  // Only the low byte of the product is kept, so the entries wrap: 255 * 7 = 1785 leaves 249,
  // which is -7 as Int8.
  for (int k = 0; k < 256; ++k) entries[k] = static_cast<std::int8_t>(k * 7);
  const Tensor table =
      lowered_table_of(tensor_of(npu_ir_common::LabeledShape::new_1d(256), qi8(3, 0.5), entries));
  const TensorShape lowered = lowered_nhocohcw(1, 8, 8, 1, 1, 2);
  // Each of the 64 slices has 32 bytes, of which the first two are set and the other 30 stay zero.
  std::vector<std::uint8_t> storage(64 * 32, 0);
  // The two codes run over 0, 3, ..., 189 and over 255 down to 192, so many lie above 127 and
  // would pick a wrong entry if read as signed. Slice 10 holds 30 and 245.
  for (std::size_t s = 0; s < 64; ++s) {
    storage[s * 32] = static_cast<std::uint8_t>(s * 3);
    storage[s * 32 + 1] = static_cast<std::uint8_t>(255 - s);
  }
  const auto out = run_operator(
      op::LowLevelTableLookup{ix(0), ix(1), ix(2), std::nullopt},
      map_of({tensor_of(lowered, qu8(0, 1.0), storage), table, declared(lowered, qi8(3, 0.5))}));
  ASSERT_TRUE(out) << out.error().to_string();
  std::vector<std::int8_t> expected(storage.size());
  // The expectation covers the alignment slots as well as the set ones, so the comparison spans
  // the whole buffer. Code 30 gives 210, stored as -46. The output's zero point and scale do not
  // enter, as the entries are copied as raw codes.
  for (std::size_t i = 0; i < storage.size(); ++i)
    expected[i] = static_cast<std::int8_t>(storage[i] * 7);
  EXPECT_EQ(values_of<std::int8_t>(*out), expected);
}

// The second generation looks up through the fetch stage: the lowered table
// holds one 64-entry quarter of the table in the first row of each of the
// first four slices (the other row holds other data), and each valid slot
// of the input's device layout gets the entry of its byte.
TEST(LookupArms, LowLevelTableLookupOnTheSecondGenerationFetchesThroughTheTable) {
  for (const char* chip : {"corvanta", "corvanta-2pe"}) {
    // The chip has to be selected before the slice count is read, since every shape and buffer
    // size below is derived from it. The name must be a known preset, because the result is
    // dereferenced directly.
    const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name(chip));
    const std::uint64_t slices = npu_config::global_config().num_slices;
    const auto label = [](const char* text) { return npu_ir_common::AxisTag::label(text); };
    // Two rows of 64 bytes per slice, so a slice owns 128 consecutive bytes. That is the stride
    // used when the entries are written.
    const npu_ir_common::BufferShape table_layout({{label("No"), slices}}, {{label("H"), 2}},
                                                  {{label("W"), 64}}, 64);
    std::vector<std::int8_t> table_bytes(slices * 128);
    // Filler goes in first, over every byte, and the real entries then overwrite part of it.
    // Reversing the two loops would destroy the table.
    for (std::size_t k = 0; k < table_bytes.size(); ++k)
      table_bytes[k] = static_cast<std::int8_t>(0x55 ^ k);
    // Entry k goes to slice k / 64 at offset k % 64 of its first row. Entry 70 lands at byte 128 +
    // 6 = 134 with value 211, which is -45 as Int8. The last entry lands at byte 447, so the chip
    // needs at least four slices.
    for (std::size_t k = 0; k < 256; ++k)
      table_bytes[(k / 64) * 128 + k % 64] = static_cast<std::int8_t>(3 * k + 1);
    const Tensor table = tensor_of(table_layout, qi8(0, 1.0), table_bytes);

    // Rows of 40 keys padded to 64.
    const npu_ir_common::BufferShape layout({{label("P"), slices}}, {{label("H"), 3}},
                                            {{label("W"), 40}}, 64);
    const TensorShape shape(layout.into_buffer_projection());
    // The buffer includes the 24 padding bytes after each row of 40, so it holds 64 bytes per row.
    std::vector<std::uint8_t> keys(slices * 3 * 64);
    // The first keys are 11, 48, 85, 122, 159 and 196, so a single row already needs entries from
    // all four quarters of the table.
    for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<std::uint8_t>(k * 37 + 11);
    const Tensor input = tensor_of(shape, qu8(0, 1.0), keys);
    const auto out = run_operator(op::LowLevelTableLookup{ix(0), ix(1), ix(2), 2},
                                  map_of({input, table, declared(shape, qi8(0, 1.0))}));
    ASSERT_TRUE(out) << chip << ": " << out.error().to_string();
    const auto got = values_of<std::int8_t>(*out);
    // Stops here on a wrong size, because the loop below indexes the result by positions computed
    // from the input.
    ASSERT_EQ(got.size(), keys.size()) << chip;
    // Only the 40 valid bytes of each row are compared; what the lookup leaves in the padding is
    // not asserted. The sum wraps just as the stored entries do: key 85 gives 256, which is stored
    // as 0.
    for (std::size_t row = 0; row < slices * 3; ++row)
      for (std::size_t w = 0; w < 40; ++w) {
        const std::size_t at = row * 64 + w;
        ASSERT_EQ(got[at], static_cast<std::int8_t>(3 * keys[at] + 1)) << chip << " " << at;
      }

    // Without a duplication count, and with a table in no buffer layout.
    EXPECT_EQ(error_text(run_operator(op::LowLevelTableLookup{ix(0), ix(1), ix(2), std::nullopt},
                                      map_of({input, table, declared(shape, qi8(0, 1.0))}))),
              "LowLevelTableLookup on this chip needs table_duplications");
    // The content of this table does not matter, since its shape is what gets refused. Only a
    // fragment of the message is matched here, unlike the exact comparison above.
    const Tensor plain = zeros_of(unlabeled({256}), qi8(0, 1.0));
    EXPECT_NE(error_text(run_operator(op::LowLevelTableLookup{ix(0), ix(1), ix(2), 2},
                                      map_of({input, plain, declared(shape, qi8(0, 1.0))})))
                  .find("should be a buffer shape."),
              std::string::npos);
  }
}

TEST(LookupArms, RefusalsOfWhatADecodedProgramMayHold) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor grid = zeros_of(labeled("HW", {5, 3}), i8);
  const Tensor short_table = zeros_of(unlabeled({16}), ElementType::float32());
  const Tensor tagged_in = zeros_of(tagged({{"A", 3}, {"B", 2}}), i8);
  const TensorShape out_tags = dense_projection(tagged({{"A", 2}, {"B", 2}}));
  // The count is read before the vector is moved away, because the order in which function
  // arguments are evaluated is not fixed. The default tag names the first axis of tagged_in, and
  // "Z" names none of its axes.
  auto indices = [](std::vector<std::int32_t> v, std::string tag = "A") {
    const std::uint64_t n = v.size();
    return tensor_of(tagged({{tag, n}}), ElementType::int32_unit_scale(), std::move(v));
  };
  // One refusal: the operator, its tensors in the order of the ix numbers, and the complete error
  // text expected.
  struct Case {
    OperatorOption option;
    std::vector<Tensor> tensors;
    std::string text;
  };
  // A lowered table whose elements a program declares Bool.
  const Tensor byte_table =
      lowered_table_of(zeros_of(npu_ir_common::LabeledShape::new_1d(256), i8));
  // Creating this tensor has to succeed, as shape and buffer fit a one-byte type. The refusal
  // under test comes later, when the operator runs.
  const Tensor bool_table =
      Tensor::create(byte_table.shape(), ElementType::boolean(), byte_table.buffer()).value();
  // A negative index is handled differently by the two gathers. Gather fails while converting -1
  // to an unsigned number, whereas TensorDmaGather wraps it to 18446744073709551615 and then
  // reports it as out of bounds. The limits are exclusive: index 5 on an axis of 5, index 3 on an
  // axis of 3 and code 16 in a table of 16 are the first values refused.
  const std::vector<Case> cases = {
      {op::Gather{ix(0), ix(1), ix(2), 0},
       {grid, scalar_i64(5), declared(labeled("HW", {1, 3}), i8)},
       "Gather index 5 is out of bounds for an axis of 5"},
      {op::Gather{ix(0), ix(1), ix(2), 0},
       {grid, scalar_i64(-1), declared(labeled("HW", {1, 3}), i8)},
       "out of range integral type conversion attempted"},
      {op::Gather{ix(0), ix(1), ix(2), 2},
       {grid, scalar_i64(0), declared(labeled("HW", {1, 3}), i8)},
       "Gather axis 2 is beyond the input's 2 axes"},
      {op::Gather{ix(0), ix(1), ix(2), 0},
       {grid, tensor_of(unlabeled({1}), ElementType::int64(), std::vector<std::int64_t>{0}),
        declared(labeled("HW", {1, 3}), i8)},
       "not implemented: Gather"},
      {op::Gather{ix(0), ix(1), ix(2), 0},
       {grid, tensor_of(unlabeled({}), ElementType::float32(), std::vector<float>{0}),
        declared(labeled("HW", {1, 3}), i8)},
       "Gather.indices has invalid element type (f32)"},
      {op::TensorDmaGather{ix(0), ix(1), ix(2)},
       {tagged_in, indices({0, 3}), declared(out_tags, i8)},
       "index (3) out of bound (3)"},
      {op::TensorDmaGather{ix(0), ix(1), ix(2)},
       {tagged_in, indices({-1, 0}), declared(out_tags, i8)},
       "index (18446744073709551615) out of bound (3)"},
      // The first index out of range is named, before the count is checked.
      {op::TensorDmaGather{ix(0), ix(1), ix(2)},
       {tagged_in, indices({0, 2, 4, 7}), declared(out_tags, i8)},
       "index (4) out of bound (3)"},
      {op::TensorDmaGather{ix(0), ix(1), ix(2)},
       {tagged_in, indices({0, 1}, "Z"), declared(out_tags, i8)},
       "cannot find index axis"},
      {op::TableLookup{ix(0), ix(1), ix(2)},
       {tensor_of(unlabeled({1}), i8, I8{16}), short_table,
        declared(unlabeled({1}), ElementType::float32())},
       "index out of bounds: the len is 16 but the index is 16"},
      {op::TableLookup{ix(0), ix(1), ix(2)},
       {tensor_of(unlabeled({1}), i8, I8{0}), zeros_of(unlabeled({2, 8}), ElementType::float32()),
        declared(unlabeled({1}), ElementType::float32())},
       "a lookup table must have one axis, not 2"},
      {op::TableLookup{ix(0), ix(1), ix(2)},
       {zeros_of(unlabeled({1}), ElementType::float32()), short_table,
        declared(unlabeled({1}), ElementType::float32())},
       "not implemented: TableLookup"},
      {op::TableLookup{ix(0), ix(1), ix(2)},
       {tensor_of(unlabeled({1}), i8, I8{0}), short_table,
        declared(unlabeled({1}), *ElementType::int4_from_scale(0, 1.0))},
       "not implemented: TableLookup for i4 output"},
      {op::LowLevelTableLookup{ix(0), ix(1), ix(2), std::nullopt},
       {zeros_of(unlabeled({4}), ElementType::int32_unit_scale()),
        lowered_table_of(zeros_of(npu_ir_common::LabeledShape::new_1d(256), i8)),
        declared(unlabeled({4}), i8)},
       "not yet implemented: LowLevelTableLookup"},
      {op::LowLevelTableLookup{ix(0), ix(1), ix(2), std::nullopt},
       {zeros_of(unlabeled({4}), i8), bool_table, declared(unlabeled({4}), ElementType::boolean())},
       "not implemented"},
  };
  // The texts are compared in full, so rewording a message in an operator means changing its case
  // here. A mismatch does not stop the loop, and the remaining cases still run.
  for (const Case& c : cases)
    EXPECT_EQ(error_text(run_operator(c.option, map_of(c.tensors))), c.text) << c.option.name();
}

}  // namespace
}  // namespace npu_executor::testing
