// The re-arranging family through the execution entry (from the record and
// decoded): DepthToSpace, SpaceToDepth and Broadcast against ONNX Runtime's
// single-node models (DepthToSpace, SpaceToDepth, Expand) byte for byte over
// several element widths, the two depth/space modes undoing each other,
// PermuteChannel against a reference written from its index rule, the
// independence from the axis order of input and output, LowLevelBroadcast's
// two paths, and the refusals a decoded program can reach.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor::testing {
namespace {

using npu_ir::DepthSpaceMode;
using npu_ir::OperatorOption;
using npu_ir_common::ElementKind;
namespace op = npu_ir::op;

// A refused run is recorded with ADD_FAILURE, which works in a function that returns a value,
// where the ASSERT macros do not. The empty vector lets the caller go on. Two empty results would
// compare equal, but the test has already failed by then.
std::vector<std::byte> moved_bytes(const OperatorOption& option, const TensorMap& tensors) {
  auto out = run_operator(option, tensors);
  if (!out) {
    ADD_FAILURE() << option.name() << ": " << out.error().to_string();
    return {};
  }
  return bytes_of(*out);
}

// Reports a failed oracle run in the same way as moved_bytes, so a missing ONNX Runtime result
// cannot pass as an empty match.
std::vector<std::byte> oracle_bytes(const OnnxNode& node) {
  auto out = run_onnx_node(node);
  if (!out) {
    ADD_FAILURE() << node.op_type << ": " << out.error().to_string();
    return {};
  }
  return *out;
}

// Equal bytes, or where they first differ.
::testing::AssertionResult same_bytes(const std::vector<std::byte>& a,
                                      const std::vector<std::byte>& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // The scan stops at the end of the shorter vector. When one is a prefix of the other, the
  // reported position is the shorter length: {1, 2} against {1, 2, 3} gives sizes 2 and 3, first
  // difference at byte 2.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure()
         << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << i;
}

// Element types of every width the oracle takes (quantised 8-bit ones as
// their stored values).
std::vector<ElementType> move_types() {
  // Element widths of 1, 1, 2, 4, 8 and 8 bytes. The broadcast test uses this list.
  return {
      qi8(3, 0.5),          qu8(7, 0.25),          ElementType::float16(), ElementType::float32(),
      ElementType::int64(), ElementType::float64()};
}

// Those ONNX Runtime's DepthToSpace and SpaceToDepth serve (no 64-bit
// integers).
std::vector<ElementType> depth_space_types() {
  return {qi8(3, 0.5), qu8(7, 0.25), ElementType::float16(), ElementType::float32(),
          ElementType::float64()};
}

TEST(RearrangeArms, DepthToSpaceMatchesOnnxRuntime) {
  struct Case {
    std::uint64_t n, c, h, w, block;
  };
  // C has to be a multiple of block * block. {2, 12, 3, 2, 2} gives 12 / 4 = 3 channels of 6 x 4
  // pixels, and the last case has block 1, where nothing moves. Unequal heights and widths show up
  // a swap of the two axes.
  const std::vector<Case> cases = {
      {1, 8, 1, 1, 2}, {2, 12, 3, 2, 2}, {1, 18, 2, 3, 3}, {1, 5, 2, 2, 1}};
  for (const ElementType& type : depth_space_types())
    for (const Case& c : cases)
      for (const auto& [mode, name] : {std::pair{DepthSpaceMode::DepthColumnRow, "DCR"},
                                       std::pair{DepthSpaceMode::ColumnRowDepth, "CRD"}}) {
        const std::uint64_t b = c.block;
        const Tensor input = patterned(labeled("NCHW", {c.n, c.c, c.h, c.w}), type);
        // The operator is built without a block size, so the declared output has to carry it
        // through its height and width. The ONNX node gets the same number as an attribute.
        const Tensor output = declared(labeled("NCHW", {c.n, c.c / b / b, c.h * b, c.w * b}), type);
        OnnxNode node{"DepthToSpace",
                      {{"x", input}},
                      {{"blocksize", static_cast<std::int64_t>(b)}, {"mode", std::string(name)}},
                      type};
        EXPECT_TRUE(
            same_bytes(moved_bytes(op::DepthToSpace{ix(0), ix(1), mode}, map_of({input, output})),
                       oracle_bytes(node)))
            << display_string(type) << " " << name << " C=" << c.c << " b=" << b;
      }
}

TEST(RearrangeArms, SpaceToDepthMatchesOnnxRuntimeAndBothModesUndoDepthToSpace) {
  struct Case {
    std::uint64_t n, c, h, w, block;
  };
  // H and W have to be multiples of the block. {2, 3, 4, 6, 2} becomes 3 * 4 = 12 channels of 2 x
  // 3 pixels.
  const std::vector<Case> cases = {{1, 2, 2, 2, 2}, {2, 3, 4, 6, 2}, {1, 1, 6, 3, 3}};
  for (const ElementType& type : depth_space_types())
    for (const Case& c : cases) {
      const std::uint64_t b = c.block;
      const Tensor input = patterned(labeled("NCHW", {c.n, c.c, c.h, c.w}), type);
      const Tensor output = declared(labeled("NCHW", {c.n, c.c * b * b, c.h / b, c.w / b}), type);
      // ONNX's SpaceToDepth orders the block offsets before the channel.
      OnnxNode node{
          "SpaceToDepth", {{"x", input}}, {{"blocksize", static_cast<std::int64_t>(b)}}, type};
      EXPECT_TRUE(
          same_bytes(moved_bytes(op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
                                 map_of({input, output})),
                     oracle_bytes(node)))
          << display_string(type);
      // The oracle node above covers DepthColumnRow alone, so ColumnRowDepth is checked here by
      // its round trip. Both directions must use the same mode: with two or more unpacked channels
      // the modes order the packed channels differently, and a mixed pair would not restore the
      // input.
      for (DepthSpaceMode mode : {DepthSpaceMode::DepthColumnRow, DepthSpaceMode::ColumnRowDepth}) {
        // Takes the shape and type of the declared output and fills it with the moved bytes, so
        // that it can serve as the input of the way back.
        Tensor packed = output;
        packed.buffer_mut() = Buffer::copy_bytes(
            moved_bytes(op::SpaceToDepth{ix(0), ix(1), mode}, map_of({input, output})));
        EXPECT_TRUE(same_bytes(moved_bytes(op::DepthToSpace{ix(0), ix(1), mode},
                                           map_of({packed, declared(input.shape(), type)})),
                               bytes_of(input.buffer())));
      }
    }
}

TEST(RearrangeArms, WorkedExamples) {
  const ElementType i8 = qi8(0, 1.0);
  using I8 = std::vector<std::int8_t>;
  // Eight channels of one pixel into 2 x 2 pixels of two channels.
  const Tensor eight = tensor_of(nhwc(1, 1, 1, 8), i8, iota_values<std::int8_t>(8));
  const Tensor two = declared(nhwc(1, 2, 2, 2), i8);
  EXPECT_TRUE(same_bytes(moved_bytes(op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::ColumnRowDepth},
                                     map_of({eight, two})),
                         bytes_of_values(I8{0, 4, 1, 5, 2, 6, 3, 7})));
  EXPECT_TRUE(same_bytes(moved_bytes(op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
                                     map_of({eight, two})),
                         bytes_of_values(I8{0, 1, 2, 3, 4, 5, 6, 7})));
  // Non-square blocks: bh = 2, bw = 3, one output channel.
  const Tensor six = tensor_of(nhwc(1, 2, 3, 6), i8, iota_values<std::int8_t>(36));
  std::vector<std::int8_t> spread(36);
  // The output pixel (h, w) lies in input pixel (h / 2, w / 3), and its place inside the block
  // picks the channel. For h = 3, w = 4 the input pixel is 1 * 3 + 1 = 4 and the channel 1 * 3 + 1
  // = 4, so the value is 4 * 6 + 4 = 28. The largest value is 35, which fits an int8.
  for (int h = 0; h < 4; ++h)
    for (int w = 0; w < 9; ++w)
      spread[h * 9 + w] = static_cast<std::int8_t>(((h / 2) * 3 + w / 3) * 6 + (h % 2) * 3 + w % 3);
  EXPECT_TRUE(same_bytes(moved_bytes(op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
                                     map_of({six, declared(nhwc(1, 4, 9, 1), i8)})),
                         bytes_of_values(spread)));
  // 1 x 1 x 4 x 4 into four channels of 2 x 2: both modes agree with one
  // input channel.
  const Tensor grid = tensor_of(labeled("NCHW", {1, 1, 4, 4}), i8, iota_values<std::int8_t>(16));
  for (DepthSpaceMode mode : {DepthSpaceMode::DepthColumnRow, DepthSpaceMode::ColumnRowDepth})
    EXPECT_TRUE(
        same_bytes(moved_bytes(op::SpaceToDepth{ix(0), ix(1), mode},
                               map_of({grid, declared(labeled("NCHW", {1, 4, 2, 2}), i8)})),
                   bytes_of_values(I8{0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15})));
  // A channel shuffle of six channels as 2 x 3.
  const Tensor channels = tensor_of(labeled("NCHW", {1, 6, 1, 1}), i8, iota_values<std::int8_t>(6));
  EXPECT_TRUE(same_bytes(moved_bytes(op::PermuteChannel{ix(0), ix(1), {2, 3}, {1, 0}},
                                     map_of({channels, declared(channels.shape(), i8)})),
                         bytes_of_values(I8{0, 3, 1, 4, 2, 5})));
}

// The input's elements in the axis order `to` (labels one letter each).
std::vector<std::byte> reordered(const Tensor& t, std::string_view from, std::string_view to) {
  // The sizes are in the order of `from`, so that string has to name the tensor's axes in their
  // stored order, and `to` has to hold the same letters.
  const std::vector<std::uint64_t> sizes = t.shape().sizes();
  const std::size_t width = t.element_type().size();
  std::vector<std::size_t> where;  // position in `from` of each axis of `to`
  // For NCHW to NHWC this gives {0, 2, 3, 1}: the last output axis, C, is axis 1 of the source.
  for (char a : to) where.push_back(from.find(a));
  // Row-major strides of the source, counted in elements. Sizes {2, 8, 3, 2} give {48, 6, 2, 1}.
  // The loop starts at the last axis but one, because the last stride stays 1.
  std::vector<std::uint64_t> strides(sizes.size(), 1);
  for (std::size_t k = sizes.size() - 1; k-- > 0;) strides[k] = strides[k + 1] * sizes[k + 1];
  std::vector<std::byte> out;
  std::vector<std::uint64_t> index(sizes.size(), 0);  // over `to`
  const std::span<const std::byte> src = t.buffer().as_slice();
  std::uint64_t total = 1;
  for (std::uint64_t s : sizes) total *= s;
  for (std::uint64_t c = 0; c < total; ++c) {
    // Looks up the source stride of each output axis. With the sizes above, the NHWC index (0, 1,
    // 0, 3) reads element 1 * 2 + 3 * 6 = 20. Offsets count elements, so they are multiplied by
    // the width just before the copy.
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < index.size(); ++k) offset += index[k] * strides[where[k]];
    out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(offset * width),
               src.begin() + static_cast<std::ptrdiff_t>((offset + 1) * width));
    // Counts up like an odometer with the last axis of `to` fastest. An axis that stays below its
    // size ends the step, and one that reaches it returns to 0 and carries into the axis before
    // it. After the last element the index wraps to zeros, and the outer loop ends by its own
    // count.
    for (std::size_t k = index.size(); k-- > 0;)
      if (++index[k] < sizes[where[k]])
        break;
      else
        index[k] = 0;
  }
  return out;
}

TEST(RearrangeArms, AxisOrdersOfInputAndOutputDoNotChangeTheValues) {
  // The same operator over NCHW tensors and over NHWC ones: the NHWC result
  // is the NCHW result re-laid.
  const ElementType type = ElementType::float32();
  // Eight channels suit both kinds of operator: 2 * 2 * 2 for the channel permutation, and a block
  // of 2 with two channels left for DepthToSpace. H and W differ, so a layout mix-up changes the
  // bytes.
  const Tensor nchw_in = patterned(labeled("NCHW", {2, 8, 3, 2}), type);
  Tensor nhwc_in = declared(labeled("NHWC", {2, 3, 2, 8}), type);
  nhwc_in.buffer_mut() = Buffer::copy_bytes(reordered(nchw_in, "NCHW", "NHWC"));
  struct Case {
    OperatorOption option;
    std::vector<std::uint64_t> out_nchw;
  };
  const std::vector<Case> cases = {
      {op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::ColumnRowDepth}, {2, 2, 6, 4}},
      {op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow}, {2, 2, 6, 4}},
      {op::PermuteChannel{ix(0), ix(1), {2, 2, 2}, {2, 0, 1}}, {2, 8, 3, 2}},
  };
  for (const Case& c : cases) {
    const auto& s = c.out_nchw;
    // The NCHW result comes from the operator under test and serves as the reference. This test
    // therefore shows that the layouts agree with one another, while the values themselves are
    // checked by the oracle and index-rule tests.
    Tensor from_nchw = declared(labeled("NCHW", {s[0], s[1], s[2], s[3]}), type);
    from_nchw.buffer_mut() =
        Buffer::copy_bytes(moved_bytes(c.option, map_of({nchw_in, from_nchw})));
    // The case lists its sizes as N, C, H, W, so the NHWC shape takes them in the order 0, 2, 3,
    // 1: {2, 2, 6, 4} becomes {2, 6, 4, 2}.
    const Tensor nhwc_out = declared(labeled("NHWC", {s[0], s[2], s[3], s[1]}), type);
    EXPECT_TRUE(same_bytes(moved_bytes(c.option, map_of({nhwc_in, nhwc_out})),
                           reordered(from_nchw, "NCHW", "NHWC")))
        << c.option.name();
    // And mixed: NHWC in, NCHW out.
    EXPECT_TRUE(
        same_bytes(moved_bytes(c.option, map_of({nhwc_in, declared(from_nchw.shape(), type)})),
                   bytes_of(from_nchw.buffer())))
        << c.option.name();
  }
}

TEST(RearrangeArms, PermuteChannelFollowsTheMixedRadixRule) {
  // Channel c = (a0, a1, a2) over sizes (2, 3, 4) goes to the channel whose
  // digits are (a[p0], a[p1], a[p2]) over the permuted sizes.
  const std::vector<std::uint64_t> s = {2, 3, 4};
  const ElementType type = ElementType::float16();
  const Tensor input = patterned(labeled("NCHW", {1, 24, 2, 1}), type);
  // {0, 1, 2} and {2, 1, 0} are their own inverses, so they could not show whether a permutation
  // is applied forwards or backwards. {1, 2, 0} and {2, 0, 1} are each other's inverses and do
  // tell the two directions apart.
  for (const std::vector<std::uint64_t>& p :
       std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}}) {
    std::vector<std::byte> expected(input.byte_size());
    const std::span<const std::byte> src = input.buffer().as_slice();
    for (std::uint64_t c = 0; c < 24; ++c) {
      // Splits c into its digits, with a2 running fastest: c = 17 gives 17 / 12 = 1, 17 / 4 % 3 =
      // 1 and 17 % 4 = 1.
      const std::uint64_t a[3] = {c / 12, c / 4 % 3, c % 4};
      // Joins the permuted digits again, using the size that belongs to each digit. For c = 17 and
      // p = {2, 0, 1} this is (1 * 2 + 1) * 3 + 1 = 10. Distinct channels get distinct targets, so
      // the loop fills the whole of `expected`.
      const std::uint64_t to = (a[p[0]] * s[p[1]] + a[p[1]]) * s[p[2]] + a[p[2]];
      // The channel's two pixels (H = 2, W = 1) move together, with two bytes for each float16.
      for (std::uint64_t hw = 0; hw < 2; ++hw)
        for (std::size_t byte = 0; byte < 2; ++byte)
          expected[(to * 2 + hw) * 2 + byte] = src[(c * 2 + hw) * 2 + byte];
    }
    EXPECT_TRUE(same_bytes(moved_bytes(op::PermuteChannel{ix(0), ix(1), s, p},
                                       map_of({input, declared(input.shape(), type)})),
                           expected));
  }
}

TEST(RearrangeArms, BroadcastMatchesOnnxExpand) {
  struct Case {
    TensorShape from, to;
  };
  // Covers a missing leading axis, a leading 1, equal shapes, a stretched inner axis, and both
  // kinds of growth at once: {2, 1, 3} to {4, 2, 5, 3} adds an axis of 4 and stretches the 1 to 5.
  const std::vector<Case> cases = {
      {unlabeled({3}), unlabeled({2, 3})},
      {unlabeled({1, 3}), unlabeled({2, 3})},
      {unlabeled({2, 3}), unlabeled({2, 3})},
      {nhwc(2, 1, 3, 4), nhwc(2, 5, 3, 4)},
      {unlabeled({2, 1, 3}), unlabeled({4, 2, 5, 3})},
      {unlabeled({1}), unlabeled({3, 1, 2})},
  };
  for (const ElementType& type : move_types())
    for (const Case& c : cases) {
      const Tensor input = patterned(c.from, type);
      std::vector<std::int64_t> target;
      // Expand reads its target shape from a second input of 64-bit integers, whereas the operator
      // under test takes it from the declared output.
      for (std::uint64_t s : c.to.sizes()) target.push_back(static_cast<std::int64_t>(s));
      OnnxNode node{"Expand", {{"x", input}, {"shape", i64_values(target), true}}, {}, type};
      EXPECT_TRUE(same_bytes(
          moved_bytes(op::Broadcast{ix(0), ix(1)}, map_of({input, declared(c.to, type)})),
          oracle_bytes(node)))
          << display_string(type) << " " << to_string(c.from) << " -> " << to_string(c.to);
    }
  // An axis of 1 broadcast to 0 gives nothing.
  EXPECT_TRUE(same_bytes(
      moved_bytes(op::Broadcast{ix(0), ix(1)}, map_of({patterned(unlabeled({1, 2}), qi8(0, 1.0)),
                                                       declared(unlabeled({0, 2}), qi8(0, 1.0))})),
      std::vector<std::byte>{}));
}

TEST(RearrangeArms, LowLevelBroadcastCutsOrRepeats) {
  const ElementType i8 = qi8(0, 1.0);
  using npu_ir_common::LabeledShape;
  // The same labeled shape is passed for input and output, so nothing is repeated. The lowered
  // tensors differ in slice height alone, 4 rows against 2.
  const LabeledShape same = *labeled("NHWC", {1, 8, 2, 8}).as_labeled().value();
  // Equal labeled shapes: every slice keeps its first rows.
  const Tensor tall = patterned(lowered_nhocohcw(1, 8, 8, 4, 1, 2), i8);
  const std::vector<std::byte> cut =
      moved_bytes(op::LowLevelBroadcast{ix(0), ix(1), same, same},
                  map_of({tall, declared(lowered_nhocohcw(1, 8, 8, 2, 1, 2), i8)}));
  const std::size_t row = tall.byte_size() / (64 * 4);  // bytes of one aligned row
  // Built with the alignment slots included, because the comparison is over the whole buffer.
  // Output slice s takes rows s * 4 and s * 4 + 1 of the input, so slice 1 starts at input row 4
  // and not at row 2.
  std::vector<std::byte> expected;
  const std::span<const std::byte> src = tall.buffer().as_slice();
  // The kept rows' two elements; their alignment slots read 0.
  for (std::size_t slice = 0; slice < 64; ++slice)
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t w = 0; w < row; ++w)
        expected.push_back(w < 2 ? src[(slice * 4 + r) * row + w] : std::byte{0});
  EXPECT_EQ(cut, expected);
  // The other way round, 2 input rows cannot fill 4 output rows. The refusal is compared as exact
  // text, including the escaped line break inside the quoted condition.
  EXPECT_EQ(error_text(run_operator(op::LowLevelBroadcast{ix(0), ix(1), same, same},
                                    map_of({zeros_of(lowered_nhocohcw(1, 8, 8, 2, 1, 2), i8),
                                            declared(lowered_nhocohcw(1, 8, 8, 4, 1, 2), i8)}))),
            "assertion failed: input.shape.as_lowered_activation()?.slice_height() >=\\n    "
            "output.shape.as_lowered_activation()?.slice_height()");

  // A height of 1 repeated to 16: the first HeightOuter slice of each
  // channel block, its one row repeated in every row of every slice.
  const LabeledShape one_row = *labeled("NHWC", {1, 1, 2, 8}).as_labeled().value();
  // The 16 rows are held as 8 HeightOuter slices of 2 rows, which is why `spread_out` has a slice
  // height of 2 while `flat` has 1.
  const LabeledShape sixteen = *labeled("NHWC", {1, 16, 2, 8}).as_labeled().value();
  const Tensor flat = patterned(lowered_nhocohcw(1, 8, 8, 1, 1, 2), i8);
  const Tensor spread_out = declared(lowered_nhocohcw(1, 8, 8, 2, 1, 2), i8);
  const std::vector<std::byte> spread = moved_bytes(
      op::LowLevelBroadcast{ix(0), ix(1), one_row, sixteen}, map_of({flat, spread_out}));
  // The bytes of one aligned row: `flat` has 8 * 8 slices of a single row.
  const std::size_t aligned = flat.byte_size() / 64;
  // Has to stop the test on a mismatch, because the loops below index `spread` directly and a
  // refused run returns an empty vector.
  ASSERT_EQ(spread.size(), spread_out.byte_size());
  const std::span<const std::byte> f = flat.buffer().as_slice();
  for (std::size_t ho = 0; ho < 8; ++ho)
    for (std::size_t co = 0; co < 8; ++co)
      for (std::size_t h = 0; h < 2; ++h)
        for (std::size_t w = 0; w < aligned; ++w) {
          // The source index leaves out `ho`, so the eight outer slices are all expected to repeat
          // the first one. For ho = 1, co = 3, h = 1, output row (8 + 3) * 2 + 1 = 23 must equal
          // row 3 of `flat`.
          const std::byte want = w < 2 ? f[co * aligned + w] : std::byte{0};
          ASSERT_EQ(spread[((ho * 8 + co) * 2 + h) * aligned + w], want)
              << ho << " " << co << " " << h << " " << w;
        }
}

TEST(RearrangeArms, ImageToColumnUnfoldsThePaddedWindows) {
  // The reference: C[n][c][kh][kw][oh][ow] = P[n][c][oh sh + kh dh][ow sw +
  // kw dw] over the input padded with its zero, written out per element.
  struct Case {
    std::uint64_t n, c, h, w, kh, kw;
    npu_ir_common::Padding pad;
    npu_ir_common::HeightWidth stride, dilation;
  };
  // The first case is the plain one, and the other two mix uneven padding, strides and dilations
  // with kernels that are not square. The dilated kernel has to fit the padded input, since the
  // sizes below are unsigned.
  const std::vector<Case> cases = {
      {1, 1, 4, 4, 3, 3, {1, 1, 1, 1}, {1, 1}, {1, 1}},
      {2, 3, 5, 6, 2, 3, {0, 2, 1, 0}, {2, 1}, {1, 2}},
      {1, 2, 7, 5, 3, 2, {2, 0, 0, 1}, {3, 2}, {2, 1}},
  };
  for (const ElementType& type :
       {qi8(-4, 0.5), ElementType::float16(), ElementType::float32(), ElementType::float64()})
    for (const Case& c : cases) {
      const Tensor input = patterned(labeled("NCHW", {c.n, c.c, c.h, c.w}), type);
      const std::size_t width = type.size();
      const std::uint64_t ph = c.h + c.pad.top + c.pad.bottom, pw = c.w + c.pad.left + c.pad.right;
      // The number of window positions: the padded size less the extent of the dilated kernel,
      // divided by the stride, plus one. In the first case the padded height is 6 and the extent
      // 3, so there are (6 - 3) / 1 + 1 = 4 rows of windows.
      const std::uint64_t oh = (ph - (c.dilation.height * (c.kh - 1) + 1)) / c.stride.height + 1;
      const std::uint64_t ow = (pw - (c.dilation.width * (c.kw - 1) + 1)) / c.stride.width + 1;
      // Padding stands for the real value 0, which for this Int8 type is the zero point -4, stored
      // as byte 252. A zero byte would be read as (0 + 4) * 0.5 = 2.0. For the float types zero is
      // made of zero bytes, so repeating one byte over the element's width is enough.
      const std::byte zero = type.kind() == ElementKind::Int8
                                 ? std::byte(static_cast<std::uint8_t>(-4))
                                 : std::byte{0};
      std::vector<std::byte> expected;
      const std::span<const std::byte> src = input.buffer().as_slice();
      for (std::uint64_t n = 0; n < c.n; ++n)
        for (std::uint64_t ch = 0; ch < c.c; ++ch)
          for (std::uint64_t kh = 0; kh < c.kh; ++kh)
            for (std::uint64_t kw = 0; kw < c.kw; ++kw)
              for (std::uint64_t y = 0; y < oh; ++y)
                for (std::uint64_t x = 0; x < ow; ++x) {
                  // Converted to signed before the padding is taken off, because positions in the
                  // top padding are negative: y = 0 and kh = 0 with a top padding of 1 give row
                  // -1. Unsigned arithmetic would wrap instead.
                  const std::int64_t row =
                      static_cast<std::int64_t>(y * c.stride.height + kh * c.dilation.height) -
                      static_cast<std::int64_t>(c.pad.top);
                  const std::int64_t col =
                      static_cast<std::int64_t>(x * c.stride.width + kw * c.dilation.width) -
                      static_cast<std::int64_t>(c.pad.left);
                  const bool inside = row >= 0 && col >= 0 &&
                                      row < static_cast<std::int64_t>(c.h) &&
                                      col < static_cast<std::int64_t>(c.w);
                  // Computed for padding positions as well, where it is no valid index. The
                  // `inside` test below decides whether it is used.
                  const std::uint64_t e =
                      ((n * c.c + ch) * c.h + static_cast<std::uint64_t>(row)) * c.w +
                      static_cast<std::uint64_t>(col);
                  for (std::size_t b = 0; b < width; ++b)
                    expected.push_back(inside ? src[e * width + b] : zero);
                }
      // The filter is given as an NHWC shape with N = 1 and supplies the kernel's height and width
      // and the input's channels; no weights are passed.
      const op::ImageToColumn record{
          ix(0), ix(1),    *labeled("NHWC", {1, c.kh, c.kw, c.c}).as_labeled().value(),
          c.pad, c.stride, c.dilation};
      const Tensor out = declared(unlabeled({c.n, c.c, c.kh, c.kw, oh, ow}), type);
      EXPECT_TRUE(same_bytes(moved_bytes(record, map_of({input, out})), expected))
          << display_string(type) << " " << c.h << "x" << c.w;
      // An NHWC input gives the same columns.
      Tensor nhwc_input = declared(labeled("NHWC", {c.n, c.h, c.w, c.c}), type);
      nhwc_input.buffer_mut() = Buffer::copy_bytes(reordered(input, "NCHW", "NHWC"));
      EXPECT_TRUE(same_bytes(moved_bytes(record, map_of({nhwc_input, out})), expected));
    }
  // Windows larger than the padded input, and Bool inputs, are refused.
  const auto filter = *labeled("NHWC", {1, 5, 5, 1}).as_labeled().value();
  // A 5 x 5 kernel over an unpadded 4 x 4 input has no window position. The output shape {1} is a
  // placeholder, as no output can be worked out.
  const op::ImageToColumn big{ix(0), ix(1), filter, {}, {1, 1}, {1, 1}};
  EXPECT_NE(
      error_text(run_operator(big, map_of({zeros_of(labeled("NCHW", {1, 1, 4, 4}), qi8(0, 1.0)),
                                           declared(unlabeled({1}), qi8(0, 1.0))})))
          .find("kernel"),
      std::string::npos);
  // A 1 x 1 kernel fits the 2 x 2 input, so the refusal here comes from the Bool type and not from
  // the sizes.
  const op::ImageToColumn one{ix(0), ix(1),  *labeled("NHWC", {1, 1, 1, 1}).as_labeled().value(),
                              {},    {1, 1}, {1, 1}};
  EXPECT_EQ(error_text(run_operator(
                one, map_of({zeros_of(labeled("NCHW", {1, 1, 2, 2}), ElementType::boolean()),
                             declared(unlabeled({1}), ElementType::boolean())}))),
            "not implemented");
}

// Every one-byte element type moves through the one byte-width path: the
// same bytes as Int8 give the same bytes out of every move, whatever the
// type's values mean (packed 4-bit pairs, 8-bit floats, decoded 4-bit).
TEST(RearrangeArms, OneByteTypesOfEveryKindMoveAsTheirBytes) {
  // Each of these takes one whole byte per stored item, so the byte pattern made for Int8 fits
  // their buffers unchanged.
  const std::vector<ElementType> types = {
      qu8(7, 0.25), *ElementType::double_int4_from_scale(0, 1.0), ElementType::float8e4m3(),
      ElementType::float8e5m2(), *ElementType::int4_decoded_from_scale(0, 1.0)};
  struct Move {
    const char* name;
    OperatorOption record;
    std::vector<TensorShape> inputs;  // the last one is the output
    std::vector<Tensor> fixed = {};   // inputs of their own type, after the moved ones
  };
  // The Gather index, a scalar 2 that selects the third of five rows. It has to stay Int64 while
  // the moved tensors change type, so it goes into `fixed`.
  const Tensor row_two =
      tensor_of(unlabeled({}), ElementType::int64(), std::vector<std::int64_t>{2});
  // Tensor numbers follow the order in which run_as adds them: moved inputs, then the output, then
  // the fixed ones. That is why Gather reads its indices from ix(2) and writes to ix(1), while
  // Concatenation, with two moved inputs, writes to ix(2).
  const std::vector<Move> moves = {
      {"Broadcast", op::Broadcast{ix(0), ix(1)}, {unlabeled({2, 1, 3}), unlabeled({4, 2, 5, 3})}},
      {"DepthToSpace DCR",
       op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {labeled("NCHW", {1, 8, 2, 3}), labeled("NCHW", {1, 2, 4, 6})}},
      {"DepthToSpace CRD",
       op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::ColumnRowDepth},
       {labeled("NCHW", {1, 8, 2, 3}), labeled("NCHW", {1, 2, 4, 6})}},
      {"SpaceToDepth",
       op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {labeled("NCHW", {2, 2, 4, 6}), labeled("NCHW", {2, 8, 2, 3})}},
      {"PermuteChannel",
       op::PermuteChannel{ix(0), ix(1), {2, 2, 2}, {2, 0, 1}},
       {labeled("NCHW", {2, 8, 3, 2}), labeled("NCHW", {2, 8, 3, 2})}},
      {"ImageToColumn",
       op::ImageToColumn{ix(0),
                         ix(1),
                         *labeled("NHWC", {1, 2, 2, 3}).as_labeled().value(),
                         {0, 0, 0, 0},
                         {1, 1},
                         {1, 1}},
       {labeled("NCHW", {1, 3, 4, 5}), unlabeled({1, 3, 2, 2, 3, 4})}},
      {"Concatenation",
       op::Concatenation{{ix(0), ix(1)}, ix(2), npu_ir_common::AxisIndex(1)},
       {labeled("NCHW", {1, 2, 2, 3}), labeled("NCHW", {1, 3, 2, 3}),
        labeled("NCHW", {1, 5, 2, 3})}},
      {"Gather",
       op::Gather{ix(0), ix(2), ix(1), 0},
       {labeled("HW", {5, 3}), labeled("HW", {1, 3})},
       {row_two}},
  };
  for (const Move& m : moves) {
    auto run_as = [&](const ElementType& type) {
      std::vector<Tensor> tensors;
      // Stops before the last shape, which is the output's. The bytes are made as Int8 and then
      // attached to a tensor of the tested type, so each type starts from identical bytes. The
      // changing third argument of `patterned` sets Concatenation's two inputs apart.
      for (std::size_t i = 0; i + 1 < m.inputs.size(); ++i) {
        const Tensor bytes = patterned(m.inputs[i], qi8(0, 1.0), static_cast<std::uint8_t>(i + 1));
        tensors.push_back(*Tensor::create(m.inputs[i], type, bytes.buffer()));
      }
      tensors.push_back(declared(m.inputs.back(), type));
      for (const Tensor& t : m.fixed) tensors.push_back(t);
      return moved_bytes(m.record, map_of(tensors));
    };
    // Int8 acts as the reference. Input and output share one quantization within a run, so a move
    // has no reason to change stored values.
    const std::vector<std::byte> want = run_as(qi8(3, 0.5));
    // An empty reference would equal the empty result of a refused move, so the comparison needs
    // real bytes first.
    ASSERT_FALSE(want.empty()) << m.name;
    for (const ElementType& type : types)
      EXPECT_TRUE(same_bytes(run_as(type), want)) << m.name << " " << display_string(type);
  }
}

TEST(RearrangeArms, RefusalsOfWhatADecodedProgramMayHold) {
  const ElementType i8 = qi8(0, 1.0);
  const Tensor bools = zeros_of(labeled("NCHW", {1, 4, 1, 1}), ElementType::boolean());
  // Four 4-bit elements share two bytes, hence the buffer of 2. The tensor is declared first and
  // its buffer is set afterwards.
  Tensor packed = declared(labeled("NCHW", {1, 4, 1, 1}), *ElementType::int4_from_scale(0, 1.0));
  packed.buffer_mut() = Buffer::copy_bytes(std::vector<std::byte>(2));
  struct Case {
    OperatorOption option;
    std::vector<Tensor> tensors;
    std::string text;
  };
  // The block is the whole-number quotient of the larger and smaller sizes, and the cases differ
  // in where that breaks. An input height of 0, or heights 2 to 1 in DepthToSpace, ends in a
  // division by zero. Heights 2 to 5 round down to a block of 2, so 16 bytes meet a declared 20.
  // Three channels cannot fill a 2 x 2 block, which is a shape error. For Broadcast, 3 cannot
  // stretch to 6, and the rank cannot shrink.
  const std::vector<Case> cases = {
      {op::Broadcast{ix(0), ix(1)},
       {zeros_of(unlabeled({3}), i8), declared(unlabeled({2, 6}), i8)},
       "cannot broadcast an array of shape [3] to shape [2, 6]"},
      {op::Broadcast{ix(0), ix(1)},
       {zeros_of(unlabeled({2, 3}), i8), declared(unlabeled({3}), i8)},
       "cannot broadcast an array of shape [2, 3] to shape [3]"},
      {op::Broadcast{ix(0), ix(1)},
       {bools, declared(labeled("NCHW", {2, 4, 1, 1}), bools.element_type())},
       "not implemented"},
      {op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {zeros_of(nhwc(1, 0, 1, 4), i8), declared(nhwc(1, 2, 2, 1), i8)},
       "attempt to divide by zero"},
      {op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {zeros_of(nhwc(1, 2, 2, 4), i8), declared(nhwc(1, 1, 2, 4), i8)},
       "attempt to divide by zero"},
      {op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {zeros_of(nhwc(1, 2, 2, 4), i8), declared(nhwc(1, 5, 4, 1), i8)},
       "Invalid buffer length(16 B) != (20 B) for [NxHxWxC] 1x5x4x1 of i8\n(axes: [], "
       "<(m:-128, M:127) x 1>)\n(s: 1, o: 0) x 1"},
      {op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {zeros_of(nhwc(1, 2, 2, 4), i8), declared(nhwc(1, 0, 1, 16), i8)},
       "attempt to divide by zero"},
      // Sizes no block size gives (ONNX Runtime refuses the model's node):
      // the blocks do not fit, as a reshape into them would say.
      {op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {zeros_of(nhwc(1, 3, 2, 1), i8), declared(nhwc(1, 1, 1, 4), i8)},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::ColumnRowDepth},
       {zeros_of(nhwc(1, 4, 3, 1), i8), declared(nhwc(1, 2, 1, 4), i8)},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::ColumnRowDepth},
       {zeros_of(nhwc(1, 5, 4, 1), i8), declared(nhwc(1, 2, 2, 4), i8)},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::ColumnRowDepth},
       {zeros_of(nhwc(1, 1, 1, 3), i8), declared(nhwc(1, 2, 2, 1), i8)},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {op::PermuteChannel{ix(0), ix(1), {2, 2}, {0, 0}},
       {zeros_of(nhwc(1, 1, 1, 4), i8), declared(nhwc(1, 1, 1, 4), i8)},
       "each axis must be listed exactly once"},
      {op::PermuteChannel{ix(0), ix(1), {2, 3}, {1}},
       {zeros_of(nhwc(1, 1, 1, 6), i8), declared(nhwc(1, 1, 1, 6), i8)},
       "each axis must be listed exactly once"},
      {op::PermuteChannel{ix(0), ix(1), {}, {}},
       {bools, declared(bools.shape(), bools.element_type())},
       "not implemented"},
      {op::SpaceToDepth{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
       {packed, declared(labeled("NCHW", {1, 4, 1, 1}), *ElementType::int4_from_scale(0, 1.0))},
       "Invalid type reference of `ziv_ide::types::i4` to tensor of type `Int4 { "
       "quantization_info: QuantizationInfo { quantization_parameters: [QuantizationParameter { "
       "min: -8.0, max: 7.0 }], axes: [] } }`"},
  };
  // The complete text is compared, so a changed wording fails as well. EXPECT lets the remaining
  // cases run after a mismatch, and the operator's name tells which kind failed.
  for (const Case& c : cases)
    EXPECT_EQ(error_text(run_operator(c.option, map_of(c.tensors))), c.text) << c.option.name();
  // Element counts that do not split are the array layer's shape error.
  const auto uneven =
      run_operator(op::DepthToSpace{ix(0), ix(1), DepthSpaceMode::DepthColumnRow},
                   map_of({zeros_of(nhwc(1, 1, 1, 6), i8), declared(nhwc(1, 2, 2, 1), i8)}));
  EXPECT_NE(error_text(uneven).find("incompatible"), std::string::npos) << error_text(uneven);
}

}  // namespace
}  // namespace npu_executor::testing
