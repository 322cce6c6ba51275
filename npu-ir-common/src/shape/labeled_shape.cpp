// Labeled shapes: constructors over the fixed orders, implicit groups and
// window output shapes. Derived shapes are built on a copy, so a failing
// operation leaves its input as it was.
#include "npu-ir-common/src/shape/labeled_shape.h"

#include "npu-ir-common/src/shape/conv_output_size.h"
#include "npu-ir-common/src/shape/static_tables.h"

namespace npu_ir_common {

namespace {
LabeledShape over(const AxisSet& order, std::span<const std::uint64_t> sizes) {
  return {AxisSizeMap::from_axes_and_sizes(order, sizes)};
}

npu_utils::Result<std::uint64_t> add3(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t out = 0;
  if (__builtin_add_overflow(a, b, &out) || __builtin_add_overflow(out, c, &out)) {
    return npu_utils::fail("attempt to add with overflow");
  }
  return out;
}
}  // namespace

LabeledShape LabeledShape::new_1d(std::uint64_t size) {
  return {AxisSizeMap::from_pairs({{Axis::Width, size}})};
}

LabeledShape LabeledShape::new_2d(std::array<std::uint64_t, 2> sizes) {
  return {AxisSizeMap::from_pairs({{Axis::Height, sizes[0]}, {Axis::Width, sizes[1]}})};
}

npu_utils::Result<LabeledShape> LabeledShape::from_dims(std::span<const std::uint64_t> dims) {
  if (dims.size() > 4) return npu_utils::fail("the length of `dims` should be at most 4.");
  // The first n axes of the code order (W, H, C, N), outermost first.
  AxisSizeMap m;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    m.insert(kAllAxes[dims.size() - 1 - i], dims[i]);
  }
  return LabeledShape{std::move(m)};
}

LabeledShape LabeledShape::from_pairs(std::span<const AxisSizeMap::Entry> pairs) {
  return {AxisSizeMap::from_pairs(pairs)};
}

LabeledShape LabeledShape::from_nhwc_array(std::array<std::uint64_t, 4> sizes) {
  return over(NHWC_AXES(), sizes);
}

npu_utils::Result<LabeledShape> LabeledShape::from_nhwc_sizes(
    std::span<const std::uint64_t> sizes) {
  if (sizes.size() != 4) return npu_utils::fail("sizes should be 4.");
  return over(NHWC_AXES(), sizes);
}

LabeledShape LabeledShape::from_chwn_array(std::array<std::uint64_t, 4> sizes) {
  return over(CHWN_AXES(), sizes);
}

LabeledShape LabeledShape::from_nchw_array(std::array<std::uint64_t, 4> sizes) {
  return over(NCHW_AXES(), sizes);
}

LabeledShape LabeledShape::from_nhcw_array(std::array<std::uint64_t, 4> sizes) {
  return over(NHCW_AXES(), sizes);
}

LabeledShape LabeledShape::from_nhgcw_array(std::array<std::uint64_t, 5> sizes) {
  return over(NHGCW_AXES(), sizes);
}

npu_utils::Result<LabeledShape> LabeledShape::into_implicit_groups_shape() const {
  const bool grouped = axis_size_map.contains(Axis::Group);
  const std::uint64_t g = grouped ? axis_size_map[Axis::Group] : 1;
  const std::uint64_t c = TRY(axis_size_map.size(Axis::Channel));
  std::uint64_t folded = 0;
  if (__builtin_mul_overflow(g, c, &folded)) {
    return npu_utils::fail("attempt to multiply with overflow");
  }
  LabeledShape out = *this;
  out.axis_size_map[Axis::Channel] = folded;
  out.axis_size_map.remove(Axis::Group);

  const AxisSet order = axes();
  if (order == NHGCW_AXES()) {
    TRY(out.axis_size_map.transpose_in_place(NHCW_AXES()));
  } else if (order == NHWGC_AXES()) {
    TRY(out.axis_size_map.transpose_in_place(NHWC_AXES()));
  } else if (order == NGCHW_AXES()) {
    TRY(out.axis_size_map.transpose_in_place(NCHW_AXES()));
  } else if (grouped) {
    return npu_utils::fail("{} is not supported into_implicit_groups_shape",
                           npu_utils::debug(*this));
  }
  return out;
}

npu_utils::Result<LabeledShape> LabeledShape::window_output_shape(HeightWidth kernel,
                                                                  std::uint64_t out_channels,
                                                                  HeightWidth stride,
                                                                  const Padding& padding,
                                                                  HeightWidth dilation) const {
  LabeledShape out = *this;
  const std::uint64_t h = TRY(axis_size_map.size(Axis::Height));
  const std::uint64_t padded_h = TRY(add3(padding.top, h, padding.bottom));
  out.axis_size_map[Axis::Height] =
      TRY(try_conv_output_size(padded_h, kernel.height, stride.height, dilation.height)).output;
  const std::uint64_t w = TRY(axis_size_map.size(Axis::Width));
  const std::uint64_t padded_w = TRY(add3(padding.left, w, padding.right));
  out.axis_size_map[Axis::Width] =
      TRY(try_conv_output_size(padded_w, kernel.width, stride.width, dilation.width)).output;
  out.axis_size_map.remove(Axis::Group);
  // A user shape without C is refused, not a stop.
  if (!out.axis_size_map.contains(Axis::Channel)) {
    return npu_utils::fail("axis {} does not exist.", Axis::Channel);
  }
  out.axis_size_map[Axis::Channel] = out_channels;
  return out;
}

OriginalShape original_shape_of(const LabeledShape& shape) {
  OriginalShape out;
  out.reserve(shape.axis_size_map.len());
  for (const auto& [a, s] : shape.axis_size_map) out.push_back({AxisTag::from_axis(a), s});
  return out;
}

OriginalShape original_shape_of_unlabeled(std::span<const std::uint64_t> sizes) {
  OriginalShape out;
  out.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out.push_back({AxisTag::label_stride(label_from_number(i), 1), sizes[i]});
  }
  return out;
}

std::string to_string(const LabeledShape& s) {
  return to_string(s.axis_size_map);
}

void debug_fmt(npu_utils::Formatter& f, const LabeledShape& s) {
  npu_utils::DebugStruct(f, "LabeledShape")
      .field("axis_size_map", s.axis_size_map)
      .field("filter_hw_broadcasted", s.filter_hw_broadcasted)
      .field("filter_diag_broadcasted", s.filter_diag_broadcasted)
      .finish();
}

}  // namespace npu_ir_common
