// The address sequencer's split into outer and tail axes (alignment
// partition and contiguity walk), its target shape, and the debug form that
// prints the target shape.
#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-ir/tests/tu_ops/tu_bytes.h"

namespace npu_ir::tu_ops {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSizeStride;

Sequencer walk(std::vector<std::pair<std::uint64_t, std::int64_t>> size_strides,
               std::uint64_t alignment, bool contiguous_tail) {
  std::vector<AxisTagSizeStride> axes;
  const char* labels[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < size_strides.size(); ++i) {
    axes.push_back({AxisTag::label(labels[i]), size_strides[i].first, size_strides[i].second});
  }
  Sequencer s;
  s.source_shape = npu_ir_common::BufferShape({{AxisTag::label("N"), 2}}, {}, {}, 1);
  s.projection = npu_ir::Projection(npu_ir_common::StridedShape(std::move(axes)));
  s.target_tail_shape_alignment = alignment;
  s.contiguous_tail = contiguous_tail;
  return s;
}

// Labels of the outer and of the tail axes.
std::pair<std::string, std::string> split_labels(const Sequencer& s, bool first_generation) {
  auto split = s.split_axes(first_generation);
  EXPECT_TRUE(split.has_value());
  if (!split) return {};
  std::pair<std::string, std::string> out;
  for (const auto& a : split->first) out.first += fmt::format("{}", a.tag);
  for (const auto& a : split->second) out.second += fmt::format("{}", a.tag);
  return out;
}

TEST(SequencerSplit, ContiguityWalkAndAlignmentPartition) {
  struct Case {
    std::vector<std::pair<std::uint64_t, std::int64_t>> axes;
    bool contiguous_tail;
    bool first_generation;
    std::string outer, tail;
  };
  const std::vector<Case> cases = {
      // The walk stops below the aligned outer stride 32.
      {{{4, 32}, {4, 8}, {8, 1}}, true, false, "a", "bc"},
      {{{4, 32}, {4, 8}, {8, 1}}, false, false, "a", "bc"},
      // 10 is not 8 x 1: the tail is the innermost axis alone.
      {{{2, 40}, {5, 10}, {8, 1}}, true, false, "ab", "c"},
      // No stride is a multiple of 16: every axis is a tail axis.
      {{{2, 40}, {5, 10}, {8, 1}}, false, false, "", "abc"},
      // The first generation always partitions by alignment.
      {{{2, 40}, {5, 10}, {8, 1}}, true, true, "", "abc"},
      // An innermost stride other than 1 leaves the tail empty.
      {{{4, 8}, {4, 2}}, true, false, "ab", ""},
      {{}, true, false, "", ""},
      // Negative strides are multiples by magnitude.
      {{{3, -32}, {16, 1}}, false, false, "a", "b"},
  };
  for (const auto& c : cases) {
    auto got = split_labels(walk(c.axes, 16, c.contiguous_tail), c.first_generation);
    EXPECT_EQ(got, (std::pair<std::string, std::string>{c.outer, c.tail}))
        << c.contiguous_tail << c.first_generation;
  }
  EXPECT_FALSE(walk({{4, 1}}, 0, false).split_axes(false).has_value());
}

npu_config::Config chip(std::uint32_t slices, std::uint32_t architecture_id) {
  npu_config::Config c = npu_config::tamrel_preset();
  c.num_slices = slices;
  c.architecture_id = architecture_id;
  return c;
}

TEST(SequencerTargetShape, OuterAxesInTheSliceTailAxesInTheTail) {
  const auto s = walk({{4, 32}, {4, 8}, {8, 1}}, 16, true);
  const auto target = s.target_shape(chip(2, 1));
  ASSERT_TRUE(target.has_value()) << target.error().message();
  EXPECT_EQ(*target,
            npu_ir_common::BufferShape({{AxisTag::label("N"), 2}}, {{AxisTag::label("a"), 4}},
                                       {{AxisTag::label("b"), 4}, {AxisTag::label("c"), 8}}, 16));
  const auto wrong_slices = s.target_shape(chip(4, 1));
  ASSERT_FALSE(wrong_slices.has_value());
  EXPECT_EQ(wrong_slices.error().message(), "invalid partitioning shape volume");
}

TEST(SequencerPrinted, TargetShapeAfterElementTypeAndNoFlag) {
  const npu_config::ScopedGlobalConfig scoped(chip(2, 0));
  const auto s = walk({{4, 32}, {4, 8}, {8, 1}}, 16, true);
  const std::string expected =
      "Sequencer { source_shape: " + codec::debug_string(s.source_shape) +
      ", element_type: " + codec::debug_string(s.element_type) +
      ", target_shape: " + codec::debug_string(s.target_shape().value()) +
      ", target_tail_shape_alignment: 16, projection: " + codec::debug_string(s.projection) + " }";
  EXPECT_EQ(codec::debug_string(s), expected);
  EXPECT_NE(codec::debug_string(walk({}, 0, false)).find("target_shape: Err(\""),
            std::string::npos);
}

}  // namespace
}  // namespace npu_ir::tu_ops
