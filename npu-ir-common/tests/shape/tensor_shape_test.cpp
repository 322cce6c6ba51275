/*
 * Checks the common tensor shape, which holds one of several kinds of shape and answers the same
 * questions for them: sizes, strides, volumes, lookups, permutations and lowering. Most tests put
 * the same call to several kinds, because the kind decides whether it works, returns an error or
 * stops the program. The error texts are compared in full and usually include the printed shape,
 * so a change to printing shows up here as well. Lowered shapes keep the real size of the last
 * axis beside its alignment, and the two lead to different sizes and volumes.
 */
#include "npu-ir-common/src/shape/tensor_shape.h"

#include <gtest/gtest.h>

#include "npu-ir-common/tests/shape/test_support.h"

namespace npu_ir_common {
namespace {

using testing::entry;
using testing::ls;
using testing::Sizes;
using testing::stop_text;
using testing::tagged;

// The order of the pairs becomes the axis order, which the permute and transpose tests rely on.
TensorShape labeled(std::initializer_list<AxisSizeMap::Entry> pairs) {
  return LabeledShape::from_axis_size_map(AxisSizeMap::from_pairs(pairs));
}

TEST(TensorShape, ShapesWithoutAxes) {
  // These kinds must agree when there are no axes: one element, no strides and an offset of zero.
  const std::vector<TensorShape> shapes = {TensorShape(), UnlabeledShape{}, TaggedShape(),
                                           DynamicShape::determined({})};
  for (const auto& s : shapes) {
    EXPECT_EQ(s.ndim(), 0u) << to_string(s);
    EXPECT_TRUE(s.sizes().empty());
    EXPECT_EQ(s.volume(), 1u);
    EXPECT_EQ(s.aligned_volume(), 1u);
    EXPECT_TRUE(s.strides().empty());
    EXPECT_EQ(s.to_strided_layout(), (StridedLayout{{}, {}, 0}));
  }
  // A strided shape differs because its base counts towards the span: offset 4 gives 4 + 1 = 5.
  EXPECT_EQ(TensorShape(StridedShape({}, 4)).aligned_volume(), 5u);
}

TEST(TensorShape, VolumesAndBytes) {
  TensorShape buffer =
      BufferShape({{AxisTag::none(), 3}, {AxisTag::none(), 1}}, {{AxisTag::none(), 4}},
                  {{AxisTag::none(), 3}, {AxisTag::none(), 5}}, 32);
  // The plain volume ignores alignment: 3 x 1 x 4 x 3 x 5 = 180.
  EXPECT_EQ(buffer.volume(), 180u);
  // The aligned volume is four times the storage volume of 128, not the 384 that the partitioning
  // product of 3 would give.
  EXPECT_EQ(buffer.aligned_volume(), 512u);
  // Storage leaves out the partitioning list. The tail of 3 x 5 = 15 is padded to 32, and 4 x 32 =
  // 128.
  EXPECT_EQ(buffer.storage_volume(), 128u);
  EXPECT_EQ(buffer.tail_alignment(), 32u);
  EXPECT_FALSE(buffer.is_compact());
  EXPECT_EQ(TensorShape(StridedShape({entry(2, 8), entry(3, 1)}, 10)).aligned_volume(), 21u);

  TensorShape seven = UnlabeledShape{{7}};
  // Seven 4-bit elements take 28 bits, which rounds up to 4 bytes. The double form takes a full
  // byte per element and so gives 7.
  EXPECT_EQ(seven.size_in_bytes(ElementType::int4_from_scale(0, 1.0).value()), 4u);
  EXPECT_EQ(seven.size_in_bytes(ElementType::double_int4_from_scale(0, 1.0).value()), 7u);
  EXPECT_EQ(seven.size_in_bytes(ElementType(ElementKind::Float64)), 56u);
  // A plain shape has no slice to measure, so the storage volume is empty rather than equal to the
  // volume.
  EXPECT_EQ(seven.storage_volume(), std::nullopt);
  EXPECT_TRUE(seven.is_compact());
}

TEST(TensorShape, PrintedForms) {
  struct Case {
    TensorShape shape;
    std::string display;
    // The debug text is compared by its beginning, enough to show that the kind and its inner
    // shape are named.
    std::string debug_prefix;
  };
  const std::vector<Case> cases = {
      {UnlabeledShape{{1, 3}}, "[1, 3]", "UnlabeledShape { inner: UnlabeledShape { sizes: [1, 3]"},
      {DynamicShape::undetermined(2), "[?, ?] (dynamic)", "DynamicShape { inner: Undetermined"},
      {TaggedShape({tagged("H", 4)}), "[H=4]", "TaggedShape { inner: TaggedShape(["},
      {StridedShape({entry("C", 2, 8)}, 10), "[C=(size: 2, stride: 8)]\noffset: 10",
       "StridedShape { inner: StridedShape { axes: ["},
      {labeled({{Axis::Batch, 1}, {Axis::Channel, 3}}), "[NxC] 1x3",
       "LabeledShape { inner: LabeledShape { axis_size_map:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.shape), c.display);
    EXPECT_EQ(fmt::format("{}", c.shape), c.display);
    EXPECT_TRUE(npu_utils::debug(c.shape).starts_with(c.debug_prefix)) << npu_utils::debug(c.shape);
  }
}

TEST(TensorShape, KindViews) {
  TensorShape u = UnlabeledShape{{2}};
  struct Case {
    npu_utils::Result<void> result;
    std::string message;
  };
  // The views return different result types. This drops the value and keeps the error, so that one
  // table can hold them all.
  auto err = [](auto r) -> npu_utils::Result<void> {
    if (r) return {};
    return std::unexpected(r.error());
  };
  const std::vector<Case> cases = {
      {err(u.as_labeled()), "tensor shape([2]) should be a labeled shape."},
      {err(u.as_projection()), "tensor shape([2]) should be a projection."},
      {err(u.as_buffer()), "tensor shape([2]) should be a buffer shape."},
      {err(u.as_tagged()), "tensor shape([2]) should be a tagged shape."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  EXPECT_TRUE(TensorShape(TaggedShape()).as_tagged().has_value());
  EXPECT_TRUE(TensorShape(TaggedShape()).is_tagged());
}

TEST(TensorShape, AxisAccessOnStridedShapes) {
  TensorShape s = StridedShape({entry("H", 3, 1)}, 0);
  EXPECT_EQ(s.size_of(Axis::Height).value(), 3u);
  TensorShape ls_shape = StridedShape({{ls("H", 1), 4, 1}, entry("H/o", 2, 4)}, 0);
  // size_of does not accept the stride tag H_1 for Height, while size_ref_of below finds it and
  // returns 4.
  EXPECT_EQ(ls_shape.size_of(Axis::Height).error().message(),
            "Height does not exist in [H_1=(size: 4, stride: 1), H/o=(size: 2, stride: 4)]\n"
            "offset: 0.");
  EXPECT_EQ(ls_shape.size_ref_of(Axis::Height), 4u);
  EXPECT_EQ(ls_shape.size_ref_of(Axis::HeightOuter), 2u);
  // A missing axis stops the program here, whereas size_of reports it as an error the caller can
  // handle.
  EXPECT_EQ(stop_text([&] { (void)ls_shape.size_ref_of(Axis::Width); }),
            "there is no `W` in [H_1=(size: 4, stride: 1), H/o=(size: 2, stride: 4)]\noffset: 0");
  TensorShape u = UnlabeledShape{{2}};
  // A size query on a shape without axes is an error (decoded programs reach it).
  EXPECT_EQ(u.size_of(Axis::Width).error().message(), "AxisSizeMap cannot be retreived");
  // Asking for the axes themselves stops the program, although size_of above turns the same lack
  // of labels into an error.
  EXPECT_EQ(stop_text([&] { (void)u.axes(); }), "AxisSizeMap cannot be retreived");
}

TEST(TensorShape, AxisAccessOnLabeledShapes) {
  TensorShape s = labeled({{Axis::Batch, 1}, {Axis::Height, 30}, {Axis::Channel, 20}});
  EXPECT_EQ(s.height().value(), 30u);
  EXPECT_EQ(s.width().error().message(), "Width does not exist in [NxHxC] 1x30x20.");
  EXPECT_EQ(s.axis_index(Axis::Channel).value(), AxisIndex(2));
  EXPECT_EQ(s.axis_at(1), Axis::Height);
  EXPECT_EQ(s.last_axis(), Axis::Channel);
  // The new size is written into the shape, which index(0) then reads back. The error for a
  // missing axis is shorter here than the one from width() and does not print the shape.
  ASSERT_TRUE(s.size_mut_of(Axis::Batch, 2).has_value());
  EXPECT_EQ(s.index(0), 2u);
  EXPECT_EQ(s.size_mut_of(Axis::Width, 1).error().message(), "Width does not exist.");
  EXPECT_EQ(s.axis_index_of_tag(AxisTag::label("C")).value(), 2u);
  // On a labeled shape the tag's text must first be read as an axis name, so an unknown letter
  // fails before the lookup starts.
  EXPECT_EQ(s.axis_index_of_tag(AxisTag::label("Q")).error().message(), "Invalid axis string: Q");
}

TEST(TensorShape, AxisIndexOfTag) {
  TensorShape t = TaggedShape({tagged("H", 4), {ls("W", 1), 8}});
  EXPECT_EQ(t.axis_index_of_tag(ls("W", 1)).value(), 1u);
  EXPECT_EQ(t.size_of_tag(ls("W", 1)).value(), 8u);
  EXPECT_EQ(t.axis_index_of_tag(ls("W", 2)).error().message(),
            "W_2 does not exist in [H=4, W_1=8]");
  EXPECT_EQ(
      TensorShape(UnlabeledShape{{1}}).axis_index_of_tag(AxisTag::label("H")).error().message(),
      "indexing by tag not allowed for [1]");

  // The list kinds number their axes through the three lists in order; the
  // first equal tag wins and a stride tag matches only its own stride.
  const TensorShape projection = ProjectionShape(
      StridedShape({entry("P", 2, 12)}), StridedShape({{ls("W", 2), 3, 4}, {ls("W", 1), 2, 2}}),
      StridedShape({{ls("W", 1), 2, 1}}), 2);
  const TensorShape buffer =
      BufferShape({tagged("P", 2)}, {{ls("W", 2), 3}}, {{ls("W", 1), 2}, tagged("P", 4)}, 2);
  struct Case {
    const TensorShape* shape;
    AxisTag tag;
    std::optional<std::size_t> position;
  };
  // In the projection P is 0, W_2 is 1, and W_1 occurs at 2 and again at 3, so the lookup gives 2.
  // A plain W does not match a stride tag with the same label.
  const Case cases[] = {
      {&projection, AxisTag::label("P"), 0},   {&projection, ls("W", 1), 2},
      {&projection, ls("W", 4), std::nullopt}, {&projection, AxisTag::label("W"), std::nullopt},
      {&buffer, AxisTag::label("P"), 0},       {&buffer, ls("W", 1), 2},
      {&buffer, ls("W", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto p = c.shape->axis_index_of_tag(c.tag);
    if (c.position) {
      EXPECT_EQ(p.value(), *c.position) << to_string(c.tag);
    } else {
      EXPECT_EQ(p.error().message(),
                fmt::format("{} does not exist in {}", to_string(c.tag), to_string(*c.shape)));
    }
  }
}

TEST(TensorShape, PositionAccess) {
  TensorShape s = UnlabeledShape{{5, 7}};
  // Positions count from zero at the last axis, so 1 is the first axis of this shape and 2 is out
  // of range.
  EXPECT_EQ(s.size_from_last(0), 7u);
  EXPECT_EQ(stop_text([&] { (void)s.size_from_last(2); }),
            "index out of bounds: the len is 2 but the index is 2");
  // Missing axes are filled with ones, in front when the flag is true and between the two axes
  // here when it is false.
  EXPECT_EQ(s.sizes_expanded_to(4, true), (Sizes{1, 1, 5, 7}));
  EXPECT_EQ(s.sizes_expanded_to(4, false), (Sizes{5, 1, 1, 7}));
  // A shape that already has more axes than requested is returned as it is, not cut down.
  EXPECT_EQ(TensorShape(UnlabeledShape{{5, 7, 9}}).sizes_expanded_to(2, true), (Sizes{5, 7, 9}));
  // size_at answers an index past the end with an empty value, but index stops the program.
  EXPECT_EQ(s.size_at(2), std::nullopt);
  EXPECT_EQ(stop_text([&] { (void)s.index(2); }),
            "index out of bounds: the len is 2 but the index is 2");

  // Without known sizes, queries that need them stop the program; the number of axes is still
  // available.
  TensorShape d = DynamicShape::undetermined(2);
  EXPECT_EQ(stop_text([&] { (void)d.sizes(); }), "Undetermined DynamicShape does not have sizes.");
  EXPECT_EQ(stop_text([&] { (void)d.volume(); }), "Undetermined DynamicShape does not have sizes.");
  EXPECT_EQ(stop_text([&] { (void)d.index(0); }), "DynamicShape does not support index");
  EXPECT_EQ(stop_text([&] { d.index_mut(0, 1); }), "DynamicShape does not support index_mut");
  EXPECT_EQ(d.ndim(), 2u);
}

TEST(TensorShape, Layouts) {
  TensorShape neg = StridedShape({entry(2, -1)}, 3);
  // strides() returns unsigned values and cannot carry -1, so it stops. The strided layout keeps
  // signed strides and is the one to use for such shapes.
  EXPECT_EQ(stop_text([&] { (void)neg.strides(); }), "Only supports stride >= 0, but got -1");
  EXPECT_EQ(neg.to_strided_layout(), (StridedLayout{{2}, {-1}, 3}));
  EXPECT_EQ(
      neg.to_aligned_strided_layout().error().message(),
      "StridedShape does not support alinged stride shape for now. Consider to support this.");
  TensorShape p =
      ProjectionShape(StridedShape(), StridedShape({entry(2, 5)}), StridedShape({entry(3, 1)}), 4);
  EXPECT_EQ(p.to_aligned_strided_layout().error().message(),
            "ProjectionShape does not support aligned stride shape.");
  // The strides come from the sizes and the tail alignment, not from the lists' own strides: the
  // tail of 3 is padded to 4, so the outer axis gets 4 and not 5.
  EXPECT_EQ(p.strides(), (Sizes{4, 1}));
  EXPECT_EQ(p.to_strided_layout(), (StridedLayout{{2, 3}, {4, 1}, 0}));
  EXPECT_TRUE(p.to_buffer_shape().has_value());
  TensorShape u = UnlabeledShape{{2, 3}};
  // The aligned layout of a plain shape leaves its strides empty, so a reader cannot expect one
  // stride per size.
  EXPECT_EQ(u.to_aligned_strided_layout().value(), (StridedLayout{{2, 3}, {}, 0}));
  EXPECT_EQ(u.to_buffer_shape(), std::nullopt);

  // This sets the offset rather than adding to it: 3 becomes 9, not 12.
  EXPECT_TRUE(neg.set_base_offset(9).has_value());
  EXPECT_EQ(neg.to_strided_layout().offset, 9);
  EXPECT_EQ(u.set_base_offset(1).error().message(), "set_base_offset only works for StridedShape");
}

TEST(TensorShape, LoweringIntoAProjection) {
  TensorShape original = labeled({{Axis::Height, 3}, {Axis::Width, 5}});
  // Height 4 holds 3 and width 8 holds 5, so the target covers the original.
  TensorShape covering = ProjectionShape(StridedShape(), StridedShape({entry("H", 4, 8)}),
                                         StridedShape({entry("W", 8, 1)}), 8);
  EXPECT_TRUE(original.check_lowering_target(covering).has_value());
  // This target has room for 2 x 8 = 16 elements, more than the 15 needed, but a height of 2
  // cannot hold 3. Total volume is not enough.
  TensorShape narrow = ProjectionShape(StridedShape(), StridedShape({entry("H", 2, 8)}),
                                       StridedShape({entry("W", 8, 1)}), 8);
  EXPECT_EQ(original.check_lowering_target(narrow).error().message(),
            fmt::format("lowered shape({}) should cover original shape({})", to_string(narrow),
                        to_string(original)));
  // The kinds matter in both directions: a labeled shape cannot be a target here, and a projection
  // cannot be the source.
  EXPECT_EQ(original.check_lowering_target(original).error().message(),
            "unsupported lowering target shape: [HxW] 3x5");
  EXPECT_EQ(
      covering.check_lowering_target(original).error().message(),
      fmt::format("original shape({}) is not suitable shape for lowering.", to_string(covering)));
}

TEST(TensorShape, Permute) {
  TensorShape s = LabeledShape::from_nchw_array({1, 3, 4, 5});
  // Labels move together with their sizes, so N, C, H, W becomes N, H, W, C.
  ASSERT_TRUE(s.permute(std::vector<std::uint64_t>{0, 2, 3, 1}).has_value());
  EXPECT_EQ(s, TensorShape::from_nhwc_array({1, 4, 5, 3}));
  ASSERT_TRUE(s.permute(std::vector<std::uint64_t>{0, 1, 2, 3}).has_value());
  EXPECT_EQ(s, TensorShape::from_nhwc_array({1, 4, 5, 3}));

  TensorShape nc = labeled({{Axis::Batch, 1}, {Axis::Channel, 3}});
  // Repeated positions name the batch axis twice, which leaves a set of one axis. The error
  // therefore speaks of a transpose to [N], while a position out of range is reported as a bad
  // permutation.
  EXPECT_EQ(nc.permute(std::vector<std::uint64_t>{0, 0}).error().message(),
            "[NxC] 1x3 cannot be transposed [N]");
  EXPECT_EQ(nc.permute(std::vector<std::uint64_t>{0, 2}).error().message(),
            "[NxC] 1x3 cannot be permuted with permutaion [0, 2]");
  EXPECT_EQ(nc, labeled({{Axis::Batch, 1}, {Axis::Channel, 3}}));

  TensorShape u = UnlabeledShape{{2, 3, 4}};
  ASSERT_TRUE(u.permute(std::vector<std::uint64_t>{2, 0, 1}).has_value());
  EXPECT_EQ(u, TensorShape(UnlabeledShape{{4, 2, 3}}));
  // Position 258 is 256 + 2 and would look like a valid 2 if it were cut to one byte, so it must
  // be refused before narrowing. The other lists have a repeat, a missing entry and a position
  // just past the end.
  for (const std::vector<std::uint64_t>& bad :
       {std::vector<std::uint64_t>{0, 0, 0}, std::vector<std::uint64_t>{0, 1},
        std::vector<std::uint64_t>{0, 1, 3}, std::vector<std::uint64_t>{0, 1, 258}}) {
    auto r = u.permute(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("[4, 2, 3] cannot be permuted with permutaion {}",
                                               npu_utils::display_list(bad)));
    EXPECT_EQ(u, TensorShape(UnlabeledShape{{4, 2, 3}}));
  }

  // Positions are one-byte axis indexes: 256 and above name no axis.
  TensorShape wide = UnlabeledShape{Sizes(300, 1)};
  std::vector<std::uint64_t> identity(300);
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = i;
  EXPECT_FALSE(wide.permute(identity).has_value());

  TensorShape p =
      ProjectionShape(StridedShape({entry("P", 2, 1)}), StridedShape({entry("I", 3, 2)}),
                      StridedShape({entry("T", 4, 3)}), 4);
  ASSERT_TRUE(p.permute(std::vector<std::uint64_t>{2, 0, 1}).has_value());
  const auto& q = *p.as_projection().value();
  EXPECT_EQ(q.partitioning_shape().axes()[0], entry("T", 4, 3));
  EXPECT_EQ(q.in_slice_shape().axes()[0], entry("P", 2, 1));
  EXPECT_EQ(q.tail_shape().axes()[0], entry("I", 3, 2));

  TensorShape b = BufferShape({tagged("P", 2)}, {tagged("I", 3)}, {tagged("T", 4)}, 8);
  ASSERT_TRUE(b.permute(std::vector<std::uint64_t>{1, 2, 0}).has_value());
  // The alignment stays with the buffer shape and does not follow the old tail axis.
  EXPECT_EQ(b, TensorShape(BufferShape({tagged("I", 3)}, {tagged("T", 4)}, {tagged("P", 2)}, 8)));

  // After the length, the kind decides, whatever the positions name.
  TensorShape d = DynamicShape::determined({1});
  TensorShape t = TaggedShape({tagged("H", 1)});
  for (std::uint64_t p : {std::uint64_t{0}, std::uint64_t{300}}) {
    // A dynamic shape returns an error while a tagged shape stops the program, both for a valid
    // position and for 300.
    EXPECT_EQ(d.permute(std::vector<std::uint64_t>{p}).error().message(),
              "DynamicShape does not support permute");
    EXPECT_EQ(stop_text([&] { (void)t.permute(std::vector<std::uint64_t>{p}); }),
              "not implemented");
  }
  // Two positions for one axis fail on length first, so the general permutation text appears
  // instead of the one about the kind.
  EXPECT_EQ(d.permute(std::vector<std::uint64_t>{0, 1}).error().message(),
            "[1] (dynamic) cannot be permuted with permutaion [0, 1]");
}

TEST(TensorShape, TransposeSetSizesAndReshape) {
  TensorShape s = TensorShape::from_nhwc_array({1, 2, 3, 4});
  // The order in which the set is written is the new axis order. The result is a new shape, and s
  // keeps its own order for the checks below.
  auto t = s.transpose(AxisSet{Axis::Batch, Axis::Channel, Axis::Height, Axis::Width});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->sizes(), (Sizes{1, 4, 2, 3}));
  // A transpose must name the shape's axes in full: leaving some out is refused, and so is a list
  // of the right length with an axis the shape lacks.
  EXPECT_EQ(s.transpose(AxisSet{Axis::Batch}).error().message(),
            "[NxHxWxC] 1x2x3x4 cannot be transposed [N]");
  EXPECT_EQ(
      s.transpose(AxisSet{Axis::Batch, Axis::Height, Axis::Width, Axis::Group}).error().message(),
      "Group does not exist in [NxHxWxC] 1x2x3x4.");
  TensorShape u = UnlabeledShape{{1}};
  EXPECT_EQ(u.transpose(AxisSet{Axis::Batch}).error().message(), "AxisSizeMap cannot be retreived");

  ASSERT_TRUE(s.set_sizes(std::vector<std::uint64_t>{1, 8, 8, 16}).has_value());
  EXPECT_EQ(s, TensorShape::from_nhwc_array({1, 8, 8, 16}));
  // The count is checked before sizes are written, so a list that is too short is refused.
  EXPECT_EQ(s.set_sizes(std::vector<std::uint64_t>{1, 8, 8}).error().message(),
            "invalid new sizes: self.ndim() (4) != sizes.len() (3)");
  TensorShape dyn = DynamicShape::determined({2});
  EXPECT_EQ(stop_text([&] { (void)dyn.set_sizes(std::vector<std::uint64_t>{3}); }),
            "DynamicShape does not support index_mut");
  TensorShape empty_dyn = DynamicShape::determined({});
  // With no sizes to write, the unsupported write is not reached, and the call succeeds even on a
  // dynamic shape.
  EXPECT_TRUE(empty_dyn.set_sizes({}).has_value());

  TensorShape six = UnlabeledShape{{6}};
  // Reshaping compares volumes (1 x 2 x 3 x 1 = 6) and then takes over the new shape entirely,
  // including its kind.
  ASSERT_TRUE(six.reshape(TensorShape::from_nhwc_array({1, 2, 3, 1})).has_value());
  EXPECT_TRUE(six.is_labeled());
  TensorShape back = UnlabeledShape{{6}};
  auto r = back.reshape(UnlabeledShape{{7}});
  EXPECT_EQ(r.error().message(), "invalid new shape([7]) for [6]");
  EXPECT_EQ(back, TensorShape(UnlabeledShape{{6}}));
  // Volumes past 64 bits are refused with the same text, on either side.
  const TensorShape huge = UnlabeledShape{{1ull << 32, 1ull << 32}};
  EXPECT_EQ(back.reshape(huge).error().message(),
            "invalid new shape([4294967296, 4294967296]) for [6]");
  TensorShape from_huge = huge;
  // Both volumes are 2^64 and would wrap to 0 in 64 bits. The reshape is refused even though the
  // two shapes are identical.
  EXPECT_EQ(from_huge.reshape(huge).error().message(),
            "invalid new shape([4294967296, 4294967296]) for [4294967296, 4294967296]");
}

// Builds six axes of which the first three are the partitioning ones. The alignment applies to the
// last axis, the width.
LoweredActivationShape lowered(std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h,
                               std::uint64_t c, std::uint64_t w, std::uint64_t alignment) {
  return LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, n},
                                                                      {Axis::HeightOuter, ho},
                                                                      {Axis::ChannelOuter, co},
                                                                      {Axis::Height, h},
                                                                      {Axis::Channel, c},
                                                                      {Axis::Width, w}}),
                                             3, alignment);
}

TEST(TensorShape, LoweredActivationSizes) {
  TensorShape s = lowered(1, 2, 1, 4, 3, 5, 8);
  // The sizes report the width padded from 5 to 8, while unaligned_sizes keeps the 5.
  EXPECT_EQ(s.sizes(), (Sizes{1, 2, 1, 4, 3, 8}));
  EXPECT_EQ(s.unaligned_sizes(), (Sizes{1, 2, 1, 4, 3, 5}));
  // The volume counts the real width, 2 x 4 x 3 x 5 = 120; the aligned volume uses 8 and gives
  // 192.
  EXPECT_EQ(s.volume(), 120u);
  EXPECT_EQ(s.aligned_volume(), 192u);
  EXPECT_FALSE(s.is_compact());
  // Storage covers the axes after the partitioning ones: 4 x 3 x 8 = 96.
  EXPECT_EQ(s.storage_volume(), 96u);
  EXPECT_EQ(s.tail_alignment(), 8u);
  // The layout pairs unpadded sizes with strides built from the padded width, so channels are 8
  // apart and heights 3 x 8 = 24 apart.
  EXPECT_EQ(s.to_strided_layout(), (StridedLayout{{1, 2, 1, 4, 3, 5}, {192, 96, 96, 24, 8, 1}, 0}));
  EXPECT_EQ(s.size_at(5), 5u);
  EXPECT_EQ(s.iter_dims(), (Sizes{1, 2, 1, 4, 3, 5}));
  // An index past the end stops the program for this kind, where an unlabeled shape gives an empty
  // value.
  EXPECT_EQ(stop_text([&] { (void)s.size_at(6); }),
            "{Batch, HeightOuter, ChannelOuter, Height, Channel, Width} cannot access index 6.");
  EXPECT_TRUE(s.is_lowered_activation());
  EXPECT_TRUE(s.to_buffer_shape().has_value());

  // The write changes the real width and leaves the alignment as it was.
  s.index_mut(5, 7);
  EXPECT_EQ(s.unaligned_sizes().back(), 7u);
  EXPECT_EQ(s.as_lowered_activation().value()->last_dim_alignment(), 8u);
  EXPECT_EQ(TensorShape(UnlabeledShape{{1}}).as_lowered_filter().error().message(),
            "tensor shape([1]) should be a lowered filter.");
}

TEST(TensorShape, TransposeKeepsTheLoweredFields) {
  TensorShape s = lowered(1, 2, 1, 4, 3, 5, 8);
  auto t = s.transpose(AxisSet{Axis::Batch, Axis::Height, Axis::HeightOuter, Axis::ChannelOuter,
                               Axis::Channel, Axis::Width});
  ASSERT_TRUE(t.has_value());
  const auto* l = t->as_lowered_activation().value();
  // The partition count is carried over as a number and not tied to axes, so Height now falls
  // among the first three.
  EXPECT_EQ(l->partition_ndim(), 3u);
  EXPECT_EQ(l->last_dim_alignment(), 8u);
  EXPECT_EQ(l->axis_size_map().axis_at(1), Axis::Height);
}

TEST(TensorShape, LoweringIntoALoweredActivation) {
  // The original has no width, and the target's width of 4 plays no part in the checks that
  // follow.
  TensorShape original = labeled({{Axis::Batch, 1}, {Axis::Height, 30}, {Axis::Channel, 20}});
  // The target's channel count is outer times inner, 1 x 16 = 16, which is less than 20.
  EXPECT_EQ(original.check_lowering_target(lowered(1, 2, 1, 16, 16, 4, 8)).error().message(),
            "target c: 16 >= c: 20");
  // This target is too small in channels as well, and the text shows that the batch is compared
  // first. Batches must be equal; a larger one is not enough.
  EXPECT_EQ(original.check_lowering_target(lowered(2, 2, 1, 16, 16, 4, 8)).error().message(),
            "target batch: 2 ==  orig batch: 1");
  // The outer channel count is 2 here, giving 32 channels, so that the check gets as far as the
  // height: 1 x 16 is less than 30.
  EXPECT_EQ(original.check_lowering_target(lowered(1, 1, 2, 16, 16, 4, 8)).error().message(),
            "target h: 16 >= h: 30");
  // Height and channels both reach 2 x 16 = 32, which covers 30 and 20.
  EXPECT_TRUE(original.check_lowering_target(lowered(1, 2, 2, 16, 16, 4, 8)).has_value());
  // The whole height and channel count of the target: a product past 64
  // bits stops (wrapped, (2^32 + 1) x 2^32 would pass as 2^32).
  const std::uint64_t half = std::uint64_t{1} << 32;
  EXPECT_EQ(stop_text([&] {
              (void)original.check_lowering_target(lowered(1, half + 1, 2, half, 16, 4, 8));
            }),
            "attempt to multiply with overflow");
  // The same bound applies to channels. The height of 2 x 16 = 32 fits, so the channel product is
  // what stops the check.
  EXPECT_EQ(stop_text([&] {
              (void)original.check_lowering_target(lowered(1, 2, half + 1, 16, half, 4, 8));
            }),
            "attempt to multiply with overflow");
  EXPECT_EQ(TensorShape(UnlabeledShape{{2}})
                .check_lowering_target(lowered(1, 2, 2, 16, 16, 4, 8))
                .error()
                .message(),
            "cannot lower unlabeled tensor into LoweredActivationShape");

  // The answer depends on the labels: the unlabeled shape below has the same four sizes and is
  // turned down.
  EXPECT_TRUE(TensorShape::from_nhwc_array({1, 2, 3, 4})
                  .is_four_axis_lowered_order(lowered(1, 2, 2, 16, 16, 4, 8)));
  EXPECT_FALSE(TensorShape(UnlabeledShape{{1, 2, 3, 4}})
                   .is_four_axis_lowered_order(lowered(1, 2, 2, 16, 16, 4, 8)));
}

}  // namespace
}  // namespace npu_ir_common
