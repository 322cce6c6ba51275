// The second generation's dot-product dpe_record: integer head and tail
// contractions (sums and masked maxima, MAC rows, both accumulator orders,
// 8- and 4-bit operands) against wrapping sums of a 64-bit loop over the
// logical operands; the float path exact on small integers against plain
// f32 sums; its layouts; the records it refuses; the chip families.
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;

using DotProduct = testing::CorvantaChip;

// Only the three integer kinds carry `zero_point`; any other kind is built from the kind alone and
// drops it. The scale of 0.5 must not reach the results: the integer tests expect int32 with unit
// scale whatever the operands' scale is.
ElementType dpe_type(ElementKind kind, std::int32_t zero_point) {
  switch (kind) {
    case ElementKind::Int8:
      return *ElementType::int8_from_scale(zero_point, 0.5);
    case ElementKind::Int4:
      return *ElementType::int4_from_scale(zero_point, 0.5);
    case ElementKind::DoubleInt4:
      return *ElementType::double_int4_from_scale(zero_point, 0.5);
    default:
      return ElementType(kind);
  }
}

// Value `half` of the logical element at `offset` of a buffer of `kind`.
std::int64_t dpe_stored_value(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                              ElementKind kind, std::uint64_t half) {
  // An Int8 element is a whole byte, and the cast restores its sign: 0xFB reads as -5.
  if (kind == ElementKind::Int8) return static_cast<std::int8_t>(bytes[offset]);
  // Int4 packs two elements in a byte, so `offset` counts nibbles and `half` is not used.
  // DoubleInt4 keeps both values in the byte at `offset`, and `half` picks one. The lower nibble
  // comes first in both: byte 0xE3 holds 3, then 0xE.
  const std::uint8_t b = kind == ElementKind::Int4 ? bytes[offset / 2] : bytes[offset];
  const unsigned shift = kind == ElementKind::Int4 ? offset % 2 * 4 : half * 4;
  const int nibble = (b >> shift) & 0xF;
  // Two's complement on four bits: 0xE is 14 and reads as 14 - 16 = -2, so the range is -8 to 7.
  return nibble >= 8 ? nibble - 16 : nibble;
}

// One integer configuration, turned into a record by `dpe_record`. `zx` and `zw` are the zero
// points of input and filter. A `mac_rows` of 0 or 1 means that the filter has no row axis, and
// `order` says whether a row axis stays before the output tail or becomes the tail.
struct DpeCase {
  ElementKind kind;
  std::int32_t zx, zw;
  HeadContractionMode head;
  TailContractionMode tail;
  std::uint64_t mac_rows;
  AccMajorMode order;
};

// The contraction modes are printed by their variant index, the same numbers `dpe_reference`
// tests: head 2 is the maximum, tail 0 is no contraction and tail 2 is the maximum.
std::string dpe_describe(const DpeCase& c) {
  return std::string(npu_ir_common::element_kind_name(c.kind)) + " head " +
         std::to_string(c.head.index()) + " tail " + std::to_string(c.tail.index()) + " macs " +
         std::to_string(c.mac_rows) + (c.order == AccMajorMode::ColMajor ? " col" : " row");
}

// The dpe_record's integer result by definition: every logical product (or
// masked value), the tail groups, the head axes, in 64 bits, then wrapped.
std::map<std::vector<std::uint64_t>, std::int32_t> dpe_reference(
    const DotProductEngine& e, const std::vector<std::uint8_t>& x,
    const std::vector<std::uint8_t>& w) {
  const ElementKind kind = e.input_element_type.kind();
  const std::uint64_t vpe = e.input_element_type.values_per_element();
  // The axis counts come from the filter's shape because it holds the input's axes and, with more
  // than one MAC row, a row axis as the last in-slice axis. `ns` therefore includes the row axis.
  const BufferShape fs = e.filter_shape();
  const std::size_t np = fs.partitioning_shape().size();
  const std::size_t ns = fs.in_slice_shape().size();
  const std::size_t nt = fs.tail_shape().size();
  const auto head = e.head_contraction_axes();
  std::uint64_t k = 0;
  // `k` is the number of contracted tail axes, counted from the end of the tail. The `requires`
  // test lets the visitor compile for an alternative without `num_axes`.
  if (e.tail_contraction_mode.index() != 0) {
    k = std::visit(
        [](const auto& m) -> std::uint64_t {
          if constexpr (requires { m.num_axes; }) return m.num_axes;
          return 0;
        },
        e.tail_contraction_mode);
  }
  // A maximum on either side switches the whole computation to masked values: `by_add({1})` with a
  // tail maximum folds its head axes by maximum as well. A tail maximum over zero axes does not
  // count.
  const bool max_mode =
      e.head_contraction_mode.index() == 2 || (k > 0 && e.tail_contraction_mode.index() == 2);
  // The value a masked-out lane contributes, and also the floor of the head maximum. It lies below
  // what the kind can store, -128 for Int8 and -8 for 4 bits, but a large zero point can move an
  // input value past it.
  const std::int64_t start = kind == ElementKind::Int8 ? -256 : -16;
  const bool mac_axis = e.mac_rows > 1;
  // Walking the filter's index space visits each input lane once per MAC row. For a `dpe_record`
  // with 4 rows that is P x 2 x 3 x 4 x 3 x 4, and DoubleInt4 appends its two halves as the
  // innermost axis.
  std::vector<std::uint64_t> sizes = fs.sizes();
  if (vpe == 2) sizes.push_back(2);
  // Tail groups, then the head fold.
  std::map<std::vector<std::uint64_t>, std::int64_t> tails;
  for_each_index(sizes, [&](const std::vector<std::uint64_t>& i) {
    // The input has no row axis, so its index leaves out the filter's last in-slice position: {p,
    // a, b, m, c, d} reads the input at {p, a, b, c, d} and the filter at all six.
    std::vector<std::uint64_t> xi(i.begin(), i.begin() + np + ns - (mac_axis ? 1 : 0));
    xi.insert(xi.end(), i.begin() + np + ns, i.begin() + np + ns + nt);
    std::vector<std::uint64_t> wi(i.begin(), i.begin() + np + ns + nt);
    const std::uint64_t half = vpe == 2 ? i.back() : 0;
    // The subtraction is done in 64 bits, since a zero point at the limit of int32 would overflow
    // a 32-bit difference: 5 minus the lowest int32 is already 2^31 + 5.
    const std::int64_t xv = dpe_stored_value(x, element_offset(e.input_shape, xi), kind, half) -
                            e.input_element_type.zero_point();
    const std::int64_t wv =
        dpe_stored_value(w, element_offset(fs, wi), e.filter_element_type.kind(), half) -
        e.filter_element_type.zero_point();
    // In a maximum the filter is only a mask: a lane counts when its filter value differs from the
    // filter's zero point, and the size of the difference has no effect.
    const std::int64_t v = max_mode ? (wv != 0 ? xv : start) : xv * wv;
    // The group key: the index without the contracted tail axes (and the
    // half axis when contracting).
    std::vector<std::uint64_t> key(i.begin(), i.begin() + np + ns);
    // With a contraction the last `k` tail axes leave the key and the halves leave with them, so
    // DoubleInt4 with `k` = 1 over an axis of 4 puts 4 x 2 = 8 values in a group. Without one the
    // halves stay as the last axis of the output.
    const std::size_t kept_tail = k > 0 ? nt - k : nt + (vpe == 2 ? 1 : 0);
    key.insert(key.end(), i.begin() + np + ns, i.begin() + np + ns + kept_tail);
    auto [it, fresh] = tails.try_emplace(key, v);
    // A sum is cut to 32 bits after each addition, while a maximum compares the values as they
    // are. A group of one lane keeps its 64-bit value until the final wrap.
    if (!fresh) {
      it->second = k > 0 && e.tail_contraction_mode.index() == 2
                       ? std::max(it->second, v)
                       : static_cast<std::int32_t>(it->second + v);
    }
  });
  std::map<std::vector<std::uint64_t>, std::int64_t> folded;
  for (const auto& [key, v] : tails) {
    std::vector<std::uint64_t> out;
    for (std::size_t d = 0; d < key.size(); ++d) {
      // Head axes are numbered from the first in-slice axis, hence the subtraction of `np`.
      // Dropping their positions gives tail groups that differ only there the same output index,
      // so they meet in one fold.
      if (d >= np && d < np + ns && std::find(head.begin(), head.end(), d - np) != head.end())
        continue;
      out.push_back(key[d]);
    }
    if (e.acc_major_mode == AccMajorMode::ColMajor && mac_axis) {
      // Position of the row axis once the folded axes before it are gone. With one partitioning
      // axis, three in-slice axes and one of them folded it is 1 + 3 - 1 - 1 = 2, and {p, a, m, c}
      // becomes {p, a, c, m}. Without a row axis ColMajor only changes which axes count as tail,
      // so the index stays as it is.
      const std::size_t mac = np + ns - head.size() - 1;
      const std::uint64_t m = out[mac];
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(mac));
      out.push_back(m);
    }
    // The floor is needed on the first value of a fold alone, as later values can only raise it.
    // It takes effect when a tail sum of masked lanes falls below it: four disabled Int8 lanes add
    // up to -1024, and the fold gives -256.
    auto [it, fresh] = folded.try_emplace(out, max_mode ? std::max<std::int64_t>(start, v) : v);
    if (!fresh) it->second = max_mode ? std::max(it->second, v) : it->second + v;
  }
  std::map<std::vector<std::uint64_t>, std::int32_t> out;
  // The step through uint32_t reduces modulo 2^32: a fold of 2^31 comes out as -2^31.
  for (const auto& [key, v] : folded)
    out[key] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return out;
}

// Each row has 3 x 4 = 12 logical lanes in a tail aligned to 16, which leaves four lanes of
// padding. `filter_shape()` derives the filter's shape from the input shape and `mac_rows`, so a
// caller that edits either must do so before it sizes the filter's data.
DotProductEngine dpe_record(const DpeCase& c, std::uint64_t slices) {
  DotProductEngine e;
  e.input_shape = BufferShape({{label("P"), slices}}, {{label("a"), 2}, {label("b"), 3}},
                              {{label("c"), 3}, {label("d"), 4}}, 16);
  e.input_element_type = dpe_type(c.kind, c.zx);
  e.filter_element_type = dpe_type(c.kind, c.zw);
  e.head_contraction_mode = c.head;
  e.tail_contraction_mode = c.tail;
  e.mac_rows = c.mac_rows;
  e.acc_major_mode = c.order;
  return e;
}

// The buffer covers the aligned volume, padding lanes included. `bytes_for_elements` turns that
// count into bytes, as packed Int4 needs half as many as Int8.
std::vector<std::uint8_t> dpe_operand_bytes(const BufferShape& s, const ElementType& t,
                                            std::size_t seed) {
  std::vector<std::uint8_t> v = testing::pattern(t.bytes_for_elements(s.aligned_volume()), seed);
  // Spread the bytes over the whole range, and make some lanes equal to
  // their zero point so that the masked maximum has disabled lanes.
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint8_t>(v[i] * 37 + (i % 7 == 0 ? 0 : 3));
  return v;
}

// The integer path does not depend on the slice count: one chip.
TEST(DotProductIntegers, ContractionsMatchWideSums) {
  // Must come first: the slice count below and the alignment of the output are read from the
  // global configuration while this object lives.
  npu_config::ScopedGlobalConfig chip(testing::named_chip("corvanta"));
  const std::uint64_t slices = npu_config::global_config().num_slices;
  using HM = HeadContractionMode;
  const TailContractionMode tail_none;
  const TailContractionMode add1{TailContractionMode::ContractionByAdd{1}};
  const TailContractionMode add2{TailContractionMode::ContractionByAdd{2}};
  const TailContractionMode max1{TailContractionMode::ContractionByMax{1}};
  std::vector<DpeCase> cases;
  // The same eight combinations run for each kind. The 4-bit kinds take zero points 1 and -2,
  // which lie inside -8 to 7, so a filter nibble of -2 disables its lane in the maximum.
  for (ElementKind kind : {ElementKind::Int8, ElementKind::Int4, ElementKind::DoubleInt4}) {
    const std::int32_t zx = kind == ElementKind::Int8 ? 5 : 1;
    const std::int32_t zw = kind == ElementKind::Int8 ? -3 : -2;
    cases.push_back({kind, zx, zw, HM::none(), tail_none, 1, AccMajorMode::RowMajor});
    // Folds `a` and sums `d`: the output is indexed {p, b, m, c}, and each value adds 2 x 4 = 8
    // products, 16 for DoubleInt4.
    cases.push_back({kind, zx, zw, HM::by_add({0}), add1, 4, AccMajorMode::RowMajor});
    // All but the slice and the row is contracted, so {p, m} remains and each value adds 2 x 3 x
    // 12 = 72 products, twice that for DoubleInt4.
    cases.push_back({kind, zx, zw, HM::by_add({0, 1}), add2, 3, AccMajorMode::ColMajor});
    // Masked values are summed over `d`, then the maximum is taken over `b`, the last in-slice
    // axis of the input, so addition and maximum meet in one result.
    cases.push_back({kind, zx, zw, HM::by_max(), add1, 2, AccMajorMode::RowMajor});
    cases.push_back({kind, zx, zw, HM::by_add({1}), max1, 4, AccMajorMode::ColMajor});
    // No head axis and no row axis: the tail maximum still passes through the floor of the head
    // step.
    cases.push_back({kind, zx, zw, HM::none(), max1, 0, AccMajorMode::ColMajor});
    cases.push_back({kind, zx, zw, HM::by_max(), tail_none, 1, AccMajorMode::RowMajor});
    // Zero points at the limits: the differences wrap in 32 bits.
    cases.push_back({kind, std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max(), HM::by_add({0}), add1, 4,
                     AccMajorMode::RowMajor});
  }
  for (const DpeCase& c : cases) {
    const DotProductEngine e = dpe_record(c, slices);
    const auto x = dpe_operand_bytes(e.input_shape, e.input_element_type, 1);
    const auto w = dpe_operand_bytes(e.filter_shape(), e.filter_element_type, 2);
    const auto got = e.execute(testing::buffer_of(x), testing::buffer_of(w));
    ASSERT_TRUE(got) << dpe_describe(c) << ": " << got.error().message();
    EXPECT_EQ(got->element_type(), ElementType::int32_unit_scale());
    const BufferShape& out = layout_of(*got);
    // The layout computed from the record alone must agree with the one attached to the data.
    EXPECT_EQ(out, *e.output_shape()) << dpe_describe(c);
    const auto values = got->buffer().as_typed_slice<std::int32_t>();
    const auto expected = dpe_reference(e, x, w);
    std::uint64_t count = 0;
    // Only logical indices are visited, so padding in the output is not compared here.
    for_each_index(out.sizes(), [&](const std::vector<std::uint64_t>& i) {
      // A failed ASSERT inside the lambda returns from that call alone. This keeps the end
      // iterator from being dereferenced but lets the walk go on with the next index.
      const auto it = expected.find(i);
      ASSERT_NE(it, expected.end()) << dpe_describe(c);
      ASSERT_EQ(values[element_offset(out, i)], it->second) << dpe_describe(c);
      ++count;
    });
    // The loop finds each output index in the reference; equal counts show that the reference has
    // no further index that the output lacks.
    EXPECT_EQ(count, expected.size()) << dpe_describe(c);
  }
}

// Compares raw bytes from a pool of one thread with those from a pool of four, so output padding
// counts too. The values themselves are not checked here; that is left to
// `ContractionsMatchWideSums`.
TEST_P(DotProduct, IntegerStepGivesTheSameBytesOnAnyPool) {
  DpeCase c{ElementKind::Int8,
            3,
            -1,
            HeadContractionMode::by_add({0, 1}),
            TailContractionMode{TailContractionMode::ContractionByAdd{1}},
            4,
            AccMajorMode::RowMajor};
  DotProductEngine e = dpe_record(c, slices());
  // Replaces the small shape of `dpe_record` by 16 x 64 rows of 64 lanes, 65536 input bytes per
  // slice. It must precede the call to `filter_shape()`, which then gives four times as many for
  // the four MAC rows.
  e.input_shape = BufferShape({{label("P"), slices()}}, {{label("a"), 16}, {label("b"), 64}},
                              {{label("c"), 64}}, 64);
  const auto x = dpe_operand_bytes(e.input_shape, e.input_element_type, 1);
  const auto w = dpe_operand_bytes(e.filter_shape(), e.filter_element_type, 2);
  auto run = [&](int threads) {
    return npu_utils::with_parallel_threads(threads, [&] {
      return testing::bytes_of(e.execute(testing::buffer_of(x), testing::buffer_of(w))->buffer());
    });
  };
  EXPECT_EQ(run(1), run(4));
}

// Keeps the upper half of the f32 and drops the rest without rounding. That is exact when the
// lower 16 bits are zero, as for integers of at most 8 significant bits: 6.0f is 0x40C00000 and
// gives 0x40C0.
std::uint16_t dpe_bf16(float f) {
  return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(f) >> 16);
}

TEST_P(DotProduct, FloatPathIsExactOnSmallIntegers) {
  // 32 dpe_bf16 lanes per row; rows over two in-slice axes and four MAC rows;
  // the tail summed in one group and the first in-slice axis folded.
  DotProductEngine e;
  e.input_shape = BufferShape({{label("P"), slices()}}, {{label("a"), 3}, {label("b"), 2}},
                              {{label("c"), 32}}, 32);
  e.input_element_type = ElementType::bfloat16();
  e.filter_element_type = ElementType::bfloat16();
  e.head_contraction_mode = HeadContractionMode::by_add({0});
  e.tail_contraction_mode = TailContractionMode{TailContractionMode::ContractionByAdd{1}};
  e.mac_rows = 4;
  e.acc_major_mode = AccMajorMode::ColMajor;
  // Taken after `mac_rows` is set, because the row axis is part of it: {p, a, b, m, c}, four
  // filter rows for each input row.
  const BufferShape fs = e.filter_shape();
  std::vector<std::uint16_t> x(e.input_shape.aligned_volume());
  std::vector<std::uint16_t> w(fs.aligned_volume());
  // Input values run from -5 to 5 and filter values from -4 to 4, so a result of 3 x 32 = 96
  // products stays within 1920 in magnitude. Each partial sum is an integer that f32 holds
  // exactly, so the order of addition cannot show and the comparison needs no tolerance.
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = dpe_bf16(static_cast<float>(static_cast<int>(i * 7 % 11) - 5));
  for (std::size_t i = 0; i < w.size(); ++i)
    w[i] = dpe_bf16(static_cast<float>(static_cast<int>(i * 5 % 9) - 4));
  const auto got =
      e.execute(npu_ir_common::Buffer::from_vec(x), npu_ir_common::Buffer::from_vec(w));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->element_type(), ElementType::float32());
  const BufferShape& out = layout_of(*got);
  // ColMajor: the MAC rows form the tail, aligned to the adder tree's width.
  ASSERT_EQ(out.tail_shape().size(), 1u);
  EXPECT_EQ(out.tail_shape()[0].size, 4u);
  EXPECT_EQ(out.tail_shape_alignment(), npu_config::global_config().gat_data_width);
  const auto values = got->buffer().as_typed_slice<float>();
  // Inverse of `dpe_bf16`: the 16 bits return to the upper half and the lower half is zero.
  auto value = [](std::uint16_t b) { return std::bit_cast<float>(std::uint32_t{b} << 16); };
  for (std::uint64_t p = 0; p < slices(); ++p)
    for (std::uint64_t b = 0; b < 2; ++b)
      for (std::uint64_t m = 0; m < 4; ++m) {
        float sum = 0;
        // The head folds `a` and the tail sums `c`, so {p, b, m} is left. `m` selects a filter
        // row, while the input row is shared by all four.
        for (std::uint64_t a = 0; a < 3; ++a)
          for (std::uint64_t c = 0; c < 32; ++c)
            sum += value(x[element_offset(e.input_shape, {p, a, b, c})]) *
                   value(w[element_offset(fs, {p, a, b, m, c})]);
        ASSERT_EQ(values[element_offset(out, {p, b, m})], sum);
      }
}

TEST_P(DotProduct, FloatResultsAreCanonical) {
  // No contraction: each lane's product (by the unit's rules) passes once
  // through the head step, which gives -0.0 as +0.0, every NaN as the quiet
  // NaN and a subnormal as zero.
  DotProductEngine e;
  e.input_shape = BufferShape({{label("P"), slices()}}, {}, {{label("c"), 32}}, 32);
  e.input_element_type = ElementType::bfloat16();
  e.filter_element_type = ElementType::bfloat16();
  // The expected result is kept as bits because a float comparison would take -0.0 for +0.0 and
  // would fail on any NaN.
  struct Lane {
    float x, w;
    std::uint32_t bits;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The subnormal lane multiplies 2^-100 by 2^-30: 2^-130 lies below 2^-126, the smallest normal
  // f32. The last two lanes show that an ordinary product and a true infinity pass unchanged.
  const Lane lanes[] = {
      {-1.0f, 0.0f, 0x00000000u},                              // -0.0
      {std::bit_cast<float>(0x7FC10000u), 1.0f, 0x7FC00000u},  // a NaN with payload
      {inf, 0.0f, 0x00000000u},            // the unit's zero operand wins over an infinity
      {0x1p-100f, 0x1p-30f, 0x00000000u},  // subnormal
      {2.0f, 3.0f, std::bit_cast<std::uint32_t>(6.0f)},
      {-inf, 2.0f, std::bit_cast<std::uint32_t>(-inf)},
  };
  // Lanes beyond the table multiply 1.0 by 1.0 and are not checked.
  std::vector<std::uint16_t> x(e.input_shape.aligned_volume(), dpe_bf16(1.0f));
  std::vector<std::uint16_t> w(x.size(), dpe_bf16(1.0f));
  for (std::uint64_t p = 0; p < slices(); ++p)
    for (std::size_t l = 0; l < std::size(lanes); ++l) {
      // The tail has 32 lanes aligned to 32 and there is no in-slice axis, so slice `p` starts at
      // element p x 32.
      x[p * 32 + l] = dpe_bf16(lanes[l].x);
      w[p * 32 + l] = dpe_bf16(lanes[l].w);
    }
  const auto got =
      e.execute(npu_ir_common::Buffer::from_vec(x), npu_ir_common::Buffer::from_vec(w));
  ASSERT_TRUE(got) << got.error().message();
  const auto v = got->buffer().as_typed_slice<std::uint32_t>();
  const BufferShape& out = layout_of(*got);
  for (std::uint64_t p = 0; p < slices(); ++p)
    for (std::size_t l = 0; l < std::size(lanes); ++l)
      EXPECT_EQ(v[element_offset(out, {p, l})], lanes[l].bits) << "lane " << l;
}

TEST_P(DotProduct, FloatMaximumAndReductionLevel) {
  // e4m3 over tail axes 2 x 4 x 8 with k = 2: groups of 32 lanes, two words
  // per row. Ones everywhere, the filter disabled on the second group's
  // lanes in the maximum.
  DotProductEngine e;
  e.input_shape = BufferShape({{label("P"), slices()}}, {{label("a"), 2}},
                              {{label("c"), 2}, {label("d"), 4}, {label("e"), 8}}, 64);
  e.input_element_type = ElementType::float8e4m3();
  e.filter_element_type = ElementType::float8e4m3();
  e.tail_contraction_mode = TailContractionMode{TailContractionMode::ContractionByAdd{2}};
  std::vector<std::uint8_t> ones(e.input_shape.aligned_volume(), 0x38);  // 1.0
  auto sum = e.execute(testing::buffer_of(ones), testing::buffer_of(ones));
  ASSERT_TRUE(sum) << sum.error().message();
  const auto sums = sum->buffer().as_typed_slice<float>();
  // Each lane gives 1.0 x 1.0, so a result equals the number of lanes in its group, 4 x 8 = 32,
  // and a group of the wrong size would show.
  for_each_index(layout_of(*sum).sizes(), [&](const std::vector<std::uint64_t>& i) {
    ASSERT_EQ(sums[element_offset(layout_of(*sum), i)], 32.0f);
  });
  ASSERT_EQ(layout_of(*sum).tail_shape().size(), 1u);
  EXPECT_EQ(layout_of(*sum).tail_shape()[0].size, 2u);

  // Only the head mode changes; the tail mode still says add over two axes. In the float path the
  // head maximum makes the tail groups maxima too: the enabled group below gives 1.0, not 32.0.
  e.head_contraction_mode = HeadContractionMode::by_max();
  std::vector<std::uint8_t> mask = ones;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // A row is 64 lanes with `c` outermost, so lanes 32 to 63 form the group `c` = 1. A zero
    // filter byte disables its lane.
    if (i % 64 >= 32) mask[i] = 0;
  }
  auto mx = e.execute(testing::buffer_of(ones), testing::buffer_of(mask));
  ASSERT_TRUE(mx) << mx.error().message();
  const auto v = mx->buffer().as_typed_slice<float>();
  const BufferShape& out = layout_of(*mx);
  for (std::uint64_t p = 0; p < slices(); ++p) {
    EXPECT_EQ(v[element_offset(out, {p, 0})], 1.0f);
    // A group with all its lanes disabled yields the lowest finite bf16 value widened to f32, not
    // minus infinity.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v[element_offset(out, {p, 1})]), 0xFF7F0000u);
  }
}

TEST_P(DotProduct, LayoutsOfTheRecord) {
  DotProductEngine e;
  e.input_shape = BufferShape({{label("P"), slices()}}, {{label("a"), 2}, {label("b"), 3}},
                              {{label("c"), 6}, {label("d"), 8}}, 64);
  e.input_element_type = dpe_type(ElementKind::Int8, 0);
  e.filter_element_type = e.input_element_type;
  // No MAC rows: the filter is the input's layout.
  EXPECT_EQ(e.filter_shape(), e.input_shape);
  // A single row adds no row axis either; the axis appears from two rows on.
  e.mac_rows = 1;
  EXPECT_EQ(e.filter_shape(), e.input_shape);
  // ColMajor without rows moves the tail into the in-slice axes.
  e.acc_major_mode = AccMajorMode::ColMajor;
  BufferShape s = *e.output_shape();
  EXPECT_EQ(s.in_slice_shape().size(), 4u);
  EXPECT_TRUE(s.tail_shape().empty());
  // ColMajor with 4 rows and the last in-slice axis contracted.
  e.mac_rows = 4;
  e.head_contraction_mode = HeadContractionMode::by_max();
  // `by_max()` names no axis. It stands for the last in-slice axis of the input, here `b` at index
  // 1, and does not count the filter's row axis.
  EXPECT_EQ(e.head_contraction_axes(), (std::vector<std::uint64_t>{1}));
  s = *e.output_shape();
  ASSERT_EQ(s.tail_shape().size(), 1u);
  EXPECT_EQ(s.tail_shape()[0], (AxisTagSize{label("mac_rows"), 4}));
  EXPECT_EQ(s.tail_shape_alignment(), npu_config::global_config().gat_data_width);
  // RowMajor: an output tail of 6 x 8 = 48 aligned to 32 gives 64.
  npu_config::Config wide = npu_config::global_config();
  // A copy of the current configuration with another tree width. The nested scope holds until the
  // test ends, so the DoubleInt4 check below runs under it too.
  wide.gat_data_width = 32;
  npu_config::ScopedGlobalConfig scoped(wide);
  e.acc_major_mode = AccMajorMode::RowMajor;
  e.head_contraction_mode = HeadContractionMode::none();
  EXPECT_EQ(e.output_shape()->tail_shape_alignment(), 64u);
  // DoubleInt4 without a tail contraction gains the two halves.
  e.input_element_type = dpe_type(ElementKind::DoubleInt4, 0);
  // The halves form an untagged axis of size 2 behind the record's own tail axes, the place where
  // `dpe_reference` puts them in its keys.
  EXPECT_EQ(e.output_tail_shape().axes().back(), (AxisTagSize{AxisTag::none(), 2}));
}

TEST_P(DotProduct, RefusesWhatItCannotCompute) {
  struct Case {
    const char* what;
    void (*edit)(DotProductEngine&);
    const char* text;
  };
  // The base record has two in-slice axes and two tail axes, so `k` = 3 and head axis 2 are the
  // first values out of range, and {1, 0} names valid axes in descending order. The float rows
  // replace the shape: 16 bf16 lanes are only 32 bytes, while 64 uncontracted e4m3 lanes do fill
  // 64 bytes but would give 64 results per row.
  const Case cases[] = {
      {"f32 input", [](DotProductEngine& e) { e.input_element_type = ElementType::float32(); },
       "unsupported input element type"},
      {"float filter", [](DotProductEngine& e) { e.filter_element_type = ElementType::bfloat16(); },
       "does not go with"},
      {"k beyond tail",
       [](DotProductEngine& e) {
         e.tail_contraction_mode = TailContractionMode{TailContractionMode::ContractionByAdd{3}};
       },
       "tail axes contracted"},
      {"head out of range",
       [](DotProductEngine& e) { e.head_contraction_mode = HeadContractionMode::by_add({2}); },
       "head axes"},
      {"head out of order",
       [](DotProductEngine& e) { e.head_contraction_mode = HeadContractionMode::by_add({1, 0}); },
       "head axes"},
      {"float row of 32 bytes",
       [](DotProductEngine& e) {
         e.input_element_type = ElementType::bfloat16();
         e.filter_element_type = ElementType::bfloat16();
         e.input_shape =
             BufferShape(e.input_shape.partitioning_shape(), {}, {{label("c"), 16}}, 16);
       },
       "the unit reads 64"},
      {"float words",
       [](DotProductEngine& e) {
         e.input_element_type = ElementType::float8e4m3();
         e.filter_element_type = ElementType::float8e4m3();
         e.input_shape =
             BufferShape(e.input_shape.partitioning_shape(), {}, {{label("c"), 64}}, 64);
       },
       "not 1 to 32"},
  };
  for (const Case& c : cases) {
    DotProductEngine e = dpe_record({ElementKind::Int8, 0, 0, HeadContractionMode::none(),
                                     TailContractionMode{}, 1, AccMajorMode::RowMajor},
                                    slices());
    c.edit(e);
    // The base record needs 2 x 3 x 16 = 96 bytes per slice. With 4096 a case cannot be refused
    // for the length of its buffers.
    const auto x = testing::pattern(4096 * slices());
    expect_error(e.execute(testing::buffer_of(x), testing::buffer_of(x)), c.text, c.what);
  }
  // A short buffer, and an adder tree of width 0.
  const DotProductEngine e = dpe_record({ElementKind::Int8, 0, 0, HeadContractionMode::none(),
                                         TailContractionMode{}, 1, AccMajorMode::RowMajor},
                                        slices());
  // 16 bytes hold a single row, where each slice needs 96.
  expect_error(
      e.execute(testing::buffer_of(testing::pattern(16)), testing::buffer_of(testing::pattern(16))),
      "shape range exceeds the buffer");
  npu_config::Config zero = npu_config::global_config();
  zero.gat_data_width = 0;
  npu_config::ScopedGlobalConfig scoped(zero);
  // The width of 0 has to be reported by the layout computation itself, without running the
  // engine.
  expect_error(e.output_shape(), "gat_data_width");
}

TEST(DotProductFirstGeneration, ReadsSignedBytesAndRefusesFloats) {
  npu_config::ScopedGlobalConfig scoped(testing::named_chip("tamrel"));
  const std::uint64_t slices = npu_config::global_config().num_slices;
  DotProductEngine e;
  // Eight bytes per slice, two rows of four lanes without padding, which allows the plain offset p
  // x 8 + a x 4 + c below.
  e.input_shape = BufferShape({{label("P"), slices}}, {{label("a"), 2}}, {{label("c"), 4}}, 4);
  e.input_element_type = dpe_type(ElementKind::Int8, 1);
  e.filter_element_type = dpe_type(ElementKind::Int8, 0);
  e.head_contraction_mode = HeadContractionMode::by_max();
  e.tail_contraction_mode = TailContractionMode{TailContractionMode::ContractionByMax{1}};
  const auto x = testing::pattern(8 * slices, 3);
  const auto w = testing::pattern(8 * slices, 9);
  const auto got = e.execute(testing::buffer_of(x), testing::buffer_of(w));
  ASSERT_TRUE(got) << got.error().message();
  // The maximum tail mode is summed; the head takes the maximum.
  const auto v = got->buffer().as_typed_slice<std::int32_t>();
  for (std::uint64_t p = 0; p < slices; ++p) {
    // The floor of the second generation's masked maximum has no part here: the head compares sums
    // of products, so the search starts from the lowest int32.
    std::int32_t best = INT32_MIN;
    for (std::uint64_t a = 0; a < 2; ++a) {
      std::int32_t s = 0;
      for (std::uint64_t c = 0; c < 4; ++c) {
        const std::size_t o = p * 8 + a * 4 + c;
        // The input's zero point is 1 and the filter's is 0, so only the input is shifted.
        s += (static_cast<std::int8_t>(x[o]) - 1) * static_cast<std::int8_t>(w[o]);
      }
      best = std::max(best, s);
    }
    ASSERT_EQ(v[element_offset(layout_of(*got), {p})], best);
  }
  // The filter stays Int8; the type of the input alone is enough for the refusal.
  e.input_element_type = ElementType::bfloat16();
  expect_error(e.execute(testing::buffer_of(x), testing::buffer_of(w)), "no integer reading");
}

// The debug forms show the layouts computed from the records.
TEST_P(DotProduct, PrintsComputedLayouts) {
  // EXPECT lets the remaining fragments be checked after one is missing.
  auto contains = [](const std::string& text, const std::string& part) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  };
  DotProductEngine e = dpe_record(
      {ElementKind::Int8, 0, 0, HeadContractionMode::by_add({0}),
       TailContractionMode{TailContractionMode::ContractionByAdd{1}}, 4, AccMajorMode::RowMajor},
      slices());
  // The expected text is put together from the record's own accessors, so this fixes the field
  // names, their order and the wrapping, not the layouts themselves.
  const std::string dpe = codec::debug_string(e);
  contains(dpe, "DotProductEngine { input_shape: ");
  contains(dpe,
           ", filter_shape: " + codec::debug_string(e.filter_shape()) + ", filter_element_type: ");
  contains(dpe, "mac_rows: 4, acc_major_mode: RowMajor, output_shape: " +
                    codec::debug_string(*e.output_shape()) + " }");

  TensorRegisterFileSequencer t;
  t.sequencer.element_type = dpe_type(ElementKind::Int8, 0);
  t.sequencer.source_shape = BufferShape({{label("P"), slices()}}, {}, {{label("x"), 1}}, 1);
  t.sequencer.projection = npu_ir::Projection(
      npu_ir_common::StridedShape({{label("c"), npu_config::global_config().mac_width, 1}}, 0));
  t.mac_rows = 2;
  // The projection is as long as the MAC width, which gives a valid output tail. Its shape is
  // printed inside `Ok(..)`, whereas the engine above prints the bare shape.
  const std::string trf = codec::debug_string(t);
  contains(trf, "TensorRegisterFileSequencer { sequencer: ");
  contains(trf, "output_shape: Ok(" + codec::debug_string(*t.output_shape()) + "), mac_rows: 2 }");
  // Three elements do not make a valid tail. Printing must still succeed and show the error in
  // place of the shape.
  t.sequencer.projection = npu_ir::Projection(npu_ir_common::StridedShape({{label("c"), 3, 1}}, 0));
  contains(codec::debug_string(t), "output_shape: Err(\"invalid output tail shape\")");

  FeedBuffer f;
  f.input_shape = BufferShape({{label("P"), slices()}}, {}, {{label("w"), 32}}, 32);
  f.element_type = dpe_type(ElementKind::Int8, 0);
  f.operations = {FeedBufferOperation::Slice{0}};
  f.sliding = Sliding{32, {}, 1};
  const std::string feed = codec::debug_string(f);
  contains(feed, "input_transpose: false, output_shape: ");
  contains(feed, ", initial_shift_dim: None }");

  CommitUnit c;
  c.input_element_type = ElementType::float32();
  c.conversion = CommitConversion::CommitF32ToBf16;
  // The output type is printed as Bfloat16 although only the input type and the conversion were
  // set.
  contains(codec::debug_string(c),
           "input_element_type: Float32, output_element_type: Bfloat16, "
           "conversion: CommitF32ToBf16");
}

// Runs each TEST_P above once per entry of `kCorvantaChips`; the plain TESTs name their chip
// themselves.
INSTANTIATE_TEST_SUITE_P(Chips, DotProduct, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta
