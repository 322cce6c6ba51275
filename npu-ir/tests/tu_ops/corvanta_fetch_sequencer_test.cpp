// The second-generation fetch sequencer: construction and builders, the
// plain fetch, reads past a slice, gather against a take along the axis,
// table lookup against indexing the table, last-axis padding in nibbles,
// interleaving, the conversions (all 65,536 patterns of the two 16-bit
// widenings against their own statement) and the first-generation refusals.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/corvanta/fetch_sequencer.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;
using testing::CorvantaChip;
using testing::label;

using FetchSequencerTest = CorvantaChip;

// Rows R of 16 bytes (C) in every slice.
BufferShape rows_shape(std::uint64_t slices, std::uint64_t rows, std::uint64_t alignment) {
  // The alignments passed in this file, 8 and 1, both divide 16, so rows are dense. With 4 rows a
  // slice takes 64 bytes, and byte c of row r in slice n sits at n * 64 + r * 16 + c, which the
  // tests below rely on.
  return BufferShape({{label("N"), slices}}, {{label("R"), rows}}, {{label("C"), 16}}, alignment);
}

// For sequencers that are expected to be valid. Tests that look for an error from construction
// call create directly, since a failure here is reported as a test failure.
FetchSequencer make(BufferShape shape, ElementType type, std::optional<std::uint64_t> fetch_size,
                    std::optional<StridedShape> projection = std::nullopt) {
  auto f =
      FetchSequencer::create(std::move(shape), std::move(type), fetch_size, std::move(projection));
  EXPECT_TRUE(f) << f.error().message();
  // The check above does not stop the test, so a failed construction hands back a default
  // sequencer and the result is not dereferenced.
  return f ? std::move(*f) : FetchSequencer();
}

// Executes with a single input buffer, so it does not suit interleaving, which takes two. A
// failure is reported and gives an empty vector; callers compare the size before they index into
// it.
std::vector<std::uint8_t> run(const FetchSequencer& f, const std::vector<std::uint8_t>& input) {
  const Buffer b = testing::buffer_of(input);
  const auto out = f.execute(std::span(&b, 1));
  EXPECT_TRUE(out) << out.error().message();
  return out ? testing::bytes_of(out->buffer()) : std::vector<std::uint8_t>{};
}

TEST_P(FetchSequencerTest, PlainFetchCopiesEverySlice) {
  const std::uint64_t s = slices();
  // Without a fetch size or a projection the walk follows the shape itself, so both the layout and
  // the bytes come out unchanged.
  const auto f = make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt);
  EXPECT_EQ(f.output_shape().value(),
            BufferShape({{label("N"), s}}, {{label("R"), 4}}, {{label("C"), 16}}, 8));
  const auto input = testing::pattern(s * 64, 9);
  EXPECT_EQ(run(f, input), input);
}

TEST_P(FetchSequencerTest, PrintedWithItsOutputLayoutAndType) {
  auto f = make(rows_shape(slices(), 4, 8), testing::element(ElementKind::Int8), std::nullopt);
  // The lookup changes the printed type: the sequencer was made for Int8, but the output type is
  // that of the table's values, Int16.
  ASSERT_TRUE(
      f.table_lookup(std::vector<std::uint8_t>(512), testing::element(ElementKind::Int16), 1));
  const std::string printed = codec::debug_string(f);
  // The nested parts come from the same printer, so this pins the order and the names of the
  // fields, not the text of each value.
  const std::string expected_start =
      "FetchSequencer { fetch_mode: " + codec::debug_string(f.fetch_mode) +
      ", output_shape: " + codec::debug_string(f.output_shape().value()) +
      ", output_element_type: " + codec::debug_string(f.output_element_type()) +
      ", sequencer: " + codec::debug_string(f.sequencer) + ", padding: None, conversion: None }";
  EXPECT_EQ(printed, expected_start);
  // An alignment of 0 makes the output shape impossible to compute. The record still prints, with
  // the error in the place of the shape.
  f.sequencer.target_tail_shape_alignment = 0;
  EXPECT_NE(codec::debug_string(f).find("output_shape: Err("), std::string::npos);
}

TEST_P(FetchSequencerTest, ReadsPastTheSliceGiveFF) {
  const std::uint64_t s = slices();
  // The walk starts 8 bytes in: the last 8 of each slice's 64 lie beyond it.
  StridedShape projection({{label("R"), 4, 16}, {label("C"), 16, 1}}, 8);
  const auto f =
      make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt, projection);
  const auto input = testing::pattern(s * 64, 2);
  const auto out = run(f, input);
  ASSERT_EQ(out.size(), input.size());
  for (std::uint64_t slice = 0; slice < s; ++slice) {
    for (std::uint64_t k = 0; k < 64; ++k) {
      // Output byte 0 is input byte 8 of the slice, and byte 55 is input byte 63, the last one.
      // From k = 56 on the fill value is expected, in the last slice as in the others.
      const std::uint8_t expected = k < 56 ? input[slice * 64 + 8 + k] : 0xFF;
      ASSERT_EQ(out[slice * 64 + k], expected) << slice << " " << k;
    }
  }
}

TEST_P(FetchSequencerTest, GatherTakesTheListedRows) {
  const std::uint64_t s = slices();
  auto f = make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt);
  // There is one index for each of the 4 target rows. The list is out of order and repeats 2, so
  // the result is neither a copy nor a permutation of the input.
  const std::vector<std::uint16_t> rows = {3, 0, 2, 2};
  ASSERT_TRUE(f.gather(label("R"), rows));
  const auto input = testing::pattern(s * 64, 4);
  const auto out = run(f, input);
  ASSERT_EQ(out.size(), input.size());
  for (std::uint64_t slice = 0; slice < s; ++slice) {
    for (std::uint64_t r = 0; r < 4; ++r) {
      for (std::uint64_t c = 0; c < 16; ++c) {
        // Target row 0 takes row 3, which starts at byte 48 of the slice. The same list applies to
        // each slice, relative to that slice's own start.
        ASSERT_EQ(out[slice * 64 + r * 16 + c], input[slice * 64 + rows[r] * 16 + c]);
      }
    }
  }
  // An index whose row leaves the slice is an error.
  auto far = make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt);
  // gather accepts the list, and the range is checked in execute. Row 4 would start at byte 64,
  // just past the slice. Unlike a walk that runs past the end, this is an error and gives no 0xFF
  // bytes.
  ASSERT_TRUE(far.gather(label("R"), {0, 1, 2, 4}));
  const Buffer b = testing::buffer_of(input);
  const auto refused = far.execute(std::span(&b, 1));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("indirect index 4 leaves the SRAM slice"),
            std::string::npos)
      << refused.error().message();
}

TEST_P(FetchSequencerTest, TableLookupIndexesTheTable) {
  const std::uint64_t s = slices();
  // The keys are unsigned, so an input byte of 200 selects entry 200 and not a negative position.
  auto f = make(rows_shape(s, 4, 8), testing::element(ElementKind::Uint8), std::nullopt);
  std::vector<std::uint8_t> table(512);
  for (std::size_t k = 0; k < 256; ++k) {
    // The two bytes of an entry follow different rules, so swapped or shifted halves would show.
    // The first wraps: entry 40 stores 280 modulo 256 = 24.
    table[2 * k] = static_cast<std::uint8_t>(k * 7);
    table[2 * k + 1] = static_cast<std::uint8_t>(255 - k);
  }
  // 15 is the largest duplication count that is accepted. The expected output does not depend on
  // it.
  ASSERT_TRUE(f.table_lookup(table, testing::element(ElementKind::Int16), 15));
  EXPECT_EQ(f.output_element_type().kind(), ElementKind::Int16);
  const auto input = testing::pattern(s * 64, 11);
  const auto out = run(f, input);
  // Each one-byte key is replaced by a two-byte entry, so the output is twice as long as the
  // input.
  ASSERT_EQ(out.size(), 2 * input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(out[2 * i], table[2 * input[i]]);
    ASSERT_EQ(out[2 * i + 1], table[2 * input[i] + 1]);
  }
  // A key past a short table is an error.
  auto short_table = make(rows_shape(s, 4, 8), testing::element(ElementKind::Uint8), std::nullopt);
  // 20 bytes of Int16 values make 10 entries, so keys 0 to 9 are valid. Building with so short a
  // table succeeds, and a key that is too large is found when the input is read.
  ASSERT_TRUE(short_table.table_lookup(std::vector<std::uint8_t>(20),
                                       testing::element(ElementKind::Int16), 0));
  const Buffer b = testing::buffer_of(input);
  const auto refused = short_table.execute(std::span(&b, 1));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("past the 10 entries"), std::string::npos);
}

TEST_P(FetchSequencerTest, BuilderChecks) {
  const auto shape = rows_shape(slices(), 4, 8);
  const std::vector<std::uint8_t> table(512);
  // A step acts on a fresh sequencer and returns the result of its last call, which must fail with
  // exactly this text.
  struct Case {
    std::function<npu_utils::Result<void>(FetchSequencer&)> step;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[&](FetchSequencer& f) {
         // This is the first count past the limit; 15 is accepted at the end of the table.
         return f.table_lookup(table, testing::element(ElementKind::Int8), 16);
       },
       "table_dup_count must be smaller than 16"},
      {[&](FetchSequencer& f) {
         // Values of 8 bytes are too wide, although the table's 512 bytes would divide evenly into
         // them.
         return f.table_lookup(table, testing::element(ElementKind::Int64), 0);
       },
       "value_size should be 1, 2 or 4 byte"},
      {[&](FetchSequencer& f) {
         (void)f.table_lookup(table, testing::element(ElementKind::Int8), 0);
         // The lookup before this succeeds and fixes the fetch mode. The gather has valid
         // arguments of its own, so the refusal comes from the second choice of mode.
         return f.gather(label("R"), {0, 1, 2, 3});
       },
       "FetchSequencer::gather or FetchSequencer::table_lookup should be called once"},
      {[&](FetchSequencer& f) {
         (void)f.set_conversion(
             FetchConversion::DequantizePerTensor{testing::element(ElementKind::Int32)});
         // The value type and the count of 99 are both wrong as well, yet the message names the
         // call order. That check has to stay ahead of the other two.
         return f.table_lookup(table, testing::element(ElementKind::Int64), 99);
       },
       "FetchSequencer::table_lookup should be called before FetchSequencer::set_conversion"},
      {[&](FetchSequencer& f) {
         // Dequantizing Int8 to itself is not a conversion the sequencer knows.
         return f.set_conversion(
             FetchConversion::DequantizePerTensor{testing::element(ElementKind::Int8)});
       },
       "unsupported fetch type conversion"},
      {[&](FetchSequencer& f) {
         // Nor is Int8 to Float32, although both types appear in other conversions.
         return f.set_conversion(
             FetchConversion::DequantizePerTensor{testing::element(ElementKind::Float32)});
       },
       "unsupported fetch type conversion"},
  };
  for (const auto& c : cases) {
    // Steps change the fetch mode and the conversion, so sharing one sequencer would let a case
    // fail because of the one before it.
    auto f = make(shape, testing::element(ElementKind::Int8), std::nullopt);
    const auto r = c.step(f);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
  }
  auto f = make(shape, testing::element(ElementKind::Int8), std::nullopt);
  EXPECT_TRUE(f.table_lookup(table, testing::element(ElementKind::Int8), 15));

  // Execution refuses unverified records and wrong input counts.
  auto raw = FetchSequencer::create_unverified(shape, testing::element(ElementKind::Int8),
                                               std::nullopt, std::nullopt);
  ASSERT_TRUE(raw);
  const Buffer b = testing::buffer_of(testing::pattern(slices() * 64));
  // The verified state is checked ahead of the inputs: the buffer passed here is complete and
  // would otherwise be accepted.
  EXPECT_EQ(raw->execute(std::span(&b, 1)).error().message(), "FetchSequencer is not verifed");
  // Clearing the flag by hand skips verify, so the settings below reach the input checks in
  // execute although no interleave axis was chosen.
  raw->unverified = false;
  raw->interleaving = true;
  EXPECT_EQ(raw->execute(std::span(&b, 1)).error().message(), "input_buffers.len() (1) != 2 (2)");
  // The count is now right, so the next check applies: both inputs must have the same length.
  const std::vector<Buffer> two = {b, testing::buffer_of(testing::pattern(8))};
  EXPECT_EQ(raw->execute(two).error().message(),
            fmt::format("input_buffers[0].len() ({}) != input_buffers[1].len() (8)", b.len()));
  raw->interleaving = false;
  EXPECT_EQ(raw->execute(two).error().message(), "input_buffers.len() (2) != 1 (1)");
  // One byte per slice is missing, so the length still divides evenly among the slices at 63 bytes
  // each but does not cover the shape.
  const Buffer short_input = testing::buffer_of(testing::pattern(slices() * 64 - slices()));
  EXPECT_FALSE(raw->execute(std::span(&short_input, 1)));
}

TEST_P(FetchSequencerTest, InterleavingPutsTheInputsSideBySide) {
  const std::uint64_t s = slices();
  auto f = make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt);
  f.interleaving = true;
  f.interleave_axis = label("R");
  // The fields were assigned directly after construction, so the sequencer has to be verified
  // again with its new settings.
  ASSERT_TRUE(f.verify()) << f.verify().error().message();
  // The new axis of size 2 goes outside R but stays within the slice, so a slice grows from 64 to
  // 128 bytes and the partitioning is unchanged.
  EXPECT_EQ(f.output_shape().value(),
            BufferShape({{label("N"), s}}, {{label("interleave"), 2}, {label("R"), 4}},
                        {{label("C"), 16}}, 8));
  // Different starting values make the two inputs distinguishable, so swapped inputs would fail.
  const std::vector<Buffer> inputs = {testing::buffer_of(testing::pattern(s * 64, 1)),
                                      testing::buffer_of(testing::pattern(s * 64, 100))};
  const auto out = f.execute(inputs);
  ASSERT_TRUE(out) << out.error().message();
  const auto got = testing::bytes_of(out->buffer());
  const auto a = testing::bytes_of(inputs[0]);
  const auto b = testing::bytes_of(inputs[1]);
  for (std::uint64_t slice = 0; slice < s; ++slice) {
    for (std::uint64_t k = 0; k < 64; ++k) {
      // The first 64 bytes of a slice come from the first input and the next 64 from the second.
      // The second input is not placed after all slices of the first.
      ASSERT_EQ(got[slice * 128 + k], a[slice * 64 + k]);
      ASSERT_EQ(got[slice * 128 + 64 + k], b[slice * 64 + k]);
    }
  }
}

// Bytes of every slice after the padding: `padded` lists (row, byte) pairs.
void expect_padding(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& input,
                    std::uint64_t slices, const std::set<std::pair<int, int>>& padded,
                    std::uint8_t pad) {
  // This also stops the helper when execution failed and gave an empty vector, before the loops
  // index into it.
  ASSERT_EQ(out.size(), input.size());
  for (std::uint64_t slice = 0; slice < slices; ++slice) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 16; ++c) {
        const std::size_t at = slice * 64 + static_cast<std::size_t>(r * 16 + c);
        // Bytes outside the listed set must equal the input, so padding that reaches too far fails
        // as well as padding that is missing.
        ASSERT_EQ(out[at], padded.contains({r, c}) ? pad : input[at]) << r << " " << c;
      }
    }
  }
}

TEST_P(FetchSequencerTest, LastAxisPaddingInNibbles) {
  const std::uint64_t s = slices();
  const auto input = testing::pattern(s * 64, 21);
  // Fetch size 1: the low byte of the pad value repeats, nibble A low and 5
  // high. Two values padded left in row 0, values from 13 on in row 3.
  {
    auto f = make(rows_shape(s, 4, 1), testing::element(ElementKind::Int8), 1);
    // Left padding applies at the first position of R and the valid count at the last one. With 16
    // bytes per row, 13 valid ones leave bytes 13 to 15 to be filled. The upper byte 0x12 of the
    // pad value never appears at this fetch size.
    f.padding = FetchPadding::LastAxisPad{0x125A, label("R"), PaddingSize::Padding{2},
                                          RightPadding::FixedValidCount{{13}}};
    ASSERT_TRUE(f.verify()) << f.verify().error().message();
    expect_padding(run(f, input), input, s, {{0, 0}, {0, 1}, {3, 13}, {3, 14}, {3, 15}}, 0x5A);
  }
  // Two valid counts: the second-last row is padded from 4 + 16 - 8 = 12 on.
  {
    auto f = make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt);
    // The first count belongs to the last row and the second to the row before it. All four bytes
    // of the pad value are equal here, so the result does not depend on which of them falls on a
    // position.
    f.padding = FetchPadding::LastAxisPad{0x5A5A5A5A, label("R"), PaddingSize(),
                                          RightPadding::FixedValidCount{{13, 4}}};
    ASSERT_TRUE(f.verify()) << f.verify().error().message();
    expect_padding(run(f, input), input, s,
                   {{2, 12}, {2, 13}, {2, 14}, {2, 15}, {3, 13}, {3, 14}, {3, 15}}, 0x5A);
  }
  // Valid counts per position of an axis: too few is an error.
  {
    auto f = make(rows_shape(s, 4, 8), testing::element(ElementKind::Int8), std::nullopt);
    // R has 4 positions and there are 2 counts. verify passes such a record; the mismatch is
    // reported by execute.
    f.padding = FetchPadding::LastAxisPad{0x5A5A5A5A, label("R"), PaddingSize(),
                                          RightPadding::ValidCountPerAxis{{16, 15}, label("R")}};
    ASSERT_TRUE(f.verify()) << f.verify().error().message();
    const Buffer b = testing::buffer_of(input);
    const auto r = f.execute(std::span(&b, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "too few valid counts: 2 for 4 positions");
  }
}

TEST_P(FetchSequencerTest, DequantizationSubtractsTheZeroPoint) {
  const std::uint64_t s = slices();
  // The zero point is 3. The scale of 0.5 plays no part in the expected values, since this
  // conversion subtracts without multiplying.
  auto type = ElementType::int8_from_scale(3, 0.5).value();
  auto f = make(rows_shape(s, 4, 8), type, std::nullopt);
  ASSERT_TRUE(
      f.set_conversion(FetchConversion::DequantizePerTensor{testing::element(ElementKind::Int32)}));
  const auto input = testing::pattern(s * 64, 40);
  const auto out = run(f, input);
  ASSERT_EQ(out.size(), 4 * input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    std::int32_t v;
    // The output is a byte vector, so the value is copied out and not read through a cast pointer.
    std::memcpy(&v, out.data() + 4 * i, 4);
    // The byte is read as signed and the subtraction is done in int, so it does not wrap at 8
    // bits: 0x80 is -128 and gives -131.
    ASSERT_EQ(v, static_cast<std::int8_t>(input[i]) - 3) << i;
  }
}

TEST(FetchConversions, WorkedValues) {
  const std::vector<std::int32_t> zero_points = {3, -5};
  auto words = [](const std::vector<std::byte>& b) {
    std::vector<std::int32_t> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), b.size());
    return out;
  };
  const std::vector<std::byte> tens(5, std::byte{10});
  // The zero points take turns in runs of two values: 10 - 3 = 7 twice, 10 + 5 = 15 twice, and the
  // fifth value starts over with 3.
  EXPECT_EQ(words(convert_fetched_elements(FetchConversionKind::kInt8ToInt32, tens, zero_points, 2)
                      .value()),
            (std::vector<std::int32_t>{7, 7, 15, 15, 7}));
  const std::vector<std::byte> min = {std::byte{0x80}};
  const std::vector<std::int32_t> big = {2147483647};
  // The difference wraps in 32 bits: -128 - 2147483647 = -2147483775, and adding 2^32 gives
  // 2147483521. It is not clamped.
  EXPECT_EQ(words(convert_fetched_elements(FetchConversionKind::kInt8ToInt32, min, big, 1).value()),
            (std::vector<std::int32_t>{2147483521}));
  // Two values per byte, the low half first; blocks of 2 x 2 values.
  const std::vector<std::byte> pairs = {std::byte{0xF0}, std::byte{0x17}, std::byte{0x00},
                                        std::byte{0x00}};
  // 0xF0 holds 0 and then -1, as the half-bytes are signed; minus 3 they give -3 and -4. 0x17
  // holds 7 and 1, giving 4 and -2. The two zero bytes use the zero point -5, so their four values
  // are 5.
  EXPECT_EQ(
      words(convert_fetched_elements(FetchConversionKind::kDoubleInt4ToInt32, pairs, zero_points, 2)
                .value()),
      (std::vector<std::int32_t>{-3, -4, 4, -2, 5, 5, 5, 5}));
  // Nothing to convert is a success with an empty result, even without zero points.
  EXPECT_TRUE(convert_fetched_elements(FetchConversionKind::kInt8ToInt32, {}, {}, 1)->empty());
  const std::vector<std::int32_t> one = {3};
  // The same five bytes pass with two zero points above; a single one is refused with a last
  // argument of 2, and so is a last argument of 0.
  EXPECT_FALSE(convert_fetched_elements(FetchConversionKind::kInt8ToInt32, tens, one, 2));
  EXPECT_FALSE(convert_fetched_elements(FetchConversionKind::kInt8ToInt32, tens, zero_points, 0));

  // Converts one 32-bit pattern and returns the 16-bit result. No zero points are passed, as they
  // have no meaning for this conversion.
  auto narrow = [](std::uint32_t bits) {
    std::vector<std::byte> in(4);
    std::memcpy(in.data(), &bits, 4);
    const auto out = convert_fetched_elements(FetchConversionKind::kFloat32ToBfloat16, in, {}, 1);
    std::uint16_t h;
    std::memcpy(&h, out->data(), 2);
    return h;
  };
  // The smallest values become zero but keep their sign, as the next line shows.
  EXPECT_EQ(narrow(0x00000001u), 0x0000);
  EXPECT_EQ(narrow(0x80000001u), 0x8000);
  EXPECT_EQ(narrow(0x3F800000u), 0x3F80);
  // A NaN loses both its sign and its payload and becomes the one canonical pattern.
  EXPECT_EQ(narrow(0xFFC12345u), 0x7FC0);
  EXPECT_EQ(narrow(0x3F808000u), 0x3F80);  // a tie rounds to the even neighbour
  // Also a tie, between 0x3F81 and 0x3F82. It goes up because the upper neighbour is the even one,
  // which always rounding ties down would get wrong.
  EXPECT_EQ(narrow(0x3F818000u), 0x3F82);
}

// The two 16-bit widenings over every pattern, against their statement:
// a NaN gives the canonical NaN; a bfloat16 of zero exponent the zero of its
// sign; anything else its exact value (a half's subnormals included).
TEST(FetchConversions, SixteenBitWideningsOverEveryPattern) {
  // Pattern h is stored as element h, so the 4-byte result for h is found at byte 4 * h of either
  // output.
  std::vector<std::byte> all(2 * 65536);
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const auto v = static_cast<std::uint16_t>(h);
    std::memcpy(all.data() + 2 * h, &v, 2);
  }
  const auto bf = convert_fetched_elements(FetchConversionKind::kBfloat16ToFloat32, all, {}, 1);
  const auto hf = convert_fetched_elements(FetchConversionKind::kFloat16ToFloat32, all, {}, 1);
  ASSERT_TRUE(bf && hf);
  for (std::uint32_t h = 0; h < 65536; ++h) {
    std::uint32_t b;
    std::memcpy(&b, bf->data() + 4 * h, 4);
    // A bfloat16 is the upper half of a Float32, so shifting by 16 bits is exact: 0x3F80 gives
    // 0x3F800000, which is 1.
    std::uint32_t expected_b = h << 16;
    // Without the sign bit, a pattern above 0x7F80 has a full exponent and a nonzero fraction,
    // which makes it a NaN; 0x7F80 itself is infinity and keeps its shifted value.
    if ((h & 0x7FFFu) > 0x7F80u)
      expected_b = 0x7FC00000u;
    else if ((h & 0x7F80u) == 0)
      expected_b = (h & 0x8000u) << 16;
    ASSERT_EQ(b, expected_b) << std::hex << h;

    std::uint32_t f;
    std::memcpy(&f, hf->data() + 4 * h, 4);
    const int exponent = static_cast<int>((h >> 10) & 0x1F);
    const double fraction = static_cast<double>(h & 0x3FF);
    // For a normal value the hidden bit adds 1024: 0x3C00 has exponent 15 and fraction 0, so 1024
    // * 2^-10 = 1. A subnormal has no hidden bit, and fraction 1 stands for 2^-24.
    const double magnitude = exponent == 0    ? std::ldexp(fraction, -24)
                             : exponent == 31 ? INFINITY
                                              : std::ldexp(1024.0 + fraction, exponent - 25);
    // At most 11 significant bits are in use, so going from double to float loses nothing.
    // Negating a magnitude of zero gives negative zero, which keeps the sign of 0x8000.
    std::uint32_t expected_f =
        std::bit_cast<std::uint32_t>(static_cast<float>((h & 0x8000u) ? -magnitude : magnitude));
    // The formula treated exponent 31 as infinity whatever the fraction, so NaN patterns are
    // replaced here.
    if ((h & 0x7FFFu) > 0x7C00u) expected_f = 0x7FC00000u;
    ASSERT_EQ(f, expected_f) << std::hex << h;
  }
}

TEST(FetchConversions, KindsOfTypePairs) {
  using K = FetchConversionKind;
  auto kind = [](ElementKind a, ElementKind b) {
    return fetch_conversion_kind(testing::element(a), testing::element(b));
  };
  EXPECT_EQ(kind(ElementKind::Float8e4m3, ElementKind::Float32), K::kFloat8e4m3ToFloat32);
  EXPECT_EQ(kind(ElementKind::Float8e5m2, ElementKind::Float32), K::kFloat8e5m2ToFloat32);
  EXPECT_EQ(kind(ElementKind::Float32, ElementKind::Bfloat16), K::kFloat32ToBfloat16);
  // Equal types have no conversion kind, and neither has Int8 to Float32, in line with the
  // refusals of set_conversion above.
  EXPECT_FALSE(kind(ElementKind::Int32, ElementKind::Int32));
  EXPECT_FALSE(kind(ElementKind::Float32, ElementKind::Float32));
  EXPECT_FALSE(kind(ElementKind::Int8, ElementKind::Float32));
}

INSTANTIATE_TEST_SUITE_P(Chips, FetchSequencerTest, testing::kCorvantaChips);

TEST(FetchSequencerFirstGeneration, RefusesWhatTheFirstGenerationLacks) {
  // The chip is chosen by hand because this test does not use the parameterized fixture. The
  // object must stay named and alive to the end of the test, and it must exist before the slice
  // count is read.
  const npu_config::ScopedGlobalConfig chip(testing::named_chip("tamrel"));
  const std::uint64_t s = npu_config::global_config().num_slices;
  const auto shape = rows_shape(s, 4, 8);
  auto f = FetchSequencer::create(shape, testing::element(ElementKind::Int8), std::nullopt,
                                  std::nullopt);
  ASSERT_TRUE(f) << f.error().message();
  // 256 one-byte values form a complete table and the count is in range, so the refusal comes from
  // the chip alone.
  EXPECT_EQ(f->table_lookup(std::vector<std::uint8_t>(256), testing::element(ElementKind::Int8), 0)
                .error()
                .message(),
            "the tamrel only support FetchMode::TensorLoop.");
  auto g = FetchSequencer::create(shape, testing::element(ElementKind::Int8), std::nullopt,
                                  std::nullopt);
  // Assigning the field goes around set_conversion, so this shows that execute checks the chip's
  // abilities itself.
  g->conversion = FetchConversion::DequantizePerTensor{testing::element(ElementKind::Int32)};
  const Buffer b = testing::buffer_of(testing::pattern(s * 64));
  EXPECT_EQ(g->execute(std::span(&b, 1)).error().message(),
            "fetch conversion not supported in tamrel");
  // Here construction already fails, so the sequencer never reaches execute.
  EXPECT_EQ(FetchSequencer::create(shape, testing::element(ElementKind::Int8), 4, std::nullopt)
                .error()
                .message(),
            "invalid fetch size");
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta
