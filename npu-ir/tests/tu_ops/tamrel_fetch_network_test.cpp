// The output layout of the first-generation fetch network: broadcast and
// rotation of the partitioning axes, the flit alignment, the failures, and
// the debug form that prints the layout.
#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops::tamrel {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;

// Partitioning axes a, b, c; one in-slice axis s; one tail axis t.
BufferShape three_partitions() {
  // Every partitioning axis has size 2, so sizes alone cannot tell a, b and c apart; the tests
  // compare whole axes, with tag and stride. The input's tail alignment, 4, differs from every
  // alignment expected of the output, so a value carried over from the input would show.
  return BufferShape({{AxisTag::label("a"), 2}, {AxisTag::label("b"), 2}, {AxisTag::label("c"), 2}},
                     {{AxisTag::label("s"), 3}}, {{AxisTag::label("t"), 4}}, 4);
}

FetchNetwork network(BroadcastKind kind, std::uint64_t flit_size = 64,
                     ElementKind element = ElementKind::Int8) {
  FetchNetwork n;
  n.input_shape = three_partitions();
  // A quantized kind needs its quantization info when the type is built, so those kinds get a
  // default one and the rest go through plain_type.
  n.element_type = npu_ir_common::is_quantized_kind(element)
                       ? npu_ir_common::ElementType(element, npu_ir_common::QuantizationInfo{})
                       : testing::plain_type(element);
  n.broadcast_kind = std::move(kind);
  n.flit_size = flit_size;
  return n;
}

// What a broadcast leaves in the partitioning: the size stays, so the number of output slices does
// too, but with stride 0 every index along the axis reads the same input position.
AxisTagSizeStride zeroed(AxisTagSizeStride e) {
  e.stride = 0;
  e.tag = AxisTag();
  return e;
}

// With the default broadcast kind only the tail alignment changes, from the input's 4 to the 64
// Int8 elements of a 64-byte flit.
TEST(TamrelFetchNetworkLayout, DirectKeepsTheProjection) {
  const auto source = three_partitions().into_buffer_projection();
  const auto out = network(BroadcastKind()).output_shape();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->partitioning_shape(), source.partitioning_shape());
  EXPECT_EQ(out->in_slice_shape(), source.in_slice_shape());
  EXPECT_EQ(out->tail_shape(), source.tail_shape());
  EXPECT_EQ(out->tail_shape_alignment(), 64u);
}

// The alignment counts elements per flit: flit bytes times 8, divided by the element's bits. Three
// bytes of Int4 give 24 / 4 = 6, and 64 bytes of Float32 give 512 / 32 = 16.
TEST(TamrelFetchNetworkLayout, FlitAlignmentByElementWidth) {
  const std::vector<std::tuple<std::uint64_t, ElementKind, std::uint64_t>> cases = {
      {64, ElementKind::Int8, 64},
      {64, ElementKind::Float32, 16},
      {3, ElementKind::Int4, 6},
      {8, ElementKind::Float64, 1},
      {2, ElementKind::Bfloat16, 1}};
  for (auto [flit, kind, expected] : cases) {
    const auto out = network(BroadcastKind(), flit, kind).output_shape();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->tail_shape_alignment(), expected) << flit;
  }
  // 24 bits hold no whole number of 32-bit elements.
  EXPECT_FALSE(network(BroadcastKind(), 3, ElementKind::Int32).output_shape().has_value());
  // 2^62 bytes are 2^65 bits, more than a 64-bit count can hold, so this must come back as an
  // error and not as a wrapped alignment.
  EXPECT_FALSE(network(BroadcastKind(), std::uint64_t{1} << 62, ElementKind::Int8)
                   .output_shape()
                   .has_value());
}

TEST(TamrelFetchNetworkLayout, InnerBroadcastMovesTheLastAxes) {
  const auto source = three_partitions().into_buffer_projection();
  const auto& p = source.partitioning_shape().axes();
  const auto out = network(broadcast_kind::InnerBroadcast{1}).output_shape();
  ASSERT_TRUE(out.has_value());
  // Axis c appears twice in the result: as a strideless, untagged placeholder here, and with its
  // own tag and stride as the last in-slice axis, so each output slice covers both positions of c.
  EXPECT_EQ(out->partitioning_shape().axes(),
            (std::vector<AxisTagSizeStride>{p[0], p[1], zeroed(p[2])}));
  auto in_slice = source.in_slice_shape().axes();
  in_slice.push_back(p[2]);
  EXPECT_EQ(out->in_slice_shape().axes(), in_slice);
  // More axes than there are: nothing changes.
  const auto unchanged = network(broadcast_kind::InnerBroadcast{4}).output_shape();
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->partitioning_shape(), source.partitioning_shape());
  EXPECT_EQ(unchanged->in_slice_shape(), source.in_slice_shape());
}

TEST(TamrelFetchNetworkLayout, OuterBroadcastStopsAtTheAxesThereAre) {
  const auto source = three_partitions().into_buffer_projection();
  const auto& p = source.partitioning_shape().axes();
  // Unlike InnerBroadcast, a count above the three axes is cut to three: all of them move, in
  // their order a, b, c, behind s.
  const auto out = network(broadcast_kind::OuterBroadcast{5}).output_shape();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->partitioning_shape().axes(),
            (std::vector<AxisTagSizeStride>{zeroed(p[0]), zeroed(p[1]), zeroed(p[2])}));
  auto in_slice = source.in_slice_shape().axes();
  in_slice.insert(in_slice.end(), p.begin(), p.end());
  EXPECT_EQ(out->in_slice_shape().axes(), in_slice);
}

TEST(TamrelFetchNetworkLayout, TransposeRotatesThePartitioning) {
  const auto source = three_partitions().into_buffer_projection();
  const auto& p = source.partitioning_shape().axes();
  const auto out = network(broadcast_kind::Transpose{2}).output_shape();
  ASSERT_TRUE(out.has_value());
  // The two inner axes move in front of a, each with its own tag and stride. Counting slices row
  // by row, output slice 4 is b = 1, c = 0, a = 0, which is input slice 2.
  EXPECT_EQ(out->partitioning_shape().axes(), (std::vector<AxisTagSizeStride>{p[1], p[2], p[0]}));
  EXPECT_EQ(out->in_slice_shape(), source.in_slice_shape());
  // A rotation by more axes than there are is an error, where the broadcasts accept such a count.
  EXPECT_FALSE(network(broadcast_kind::Transpose{4}).output_shape().has_value());
}

TEST(TamrelFetchNetworkLayout, ZeroTailAlignmentIsRefused) {
  auto n = network(BroadcastKind());
  // The rest of the record is the one DirectKeepsTheProjection accepts, so the zero alone causes
  // the failure, even though the output takes its alignment from the flit.
  n.input_shape.set_tail_shape_alignment(0);
  EXPECT_FALSE(n.output_shape().has_value());
}

TEST(TamrelFetchNetworkPrinted, OutputShapeAfterInputShape) {
  const auto n = network(broadcast_kind::Transpose{2});
  const std::string printed = codec::debug_string(n);
  const std::string expected_output =
      codec::debug_string(n.output_shape().value().to_buffer_shape());
  const std::string head = "FetchNetwork { input_shape: " + codec::debug_string(n.input_shape) +
                           ", output_shape: " + expected_output + ", element_type: ";
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(printed.rfind(head, 0), 0u) << printed;
  // The helper never sets words_per_packet or feed_to_dpe, so their defaults are checked here as
  // well.
  EXPECT_NE(printed.find(", words_per_packet: 0, broadcast_kind: Transpose { num_inner_axes: 2 }, "
                         "flit_size: 64, feed_to_dpe: false }"),
            std::string::npos)
      << printed;

  // Nine inner axes of three leave no layout; printing must still succeed and carry the error text
  // in place of the shape.
  const auto failing = network(broadcast_kind::Transpose{9});
  EXPECT_NE(codec::debug_string(failing).find(", output_shape: Err(\""), std::string::npos)
      << codec::debug_string(failing);
}

}  // namespace
}  // namespace npu_ir::tu_ops::tamrel
