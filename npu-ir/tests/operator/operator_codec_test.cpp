// The operator codec against hand-written encodings: the kind number, each
// kind's fields in order and width, the stated sizes of fixed-size kinds,
// the exact error texts, nesting, and cut encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/operator/wire_bytes.h"

namespace npu_ir {
namespace {

using namespace op_testing;
using codec::DecodeResult;
using codec::Reader;
using codec::testing::expect_prefixes_fail;
using codec::testing::to_hex;

// Pairs the result of one read with the number of bytes the reader had passed when it stopped. The
// tests need both: a value can come out right while the decoder took too many or too few bytes.
struct Decoded {
  DecodeResult<OperatorOption> value;
  std::size_t consumed;
};

// Reads one operator from the start of the bytes and leaves whatever follows it unread, so callers
// compare `consumed` with the size they expect. Many callers pass a temporary that dies at the end
// of the statement, so the decoded value must hold its own data and not point into the input.
Decoded decode_op(const Bytes& bytes) {
  Reader r{std::span<const std::uint8_t>(bytes)};
  auto v = codec::read<OperatorOption>(r);
  return {std::move(v), r.position()};
}

Bytes zeros(std::size_t n) {
  return Bytes(n, 0);
}

// The record is 4 bytes of kind number and two 8-byte tensor indices, 20 in all. The extra 0xaa is
// the 21st byte: it shows that decoding stops at the end of the record and does not demand that
// the input end there, and it is left out of the comparison with the re-encoded bytes.
TEST(OperatorCodec, ReshapeFromItsTwentyBytes) {
  const Bytes bytes = cat({kind(6), u64(3), u64(4), u8(0xaa)});
  auto d = decode_op(bytes);
  ASSERT_TRUE(d.value.has_value()) << d.value.error().message();
  EXPECT_EQ(d.consumed, 20u);
  EXPECT_EQ(d.value->kind(), 6u);
  EXPECT_EQ(d.value->name(), "Reshape");
  const auto& r = d.value->as<op::Reshape>();
  EXPECT_EQ(idx(r.input), 3u);
  EXPECT_EQ(idx(r.output), 4u);
  EXPECT_EQ(to_hex(codec::encode(*d.value)), to_hex(Bytes(bytes.begin(), bytes.begin() + 20)));
}

// Kind number -> encoded size, kind index included, of every kind whose
// fields all have a fixed size.
const std::pair<std::uint32_t, std::size_t> kFixedSizes[] = {
    {0, 116},  {1, 120},  {2, 124},  {3, 124},  {4, 116},  {5, 32},   {6, 20},   {7, 28},
    {9, 28},   {12, 20},  {13, 20},  {14, 36},  {15, 36},  {16, 20},  {18, 20},  {24, 36},
    {25, 36},  {28, 20},  {29, 20},  {30, 36},  {31, 20},  {33, 52},  {34, 28},  {35, 46},
    {38, 28},  {40, 28},  {41, 20},  {43, 20},  {47, 24},  {48, 29},  {49, 20},  {50, 20},
    {51, 20},  {52, 20},  {55, 20},  {56, 28},  {59, 28},  {60, 28},  {63, 20},  {65, 20},
    {67, 29},  {68, 20},  {69, 20},  {70, 28},  {75, 28},  {76, 29},  {77, 48},  {78, 36},
    {79, 28},  {80, 28},  {82, 20},  {83, 20},  {84, 28},  {85, 28},  {86, 20},  {87, 28},
    {88, 28},  {90, 20},  {91, 20},  {92, 40},  {93, 48},  {94, 20},  {95, 36},  {99, 40},
    {100, 24}, {101, 20}, {102, 20}, {103, 20}, {104, 24}, {105, 20}, {113, 20}, {115, 20},
    {116, 20}, {117, 28}, {118, 20}, {119, 56}, {120, 20}, {122, 20}, {129, 20}, {135, 24},
    {136, 24}, {137, 44},
};

// Checks size and re-encoding for each row of the table. All-zero fields are used because zero is
// valid for bools, enumerations and option tags alike, so no kind in the table can refuse them.
TEST(OperatorCodec, FixedSizeKindsTakeTheirStatedBytes) {
  for (const auto& [k, size] : kFixedSizes) {
    SCOPED_TRACE(operator_kind_name(k));
    // The kind number takes the first 4 of the stated bytes, so Reshape with size 20 gets 16 zero
    // bytes of fields.
    const Bytes exact = cat({kind(k), zeros(size - 4)});
    // With 64 spare bytes behind the record, a field read too wide still finds input, and the
    // mistake shows as a wrong `consumed` instead of an end-of-input error.
    auto d = decode_op(cat({exact, zeros(64)}));
    ASSERT_TRUE(d.value.has_value()) << d.value.error().message();
    EXPECT_EQ(d.consumed, size);
    EXPECT_EQ(d.value->kind(), k);
    EXPECT_EQ(codec::encode(*d.value), exact);
    // The prefixes are cut from `exact`, without the spare bytes, so that each of them really is
    // shorter than the record.
    expect_prefixes_fail<OperatorOption>(exact);
  }
}

// Bytes that differ from their neighbours at every position: read into the
// wrong field of a record (or at the wrong place in it), a field writes back
// other bytes. Kinds with a bool, an enumeration or an option among their
// fields refuse most such bytes; every kind of fixed-width numbers only takes
// them, and those are the kinds made by copying the fields into their place.
TEST(OperatorCodec, FixedSizeKindsWriteBackEveryByteTheyRead) {
  // Counts the kinds that accept the pattern. Refusals are skipped silently below, so without the
  // floor of 70 at the end a decoder that refused everything would pass. The table has 82 rows,
  // which leaves room for at most 12 refusals; adding or removing rows shifts that margin.
  std::size_t kept = 0;
  for (const auto& [k, size] : kFixedSizes) {
    SCOPED_TRACE(operator_kind_name(k));
    Bytes bytes = kind(k);
    // Position 4 gets 29, position 5 gets 36, and position 37 wraps from 260 to 4. Because 7 is
    // odd, the values repeat only after 256 positions, and the longest record in the table has 124
    // bytes, so no two field bytes of one record are equal.
    for (std::size_t i = 4; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    auto d = decode_op(bytes);
    // A refusal is expected for some kinds and is not a failure: in Gemm the byte for `trans_a`
    // sits at position 44 and becomes 309 modulo 256, which is 53, neither 0 nor 1.
    if (!d.value) continue;
    ++kept;
    EXPECT_EQ(d.consumed, size);
    EXPECT_EQ(to_hex(codec::encode(*d.value)), to_hex(bytes));
    // The copy is encoded as well, so a copy that loses or mixes up a field shows even when the
    // decoded original is right.
    OperatorOption copy = *d.value;
    EXPECT_EQ(to_hex(codec::encode(copy)), to_hex(bytes));
  }
  // The convolutions, pools, element-wise and layout kinds among them.
  EXPECT_GE(kept, 70u);
}

// Covers the kinds with sequences, strings, options and nested operators that the fixed-size table
// leaves out. The size of each smallest encoding is not stated here; it is taken from what the
// decoder consumed and then has to agree with what the encoder writes.
TEST(OperatorCodec, EveryKindRoundTripsItsSmallestEncoding) {
  for (std::uint32_t k = 0; k < kOperatorKindCount; ++k) {
    SCOPED_TRACE(operator_kind_name(k));
    // Zero bytes are the smallest value of every field type: empty
    // sequences, absent options, variant 0, false.
    const Bytes bytes = cat({kind(k), zeros(2048)});
    // Most of the 2048 zero bytes stay unread. Kind 125 shows how the zeros are used: 4 bytes of
    // kind, a zero tag for the absent mode, then an inner operator of kind 0 with its 116 bytes,
    // 121 in all.
    auto d = decode_op(bytes);
    ASSERT_TRUE(d.value.has_value()) << d.value.error().message();
    EXPECT_EQ(d.value->kind(), k);
    // Cuts the input down to the consumed part before the comparison, since the encoder writes no
    // padding. The cut encoding is also the right input for the prefix check, where spare zeros
    // would let short reads succeed.
    const Bytes smallest(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(d.consumed));
    EXPECT_EQ(codec::encode(*d.value), smallest);
    expect_prefixes_fail<OperatorOption>(smallest);
    OperatorOption copy = *d.value;
    EXPECT_TRUE(copy == *d.value);
  }
}

// One hand-written encoding together with the field values it must produce. `bytes` has to be
// exactly one operator with nothing behind it, because the test compares its whole size with the
// bytes consumed.
struct FieldCase {
  // A view, not a copy, so it must refer to text that outlives the case; the cases below all use
  // string literals.
  std::string_view what;
  Bytes bytes;
  // Runs on the decoded operator after its success has been asserted. A failed ASSERT inside it
  // leaves only this function, so the test still goes on to re-encode the value and try the
  // prefixes.
  std::function<void(const OperatorOption&)> check;
};

// Values that differ in every field, so that two swapped fields of the same
// width, or a field read at the wrong width, show.
std::vector<FieldCase> field_cases() {
  std::vector<FieldCase> cases;
  // The two flags at the end are 1 and 0, so reading them in the wrong order fails. The floats 0.5
  // and -2 have exact binary forms, which is why plain equality is enough here and in the later
  // cases.
  cases.push_back(
      {"Gemm", cat({kind(35), u64(1), u64(2), u64(3), u64(4), f32(0.5f), f32(-2.0f), u8(1), u8(0)}),
       [](const OperatorOption& o) {
         const auto& g = o.as<op::Gemm>();
         EXPECT_EQ(idx(g.lhs), 1u);
         EXPECT_EQ(idx(g.rhs), 2u);
         EXPECT_EQ(idx(g.bias), 3u);
         EXPECT_EQ(idx(g.output), 4u);
         EXPECT_EQ(g.alpha, 0.5f);
         EXPECT_EQ(g.beta, -2.0f);
         EXPECT_TRUE(g.trans_a);
         EXPECT_FALSE(g.trans_b);
       }});
  // The only 4-byte field, `target_address`, stands between two 8-byte ones. Reading it as 8 bytes
  // would swallow half of `output` and run out of input.
  cases.push_back({"TestDynamicCode",
                   cat({kind(99), u64(1), u64(2), u64(9), u32(0xdeadbeef), u64(3)}),
                   [](const OperatorOption& o) {
                     const auto& t = o.as<op::TestDynamicCode>();
                     EXPECT_EQ(idx(t.input), 1u);
                     EXPECT_EQ(idx(t.code), 2u);
                     EXPECT_EQ(t.degree, 9u);
                     EXPECT_EQ(t.target_address, 0xdeadbeefu);
                     EXPECT_EQ(idx(t.output), 3u);
                   }});
  // The output index comes after the two float sequences, not next to the input. Each sequence
  // starts with its own 8-byte count: 2 for `roi`, then 1 for `scales`. The enumerations take 4
  // bytes each, while `exclude_outside` between the two floats takes one.
  cases.push_back({"Resize",
                   cat({kind(96), u64(5), u64(2), f32(0.25f), f32(0.75f), u64(1), f32(2.0f), u64(6),
                        u32(2), f32(-0.75f), u8(1), f32(1.5f), u32(1), u32(3)}),
                   [](const OperatorOption& o) {
                     const auto& r = o.as<op::Resize>();
                     EXPECT_EQ(idx(r.input), 5u);
                     EXPECT_EQ(r.roi, (std::vector<float>{0.25f, 0.75f}));
                     EXPECT_EQ(r.scales, (std::vector<float>{2.0f}));
                     EXPECT_EQ(idx(r.output), 6u);
                     EXPECT_EQ(r.coordinate_transformation_mode,
                               CoordinateTransformationMode::AlignCorners);
                     EXPECT_EQ(r.cubic_coeff_a, -0.75f);
                     EXPECT_TRUE(r.exclude_outside);
                     EXPECT_EQ(r.extrapolation_value, 1.5f);
                     EXPECT_EQ(r.mode, ResizeMode::Linear);
                     EXPECT_EQ(r.nearest_mode, NearestMode::Ceil);
                   }});
  // Fourteen 8-byte values and the kind number make the 116 bytes that the size table states for
  // kind 0. `clipping` stands before `dilation`, so the doubles -1 and 6 come ahead of the last
  // pair, 11 and 12.
  cases.push_back({"AveragePool2d",
                   cat({kind(0), u64(1), u64(2), u64(3), u64(4), u64(5), u64(6), u64(7), u64(8),
                        u64(9), u64(10), f64(-1.0), f64(6.0), u64(11), u64(12)}),
                   [](const OperatorOption& o) {
                     const auto& p = o.as<op::AveragePool2d>();
                     EXPECT_EQ(idx(p.input), 1u);
                     EXPECT_EQ(idx(p.output), 2u);
                     EXPECT_EQ(p.padding, (npu_ir_common::Padding{3, 4, 5, 6}));
                     EXPECT_EQ(p.stride, (npu_ir_common::HeightWidth{7, 8}));
                     EXPECT_EQ(p.kernel, (npu_ir_common::HeightWidth{9, 10}));
                     EXPECT_EQ(p.clipping.min, -1.0);
                     EXPECT_EQ(p.clipping.max, 6.0);
                     EXPECT_EQ(p.dilation, (npu_ir_common::HeightWidth{11, 12}));
                   }});
  // The zero runs stand for padding (32 bytes), stride and kernel (16 each) and, after the two
  // clipping doubles, dilation (16). The pad value is the last 4 bytes, so it reads as `Min` only
  // if every width before it is right.
  cases.push_back({"MaxPool2d",
                   cat({kind(1), u64(1), u64(2), zeros(32), zeros(16), zeros(16), f64(0), f64(1),
                        zeros(16), u32(1)}),
                   [](const OperatorOption& o) {
                     EXPECT_EQ(o.as<op::MaxPool2d>().pad_value, npu_ir_common::PadValue::Min);
                   }});
  // Broadcast variant 2 is the one that carries a tensor index, here 7, directly after its number.
  // Then come three counted sequences: one input slice of axis 1 with the pair 4 and 3, no output
  // slices, and two axes, 0 for `Width` and 9 for `GroupOuter`, the highest label the codec
  // accepts.
  cases.push_back(
      {"LowLevelTranspose with a snoop bitmap",
       cat({kind(20), u64(1), u64(2), u32(2), u64(7), u64(1), u32(1), u64(4), u64(3), u64(0),
            u64(2), u32(0), u32(9)}),
       [](const OperatorOption& o) {
         const auto& t = o.as<op::LowLevelTranspose>();
         // Has to be an ASSERT: `std::get` on the next line would throw if another alternative
         // were held.
         ASSERT_TRUE(std::holds_alternative<BroadcastCustom>(t.broadcast_type));
         EXPECT_EQ(idx(std::get<BroadcastCustom>(t.broadcast_type).snoop_bitmap), 7u);
         ASSERT_EQ(t.input_slice.size(), 1u);
         EXPECT_EQ(std::get<0>(t.input_slice[0]), npu_ir_common::Axis::Height);
         EXPECT_EQ(std::get<1>(t.input_slice[0]), (std::tuple<std::uint64_t, std::uint64_t>{4, 3}));
         EXPECT_TRUE(t.output_slice.empty());
         EXPECT_EQ(t.broadcast_axes,
                   (std::vector<npu_ir_common::Axis>{npu_ir_common::Axis::Width,
                                                     npu_ir_common::Axis::GroupOuter}));
       }});
  // Variant 1 has no payload, so the 24 zero bytes are the counts of the three empty sequences. If
  // a payload were read here, the input would end too early.
  cases.push_back({"LowLevelTranspose transposed",
                   cat({kind(20), u64(1), u64(2), u32(1), zeros(24)}), [](const OperatorOption& o) {
                     EXPECT_TRUE(std::holds_alternative<BroadcastTranspose>(
                         o.as<op::LowLevelTranspose>().broadcast_type));
                   }});
  // Both input equations share one count, while the output equation is a single string with no
  // count in front. The byte 1 marks the bias as present and index 4 follows it; the bias equation
  // is written whether or not there is a bias index.
  cases.push_back({"Einsum",
                   cat({kind(89), tensors({1, 2}), u64(3), u64(2), str("ab"), str("bc"), str("ac"),
                        u8(1), u64(4), str("c")}),
                   [](const OperatorOption& o) {
                     const auto& e = o.as<op::Einsum>();
                     EXPECT_EQ(e.inputs.size(), 2u);
                     EXPECT_EQ(idx(e.inputs[1]), 2u);
                     EXPECT_EQ(idx(e.output), 3u);
                     EXPECT_EQ(e.input_equations, (std::vector<std::string>{"ab", "bc"}));
                     EXPECT_EQ(e.output_equation, "ac");
                     ASSERT_TRUE(e.bias_opt.has_value());
                     EXPECT_EQ(idx(*e.bias_opt), 4u);
                     EXPECT_EQ(e.bias_equation, "c");
                   }});
  cases.push_back({"Mlir",
                   cat({kind(73), tensors({1}), tensors({2, 3}), str("module"), str("f"), u8(1)}),
                   [](const OperatorOption& o) {
                     const auto& m = o.as<op::Mlir>();
                     EXPECT_EQ(idx(m.inputs[0]), 1u);
                     EXPECT_EQ(idx(m.outputs[1]), 3u);
                     EXPECT_EQ(m.mlir, "module");
                     EXPECT_EQ(m.name, "f");
                     EXPECT_TRUE(m.output_is_returned);
                   }});
  // The axis is a single byte, and 255 is its largest value, so the case also shows that the codec
  // puts no tighter bound on it.
  cases.push_back({"LowLevelSlice", cat({kind(48), u64(1), u64(2), u64(5), u8(255)}),
                   [](const OperatorOption& o) {
                     const auto& s = o.as<op::LowLevelSlice>();
                     EXPECT_EQ(s.offset, 5u);
                     EXPECT_EQ(s.axis.value(), 255);
                   }});
  cases.push_back({"Concatenation", cat({kind(11), tensors({4, 5}), u64(6), u8(255)}),
                   [](const OperatorOption& o) {
                     const auto& c = o.as<op::Concatenation>();
                     EXPECT_EQ(c.inputs.size(), 2u);
                     EXPECT_EQ(idx(c.output), 6u);
                     EXPECT_EQ(c.axis.value(), 255);
                   }});
  cases.push_back({"ScatterElements",
                   cat({kind(93), u64(1), u64(2), u64(3), u64(4), u64(7), u32(2)}),
                   [](const OperatorOption& o) {
                     const auto& s = o.as<op::ScatterElements>();
                     EXPECT_EQ(idx(s.updates), 3u);
                     EXPECT_EQ(s.axis, 7u);
                     EXPECT_EQ(s.reduction_type, ScatterReduction::Mul);
                   }});
  // `offset` and `steps` each have a count of their own, both 2 here. The steps are signed: -1 has
  // to come back as -1 and not as a huge unsigned number.
  cases.push_back({"Slice",
                   cat({kind(17), u64(1), u64(2), u64(2), u64(1), u64(2), u64(2), i64(-1), i64(3)}),
                   [](const OperatorOption& o) {
                     const auto& s = o.as<op::Slice>();
                     EXPECT_EQ(s.offset, (std::vector<std::uint64_t>{1, 2}));
                     EXPECT_EQ(s.steps, (std::vector<std::int64_t>{-1, 3}));
                   }});
  // Three lists of equations are followed by three lists of broadcast modes, in the order input,
  // filter, output. The empty lists are the filter equations and the output broadcasts, different
  // places in the two groups, so a shifted or swapped list shows.
  cases.push_back(
      {"LowLevelEinsum",
       cat({kind(107), u64(1), u64(2), u64(3), u64(1), str("a"), u64(0), u64(2), str("b"),
            str("cd"), u64(2), u32(0), u32(1), u64(1), u32(1), u64(0)}),
       [](const OperatorOption& o) {
         const auto& e = o.as<op::LowLevelEinsum>();
         EXPECT_EQ(e.input_equation, (std::vector<std::string>{"a"}));
         EXPECT_TRUE(e.filter_equation.empty());
         EXPECT_EQ(e.output_equation, (std::vector<std::string>{"b", "cd"}));
         EXPECT_EQ(e.input_broadcast, (std::vector<BroadcastMode>{BroadcastMode::Broadcast,
                                                                  BroadcastMode::Directcast}));
         EXPECT_EQ(e.filter_broadcast, (std::vector<BroadcastMode>{BroadcastMode::Directcast}));
         EXPECT_TRUE(e.output_broadcast.empty());
       }});
  // The duplication count is optional: tag 1 and then the value 8. The tag is one byte, so the
  // value starts at an unaligned offset.
  cases.push_back({"LowLevelTableLookup", cat({kind(39), u64(1), u64(2), u64(3), u8(1), u64(8)}),
                   [](const OperatorOption& o) {
                     const auto& t = o.as<op::LowLevelTableLookup>();
                     EXPECT_EQ(idx(t.table), 2u);
                     EXPECT_EQ(t.table_duplications, std::optional<std::uint64_t>(8));
                   }});
  // The count 2 is a number of pairs, not of integers, so four integers follow it and give {0, 3}
  // and {1, 2}.
  cases.push_back({"Pad",
                   cat({kind(19), u64(1), u64(2), u64(2), u64(0), u64(3), u64(1), u64(2), u32(1)}),
                   [](const OperatorOption& o) {
                     const auto& p = o.as<op::Pad>();
                     EXPECT_EQ(p.pad, (std::vector<PadPair>{{0, 3}, {1, 2}}));
                     EXPECT_EQ(p.value, npu_ir_common::PadValue::Min);
                   }});
  // Padding, stride and dilation are counted sequences here, not the fixed pairs of the 2d kinds.
  // A padding count of 1 covers the two numbers 5 and 6; a stride or dilation count of 1 covers
  // one number.
  cases.push_back(
      {"Conv",
       cat({kind(97), u64(1), u64(2), u64(3), u64(4), u64(1), u64(5), u64(6), u64(1), u64(7),
            u64(1), u64(8), f64(-6), f64(6), u64(2)}),
       [](const OperatorOption& o) {
         const auto& c = o.as<op::Conv>();
         EXPECT_EQ(c.general_padding, (std::vector<npu_ir_common::GeneralPadding>{{5, 6}}));
         EXPECT_EQ(c.general_stride, (std::vector<std::uint64_t>{7}));
         EXPECT_EQ(c.general_dilation, (std::vector<std::uint64_t>{8}));
         EXPECT_EQ(c.clipping.min, -6.0);
         EXPECT_EQ(c.groups, 2u);
       }});
  // Five tensor indices come first, then paddings with one pair, strides with two values and
  // dilations with none. The lengths 1, 2 and 0 differ, so two sequences read in the wrong order
  // cannot pass.
  cases.push_back(
      {"BcqConv",
       cat({kind(133), u64(1), u64(2), u64(3), u64(4), u64(5), u64(1), u64(6), u64(7), u64(2),
            u64(8), u64(9), u64(0), f64(0), f64(1), u64(3)}),
       [](const OperatorOption& o) {
         const auto& c = o.as<op::BcqConv>();
         EXPECT_EQ(idx(c.binary_weight), 2u);
         EXPECT_EQ(idx(c.weight), 3u);
         EXPECT_EQ(c.paddings, (std::vector<std::tuple<std::uint64_t, std::uint64_t>>{{6, 7}}));
         EXPECT_EQ(c.strides, (std::vector<std::uint64_t>{8, 9}));
         EXPECT_TRUE(c.dilations.empty());
         EXPECT_EQ(c.groups, 3u);
       }});
  cases.push_back(
      {"ArgMax", cat({kind(67), u64(1), u64(2), u64(3), u8(1)}), [](const OperatorOption& o) {
         const auto& a = o.as<op::ArgMax>();
         EXPECT_EQ(a.axis, 3u);
         EXPECT_TRUE(a.select_last_index);
       }});
  cases.push_back({"LowLevelTrim",
                   cat({kind(108), u64(1), u64(2), u32(0), u64(5),
                        f32(-std::numeric_limits<float>::infinity())}),
                   [](const OperatorOption& o) {
                     const auto& t = o.as<op::LowLevelTrim>();
                     EXPECT_EQ(t.valid_size, 5u);
                     // `isinf` accepts both infinities, so the sign needs its own test.
                     EXPECT_TRUE(std::isinf(t.mask_value) && t.mask_value < 0);
                   }});
  // The instruction bytes have an 8-byte length in front, 3 here, which comes after the output
  // index 2.
  cases.push_back({"IsaInstruction",
                   cat({kind(53), tensors({1}), u64(2), u64(3), u8(0xde), u8(0xad), u8(0xbe)}),
                   [](const OperatorOption& o) {
                     const auto& i = o.as<op::IsaInstruction>();
                     EXPECT_EQ(idx(i.output), 2u);
                     const auto b = i.instructions.buffer.as_slice();
                     ASSERT_EQ(b.size(), 3u);
                     EXPECT_EQ(b[2], std::byte{0xbe});
                     // Storage of their own, of their size: no page per
                     // operator.
                     EXPECT_EQ(i.instructions.buffer.storage_len(), 3u);
                     EXPECT_TRUE(i.instructions.buffer.is_unique());
                   }});
  // The shape nested in the record has a list of one axis and size, then two one-byte flags, 1 and
  // 0. The operator's own axis and flag follow only after the whole shape.
  cases.push_back(
      {"TopOne",
       cat({kind(74), u64(1), u64(2), u64(1), u32(2), u64(16), u8(1), u8(0), u64(4), u8(1)}),
       [](const OperatorOption& o) {
         const auto& t = o.as<op::TopOne>();
         EXPECT_TRUE(t.original_shape.filter_hw_broadcasted);
         EXPECT_FALSE(t.original_shape.filter_diag_broadcasted);
         EXPECT_EQ(t.axis, 4u);
         EXPECT_TRUE(t.select_last_index);
       }});
  // Labeled shapes that differ from each other: one axis each, its own size.
  auto shape = [](std::uint32_t axis, std::uint64_t size) {
    // One shape takes 22 bytes: a count of 1, a 4-byte axis, an 8-byte size and two flags. The
    // flags are 0 and 1, so swapping them changes the bytes.
    return cat({u64(1), u32(axis), u64(size), u8(0), u8(1)});
  };
  // The four shapes hold different axes and sizes and are checked by encoding each one again,
  // which shows at once which shape landed in which field. The check captures `shape` by value
  // because the returned case outlives this function's locals.
  cases.push_back(
      {"LowLevelConv2d",
       cat({kind(22), u64(1), u64(2), u64(3), u64(4), u64(5), u64(6), u64(7), u64(8), u64(9),
            u64(10), shape(0, 11), shape(1, 12), shape(2, 13), shape(3, 14), f64(-2), f64(2)}),
       [shape](const OperatorOption& o) {
         const auto& c = o.as<op::LowLevelConv2d>();
         EXPECT_EQ(idx(c.bias), 3u);
         EXPECT_EQ(c.horizontal_padding, (PadPair{5, 6}));
         EXPECT_EQ(c.stride, (npu_ir_common::HeightWidth{7, 8}));
         EXPECT_EQ(c.dilation, (npu_ir_common::HeightWidth{9, 10}));
         EXPECT_EQ(codec::encode(c.original_input_shape), shape(0, 11));
         EXPECT_EQ(codec::encode(c.original_filter_shape), shape(1, 12));
         EXPECT_EQ(codec::encode(c.original_bias_shape), shape(2, 13));
         EXPECT_EQ(codec::encode(c.original_output_shape), shape(3, 14));
         EXPECT_EQ(c.clipping.min, -2.0);
       }});
  // The filter shape stands directly after the three tensor indices, ahead of padding, stride and
  // dilation; the input and output shapes come only after those. LowLevelConv2d, by contrast,
  // keeps all its shapes together.
  cases.push_back({"LowLevelMaxPool2d",
                   cat({kind(36), u64(1), u64(2), u64(3), shape(4, 5), u64(6), u64(7), u64(8),
                        u64(9), u64(10), u64(11), shape(1, 12), shape(2, 13), f64(0), f64(6)}),
                   [shape](const OperatorOption& o) {
                     const auto& m = o.as<op::LowLevelMaxPool2d>();
                     EXPECT_EQ(idx(m.output), 3u);
                     EXPECT_EQ(codec::encode(m.original_filter_shape), shape(4, 5));
                     EXPECT_EQ(m.horizontal_padding, (PadPair{6, 7}));
                     EXPECT_EQ(m.stride, (npu_ir_common::HeightWidth{8, 9}));
                     EXPECT_EQ(m.dilation, (npu_ir_common::HeightWidth{10, 11}));
                     EXPECT_EQ(codec::encode(m.original_input_shape), shape(1, 12));
                     EXPECT_EQ(codec::encode(m.original_output_shape), shape(2, 13));
                     EXPECT_EQ(m.clipping.max, 6.0);
                   }});
  // The inner operator is a full encoding with its own kind number, placed directly after the
  // optional mode. Tag 1 announces a 4-byte mode, and 2 is `Full`.
  cases.push_back({"CorvantaCommandSpec holding a Reshape",
                   cat({kind(125), u8(1), u32(2), kind(6), u64(1), u64(2)}),
                   [](const OperatorOption& o) {
                     const auto& s = o.as<op::CorvantaCommandSpec>();
                     EXPECT_EQ(s.trf_mode, std::optional<TrfMode>(TrfMode::Full));
                     EXPECT_EQ(s.inner->name(), "Reshape");
                     EXPECT_EQ(idx(s.inner->as<op::Reshape>().output), 2u);
                   }});
  // With tag 0 no mode bytes follow at all, so the inner kind number starts at the sixth byte.
  cases.push_back({"CorvantaCommandSpec without a mode",
                   cat({kind(125), u8(0), kind(69), u64(1), u64(2)}), [](const OperatorOption& o) {
                     const auto& s = o.as<op::CorvantaCommandSpec>();
                     EXPECT_FALSE(s.trf_mode.has_value());
                     EXPECT_EQ(s.inner->kind(), 69u);
                   }});
  return cases;
}

// Runs each case through the decoder, its own check, the encoder and the prefix check. The check
// is needed besides the re-encoding: if the decoder and the encoder swapped the same two fields,
// the bytes would still match.
TEST(OperatorCodec, FieldsInOrderAndWidth) {
  for (const auto& c : field_cases()) {
    SCOPED_TRACE(c.what);
    auto d = decode_op(c.bytes);
    ASSERT_TRUE(d.value.has_value()) << d.value.error().message();
    EXPECT_EQ(d.consumed, c.bytes.size());
    c.check(*d.value);
    // Also covers the fields a check does not look at, such as the tensor indices of the Slice
    // case.
    EXPECT_EQ(to_hex(codec::encode(*d.value)), to_hex(c.bytes));
    expect_prefixes_fail<OperatorOption>(c.bytes);
  }
}

// A record of fixed-width fields only is read in one step when all its bytes
// are there and its levels fit the budget; otherwise it fails exactly as the
// reads field by field do: a level short stops at the first index (before its
// bytes), a cut record ends with end-of-input.
TEST(OperatorCodec, FixedFieldRecordsFailAsFieldByFieldReads) {
  // AveragePool2d: the option, the record, then its indices and nested
  // records take a level each: three levels read it.
  const Bytes pool = cat({kind(0), u64(1), u64(2), u64(3), u64(4), u64(5), u64(6), u64(7), u64(8),
                          u64(9), u64(10), f64(-1.0), f64(6.0), u64(11), u64(12)});
  const std::string eof = "io error: unexpected end of file";
  const std::string deep = "nesting deeper than 2 levels";
  // One attempt at the same pool record: the reader's nesting limit, how many of the record's
  // bytes it may see, and the expected message.
  struct Case {
    std::size_t max_depth;
    std::size_t bytes;
    std::string error;  // empty: decodes
  };
  // With three levels, only the length matters: 20 bytes hold the kind and two indices, so the
  // padding hits the end of input. With two levels, the depth error wins even when just the 4
  // bytes of kind are there, because the level is checked before the index's bytes. With one
  // level, the limit already stops the record itself.
  const Case cases[] = {
      {3, pool.size(), ""},   {3, pool.size() - 1, eof},
      {3, 4 + 16, eof},       {3, 4, eof},
      {2, pool.size(), deep}, {2, pool.size() - 1, deep},
      {2, 4, deep},           {1, pool.size(), "nesting deeper than 1 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("depth {}, {} bytes", c.max_depth, c.bytes));
    Reader r(std::span<const std::uint8_t>(pool).first(c.bytes), c.max_depth);
    auto option = codec::read<OperatorOption>(r);
    // Must hold after failures too: every level entered is given back on the way out, also when a
    // read stops halfway.
    EXPECT_EQ(r.depth(), 0u);
    if (c.error.empty()) {
      ASSERT_TRUE(option.has_value()) << option.error().message();
      EXPECT_EQ(r.position(), pool.size());
      // `dilation` is the last field of the record, so its values show that the read was right up
      // to the end.
      EXPECT_EQ(option->as<op::AveragePool2d>().dilation, (npu_ir_common::HeightWidth{11, 12}));
    } else {
      ASSERT_FALSE(option.has_value());
      EXPECT_EQ(option.error().message(), c.error);
    }
  }
}

TEST(OperatorCodec, DecodingErrors) {
  // Input and output index, the opening fields of many kinds.
  const Bytes io = cat({u64(1), u64(2)});
  // A Resize up to its output index, with empty `roi` and `scales`. The next bytes a case adds are
  // the coordinate transformation mode.
  const Bytes resize_head = cat({kind(96), u64(1), u64(0), u64(0), u64(2)});
  struct Case {
    std::string_view what;
    Bytes bytes;
    std::string_view text;
  };
  // Each row is valid up to the field it tests and may stop there, since decoding ends at the
  // first error. In "pad value 2", the 96 zero bytes fill padding, stride, kernel, clipping and
  // dilation (32 + 4 × 16). The slice row claims 2^40 offsets and supplies one: it must end as end
  // of input, so the count cannot be used to reserve memory up front. The string that is too long
  // gives a bare "io error: " with nothing after it.
  const Case cases[] = {
      {"kind 139", kind(139), "invalid value: integer `139`, expected variant index 0 <= i < 139"},
      {"largest kind index", kind(0xffffffff),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 139"},
      {"three bytes", Bytes{6, 0, 0}, "io error: unexpected end of file"},
      {"pad value 2", cat({kind(1), io, zeros(96), u32(2)}),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"trans_a 2", cat({kind(35), io, u64(3), u64(4), f32(1), f32(1), u8(2), u8(0)}),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"broadcast type 3", cat({kind(20), io, u32(3)}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"axis label 10", cat({kind(20), io, u32(0), u64(1), u32(10), u64(0), u64(0)}),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"slice offsets past the input", cat({kind(17), io, u64(std::uint64_t{1} << 40), u64(1)}),
       "io error: unexpected end of file"},
      {"exclude_outside 2", cat({resize_head, u32(0), f32(0), u8(2)}),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"coordinate transformation mode 5", cat({resize_head, u32(5)}),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"resize mode 3", cat({resize_head, u32(0), f32(0), u8(0), f32(0), u32(3)}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"nearest mode 4", cat({resize_head, u32(0), f32(0), u8(0), f32(0), u32(0), u32(4)}),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"activation function 1", cat({kind(135), io, u32(1)}),
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"einsum broadcast 2",
       cat({kind(107), io, u64(3), u64(0), u64(0), u64(0), u64(2), u32(0), u32(2)}),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"depth-to-space mode 2", cat({kind(47), io, u32(2)}),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"layout conversion 4", cat({kind(45), u64(0), u64(0), u64(1), str("m"), u32(4)}),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"scatter reduction 3", cat({kind(93), io, u64(3), u64(4), u64(0), u32(3)}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"axis operation 7", cat({kind(26), io, u64(1), u32(7)}),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"trf mode tag 2", cat({kind(125), u8(2)}), "tag for enum is not valid, found 2"},
      {"trf mode 3", cat({kind(125), u8(1), u32(3)}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"inner kind 139", cat({kind(125), u8(0), kind(139)}),
       "invalid value: integer `139`, expected variant index 0 <= i < 139"},
      {"bias option tag 2", cat({kind(89), u64(0), u64(1), u64(0), str(""), u8(2)}),
       "tag for enum is not valid, found 2"},
      {"string past the input", cat({kind(73), u64(0), u64(0), u64(100), u8('a')}), "io error: "},
      {"string not UTF-8", cat({kind(73), u64(0), u64(0), u64(1), u8(0xff), str(""), u8(0)}),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto d = decode_op(c.bytes);
    // Stops at the first row that decodes, because there would be no error to read on the next
    // line.
    ASSERT_FALSE(d.value.has_value()) << c.what;
    EXPECT_EQ(d.value.error().message(), c.text) << c.what;
  }
}

TEST(OperatorCodec, ValidIndicesOfNestedEnums) {
  // Nearest mode 3 is Ceil; reduction 0 is the variant None, not an absent value.
  auto resize = decode_op(cat(
      {kind(96), u64(1), u64(0), u64(0), u64(2), u32(4), f32(0), u8(0), f32(0), u32(2), u32(3)}));
  // The mode values 4, 2 and 3 are the highest valid ones of the three enumerations in Resize,
  // each one below the number that the error table expects to be refused.
  ASSERT_TRUE(resize.value.has_value());
  EXPECT_EQ(resize.value->as<op::Resize>().nearest_mode, NearestMode::Ceil);
  EXPECT_EQ(resize.value->as<op::Resize>().coordinate_transformation_mode,
            CoordinateTransformationMode::TfCropAndResize);
  EXPECT_EQ(resize.value->as<op::Resize>().mode, ResizeMode::Cubic);
  // The 40 zero bytes are four tensor indices and the axis; with the kind and the reduction they
  // make the 48 bytes expected below.
  auto scatter = decode_op(cat({kind(93), zeros(40), u32(0)}));
  ASSERT_TRUE(scatter.value.has_value());
  EXPECT_EQ(scatter.consumed, 48u);
  EXPECT_EQ(scatter.value->as<op::ScatterElements>().reduction_type, ScatterReduction::None);
}

// Builds `depth` nested command specifications around a Reshape.
Bytes nested_specs(std::size_t depth) {
  Bytes out;
  // One level is 5 bytes: kind 125 and a zero tag for the absent mode. What follows is read as the
  // inner operator, so repeating these bytes nests the levels without any closing part.
  const Bytes level = cat({kind(125), u8(0)});
  for (std::size_t i = 0; i < depth; ++i) out.insert(out.end(), level.begin(), level.end());
  // The Reshape ends the chain; without it the innermost specification would have no operator. Ten
  // levels give 50 + 20 = 70 bytes.
  return cat({out, kind(6), u64(1), u64(2)});
}

// Ten levels must pass under the reader's default limit and 5000 must not. The deep input is
// complete and well formed, so the depth is the only reason to refuse it.
TEST(OperatorCodec, NestedOperatorsAreBoundedInDepth) {
  auto shallow = decode_op(nested_specs(10));
  ASSERT_TRUE(shallow.value.has_value()) << shallow.value.error().message();
  EXPECT_EQ(codec::encode(*shallow.value), nested_specs(10));

  // Deep nesting ends in an error, never in exhausting the stack.
  auto deep = decode_op(nested_specs(5000));
  ASSERT_FALSE(deep.value.has_value());
  // Compares the kind of error and not its text, so the test does not depend on the value of the
  // default limit.
  EXPECT_EQ(deep.value.error().kind(), codec::DecodeErrorKind::DepthLimit);
}

// Calls the field decoder directly, with the kind passed as an argument, so the input starts at
// the first field and holds no kind number. The last argument is how many fields the caller says
// there are.
TEST(OperatorCodec, ShortFieldCountFailsWithTheKindsLengthText) {
  const Bytes fields = cat({u64(1), u64(2), u64(3), u64(4), u64(5), u64(6), zeros(64)});
  Reader r{std::span<const std::uint8_t>(fields)};
  // Kind 0 has 7 fields and 3 are announced. The three are read first and only then does the
  // missing fourth give the length error, which is why the position afterwards is 48: two indices
  // of 8 bytes and 32 bytes of padding.
  auto short_read = decode_operator_kind_fields(0, r, 3);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().message(),
            "invalid length 3, expected struct variant OperatorOption::AveragePool2d with 7 "
            "elements");
  EXPECT_EQ(r.position(), 48u);  // input, output, padding

  // A field that fails before the count runs out gives its own error, and
  // the fields read so far are let go.
  Reader cut{std::span<const std::uint8_t>(fields).first(20)};
  auto eof = decode_operator_kind_fields(0, cut, 3);
  ASSERT_FALSE(eof.has_value());
  // The 20 bytes cover both indices and 4 bytes of the padding, so the third field fails while the
  // count of 3 still allows it. The end-of-input error must come out, not the length error.
  EXPECT_EQ(eof.error().kind(), codec::DecodeErrorKind::UnexpectedEof);

  Reader one{std::span<const std::uint8_t>(fields)};
  auto vtu = decode_operator_kind_fields(138, one, 2);
  ASSERT_FALSE(vtu.has_value());
  EXPECT_EQ(vtu.error().message(),
            "invalid length 2, expected struct variant OperatorOption::VirtualTensorUnit with 3 "
            "elements");

  Reader full{std::span<const std::uint8_t>(fields)};
  // With the count taken from the kind table the read succeeds. It takes 16 bytes, not 20, because
  // the kind number is not part of what this function reads.
  auto ok = decode_operator_kind_fields(6, full, operator_kind_field_count(6));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(full.position(), 16u);
}

// A nested record counts as one field: AveragePool2d has 7 fields although it is written as 14
// numbers, since padding, stride, kernel, clipping and dilation count once each.
TEST(OperatorKinds, NamesAndFieldCounts) {
  const std::tuple<std::uint32_t, std::string_view, std::size_t> cases[] = {
      {0, "AveragePool2d", 7},
      {22, "LowLevelConv2d", 12},
      {69, "Noop", 2},
      {70, "LeakyRelu", 3},
      {96, "Resize", 10},
      {107, "LowLevelEinsum", 9},
      {120, "TensorDmaIdentityUsingSramAndScratchPad", 2},
      {123, "TamrelCommand", 4},
      {124, "CorvantaCommand", 11},
      {125, "CorvantaCommandSpec", 2},
      {127, "LowLevelTuContraction", 7},
      {138, "VirtualTensorUnit", 3},
  };
  for (const auto& [k, name, fields] : cases) {
    EXPECT_EQ(operator_kind_name(k), name);
    EXPECT_EQ(operator_kind_field_count(k), fields) << name;
  }
  EXPECT_EQ(OperatorOption(op::CorvantaCommandSpec{}).name(), "CorvantaCommandSpec");
  EXPECT_EQ(OperatorOption(op::Sin{}).kind(), 90u);
  // A default-constructed option is not empty; it holds kind 0.
  EXPECT_EQ(OperatorOption().name(), "AveragePool2d");
}

// Changes the operator nested inside a copy and checks that the original keeps its value. If the
// two shared the inner operator, the write of index 9 would appear in both, and they would still
// compare equal.
TEST(OperatorKinds, CopiesOfNestedOperatorsAreDeep) {
  op::CorvantaCommandSpec spec;
  spec.trf_mode = TrfMode::SecondHalf;
  spec.inner = OperatorOption(op::Reshape{TensorIndex{1}, TensorIndex{2}});
  const OperatorOption original(spec);
  OperatorOption copy = original;
  EXPECT_TRUE(copy == original);
  (*copy.as<op::CorvantaCommandSpec>().inner).as<op::Reshape>().output = TensorIndex{9};
  EXPECT_FALSE(copy == original);
  EXPECT_EQ((*original.as<op::CorvantaCommandSpec>().inner).as<op::Reshape>().output.value, 2u);
}

}  // namespace
}  // namespace npu_ir

namespace npu_ir {
namespace {

// Goes through every kind, so a new kind that has a clipping must be added to the list below or
// the test fails for it.
TEST(OperatorKinds, ClippingOfTheKindsThatHaveOne) {
  const std::uint32_t with_clipping[] = {0, 1, 2, 3, 4, 14, 15, 22, 23, 32, 33, 36, 97, 98, 133};
  for (std::uint32_t k = 0; k < kOperatorKindCount; ++k) {
    const Bytes bytes = op_testing::cat({op_testing::kind(k), Bytes(2048, 0)});
    // Accepts input that goes on after the operator: a Reshape uses 20 of these 2052 bytes.
    auto v = codec::decode<OperatorOption>(bytes);
    ASSERT_TRUE(v.has_value()) << operator_kind_name(k);
    const bool expected =
        std::find(std::begin(with_clipping), std::end(with_clipping), k) != std::end(with_clipping);
    // Kind 125 is expected to give null even though the zero bytes put an AveragePool2d, which has
    // a clipping, inside it: the lookup does not reach into a nested operator.
    EXPECT_EQ(v->clipping() != nullptr, expected) << operator_kind_name(k);
    EXPECT_EQ(v->is_alias(), k == 62);
    EXPECT_EQ(v->is_coalesce(), k == 121);
    EXPECT_EQ(v->is_corvanta_command(), k == 124);
  }
  op::Conv conv;
  conv.clipping = npu_ir_common::Clipping{-1.0, 1.0};
  const OperatorOption option(conv);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(option.clipping(), nullptr);
  EXPECT_EQ(option.clipping()->max, 1.0);
  EXPECT_EQ(OperatorOption(op::Softmax{}).clipping(), nullptr);
}

}  // namespace
}  // namespace npu_ir
