// Resize: each output axis mapped once to source coordinates, neighbour
// pairs and (bilinear) ratios, all checked before the first element is
// computed; nearest elements are moved as bytes of their width.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-executor-common/src/operator/calculate/resize/resize_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::CoordinateTransformationMode;
using npu_ir::NearestMode;
using npu_ir::OperatorOption;
using npu_ir::ResizeMode;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

// One output position of one axis: its source coordinate, the two nearest
// input positions (clamped, ascending) and, for a nearest resize, the one
// it reads.
struct AxisSource {
  double coordinate = 0;
  std::uint64_t lower = 0, upper = 0;
  std::uint64_t nearest = 0;
};

// In double, or in float as ONNX Runtime maps a nearest resize's positions:
// where a scale is inexact (sizes 100 to 224) the double and the float
// coordinate of a position can lie on the two sides of a rounding boundary,
// which picks the other neighbour.
template <class T>
Result<double> source_coordinate(CoordinateTransformationMode mode, std::uint64_t x,
                                 std::uint64_t in, std::uint64_t out, float scale) {
  const T s = scale;
  const T xt = static_cast<T>(x);
  const T half = 0.5;
  switch (mode) {
    case CoordinateTransformationMode::HalfPixel:
      return (xt + half) / s - half;
    case CoordinateTransformationMode::PytorchHalfPixel:
      return out < 2 ? T(0) : (xt + half) / s - half;
    case CoordinateTransformationMode::AlignCorners:
      // One output position has no span to divide: it maps to 0.
      if (out < 2) return 0.0;
      return xt * static_cast<T>(in - 1) / static_cast<T>(out - 1);
    case CoordinateTransformationMode::Asymmetric:
      return xt / s;
    default:
      return npu_utils::fail("not supported coordinate_transformation_mode");
  }
}

// The source coordinate of each axis of an output position, axes in order;
// the first error ends the mapping.
template <class T>
Result<std::vector<double>> source_coordinates(CoordinateTransformationMode mode,
                                               std::span<const std::uint64_t> position,
                                               std::span<const float> scales,
                                               std::span<const std::uint64_t> in,
                                               std::span<const std::uint64_t> out) {
  NPU_ASSERT(position.size() == scales.size() && position.size() == in.size() &&
             position.size() == out.size());
  std::vector<double> coordinates;
  coordinates.reserve(position.size());
  for (std::size_t a = 0; a < position.size(); ++a)
    coordinates.push_back(TRY(source_coordinate<T>(mode, position[a], in[a], out[a], scales[a])));
  return coordinates;
}

// The n input positions closest to c among -1 .. len (the smaller first at
// equal distance), clamped into the axis, ascending; the same position may
// come twice near the borders. The candidates nearest c are taken outward
// from it, in the order a stable sort by distance gives.
std::vector<std::uint64_t> closest_indices(std::uint64_t len, std::size_t n, double c) {
  if (len == 0) return {};  // no input position to choose
  const auto first = std::int64_t{-1}, end = static_cast<std::int64_t>(len);
  n = std::min<std::size_t>(n, len + 2);
  std::vector<std::int64_t> taken;
  taken.reserve(n);
  if (std::isnan(c)) {
    // No candidate is nearer than another: they keep their order.
    for (std::int64_t i = first; taken.size() < n; ++i) taken.push_back(i);
  } else {
    // Beyond the candidates (an infinite c too) their order by distance is
    // that of the nearest end.
    const double at = std::clamp(c, static_cast<double>(first), static_cast<double>(end));
    std::int64_t left = static_cast<std::int64_t>(std::floor(at)), right = left + 1;
    auto distance = [c](std::int64_t i) { return std::abs(static_cast<double>(i) - c); };
    while (taken.size() < n) {
      const bool has_left = left >= first, has_right = right <= end;
      if (has_left && (!has_right || distance(left) <= distance(right)))
        taken.push_back(left--);
      else
        taken.push_back(right++);
    }
  }
  std::vector<std::uint64_t> kept;
  kept.reserve(n);
  for (const std::int64_t i : taken)
    kept.push_back(static_cast<std::uint64_t>(std::clamp<std::int64_t>(i, 0, end - 1)));
  std::ranges::sort(kept);
  return kept;
}

std::vector<std::vector<std::uint64_t>> closest_indices_per_axis(
    std::span<const double> coordinates, std::span<const std::uint64_t> lengths, std::size_t n) {
  NPU_ASSERT(coordinates.size() == lengths.size());
  std::vector<std::vector<std::uint64_t>> out;
  out.reserve(coordinates.size());
  for (std::size_t a = 0; a < coordinates.size(); ++a)
    out.push_back(closest_indices(lengths[a], n, coordinates[a]));
  return out;
}

// The input position a nearest resize reads from candidates [lower, upper]
// around c.
std::uint64_t round_nearest(std::span<const std::uint64_t> candidates, NearestMode mode, double c) {
  const std::uint64_t lower = candidates.front(), upper = candidates.back();
  if (c == std::floor(c) && c == static_cast<double>(upper)) return upper;
  const double f = c - std::floor(c);
  switch (mode) {
    case NearestMode::RoundPreferFloor:
      if (std::signbit(c)) return lower;
      return f > 0.5 ? upper : lower;
    case NearestMode::RoundPreferCeil:
      return f >= 0.5 ? upper : lower;
    case NearestMode::Floor:
      return lower;
    case NearestMode::Ceil:
      return upper;
  }
  return lower;
}

std::vector<std::uint64_t> round_nearest_per_axis(
    std::span<const double> coordinates, std::span<const std::vector<std::uint64_t>> candidates,
    NearestMode mode) {
  NPU_ASSERT(coordinates.size() == candidates.size());
  std::vector<std::uint64_t> out;
  out.reserve(coordinates.size());
  for (std::size_t a = 0; a < coordinates.size(); ++a)
    out.push_back(round_nearest(candidates[a], mode, coordinates[a]));
  return out;
}

// The bilinear ratio of a source coordinate: its distance from the lower
// neighbour, or c + 1 at or before the first position.
double ratio_of(const AxisSource& a) {
  return a.coordinate <= 0 ? a.coordinate + 1 : a.coordinate - static_cast<double>(a.lower);
}

struct Plan {
  std::array<std::vector<AxisSource>, 4> axes;
  std::array<std::uint64_t, 4> in{}, out{};
};

// Output position k of every axis that has one is mapped at once: its
// source coordinates, their two closest input positions and, for a nearest
// resize, the position read. An axis's table entry k is the same for every
// output position whose coordinate on that axis is k.
Result<Plan> plan_of(const npu_ir::op::Resize& op, const Tensor& input, const Tensor& output) {
  Plan plan;
  const std::vector<std::uint64_t> in = input.shape().sizes();
  const std::vector<std::uint64_t> out = output.shape().sizes();
  const bool nearest = op.mode == ResizeMode::Nearest;
  const auto map = nearest ? source_coordinates<float> : source_coordinates<double>;
  // A nearest resize to the input's own sizes keeps every position whatever
  // the scales say (1.1 on 9 positions), as ONNX Runtime copies the input.
  const bool copied = nearest && in == out;
  auto readable = [&](std::size_t a) -> Result<void> {
    if (in[a] == 0 && out[a] != 0)
      return npu_utils::fail("Resize reads axis {} of size 0 for an output of {}", a, out[a]);
    return {};
  };
  // Axes are read in order: an empty input axis up to the first mapped one
  // is refused before that axis's mode.
  for (std::size_t a = 0; a < 4; ++a) {
    TRY(readable(a));
    if (out[a] != 0) break;
  }
  std::uint64_t longest = 0;
  for (std::size_t a = 0; a < 4; ++a) {
    plan.in[a] = in[a];
    plan.out[a] = out[a];
    plan.axes[a].reserve(out[a]);
    longest = std::max(longest, out[a]);
  }
  std::vector<std::size_t> axes;
  std::vector<std::uint64_t> position, lengths, sizes;
  std::vector<float> scales;
  for (std::uint64_t k = 0; k < longest; ++k) {
    axes.clear();
    position.clear();
    lengths.clear();
    sizes.clear();
    scales.clear();
    for (std::size_t a = 0; a < 4; ++a) {
      if (k >= out[a]) continue;
      axes.push_back(a);
      position.push_back(k);
      lengths.push_back(in[a]);
      sizes.push_back(out[a]);
      scales.push_back(op.scales[a]);
    }
    const std::vector<double> coordinates =
        copied ? std::vector<double>(axes.size(), static_cast<double>(k))
               : TRY(map(op.coordinate_transformation_mode, position, scales, lengths, sizes));
    if (k == 0)
      for (std::size_t a = 0; a < 4; ++a) TRY(readable(a));
    const std::vector<std::vector<std::uint64_t>> candidates =
        closest_indices_per_axis(coordinates, lengths, 2);
    const std::vector<std::uint64_t> read =
        nearest ? round_nearest_per_axis(coordinates, candidates, op.nearest_mode)
                : std::vector<std::uint64_t>(axes.size(), 0);
    for (std::size_t i = 0; i < axes.size(); ++i)
      plan.axes[axes[i]].push_back(
          {coordinates[i], candidates[i].front(), candidates[i].back(), read[i]});
  }
  return plan;
}

// Every bilinear ratio in (0, 1], width first, before anything is computed.
Result<void> check_ratios(const Plan& plan) {
  for (const auto& [axis, name] : {std::pair{3, "x_ratio"}, std::pair{2, "y_ratio"}})
    for (const AxisSource& a : plan.axes[axis]) {
      const double r = ratio_of(a);
      if (!(0.0 < r && r <= 1.0))
        return npu_utils::fail("assertion failed: 0.0 < {0} && {0} <= 1.0", name);
    }
  return {};
}

template <typename F>
void for_each_output(const Plan& plan, F&& f) {
  for (std::uint64_t n = 0; n < plan.out[0]; ++n)
    for (std::uint64_t c = 0; c < plan.out[1]; ++c)
      for (std::uint64_t y = 0; y < plan.out[2]; ++y)
        for (std::uint64_t x = 0; x < plan.out[3]; ++x) f(n, c, y, x);
}

// The source of one output position: per axis, its coordinate and its two
// neighbours.
struct SourceCoordinates {
  std::array<const AxisSource*, 4> axes;
  const AxisSource& operator[](std::size_t a) const { return *axes[a]; }
};

// Each axis was mapped once in the plan; a position takes its entries.
SourceCoordinates resize_source_coordinates(const Plan& plan,
                                            const std::array<std::uint64_t, 4>& position) {
  return {{&plan.axes[0][position[0]], &plan.axes[1][position[1]], &plan.axes[2][position[2]],
           &plan.axes[3][position[3]]}};
}

// The input element at an output position's nearest source: `offset`
// elements (the nearest column's) from its source row, whose batch, channel
// and row the nearest indices of the plan chose. One instance per element
// width: the values are only moved.
template <typename C>
C resize_nearest_value(const C* row, std::ptrdiff_t offset) {
  return row[offset];
}

// One output row of nearest elements: element x reads `columns`[x]
// elements from the row's source.
template <typename C>
void nearest_row(C* dst, const C* src, std::span<const std::ptrdiff_t> columns) {
  for (std::size_t x = 0; x < columns.size(); ++x) dst[x] = resize_nearest_value(src, columns[x]);
}

// A row of `n` elements with each element repeated `r` times.
template <typename C>
void repeat_each(C* dst, const C* src, std::size_t n, std::size_t r) {
  if (r == 2) {
    for (std::size_t x = 0; x < n; ++x) dst[2 * x] = dst[2 * x + 1] = src[x];
    return;
  }
  for (std::size_t x = 0; x < n; ++x)
    for (std::size_t k = 0; k < r; ++k) dst[x * r + k] = src[x];
}

void repeat_row(std::byte* dst, const std::byte* src, std::size_t n, std::size_t r,
                std::size_t width) {
  switch (width) {
    case 1:
      return repeat_each(reinterpret_cast<std::uint8_t*>(dst),
                         reinterpret_cast<const std::uint8_t*>(src), n, r);
    case 2:
      return repeat_each(reinterpret_cast<std::uint16_t*>(dst),
                         reinterpret_cast<const std::uint16_t*>(src), n, r);
    default:
      return repeat_each(reinterpret_cast<std::uint32_t*>(dst),
                         reinterpret_cast<const std::uint32_t*>(src), n, r);
  }
}

// Whether output position x of every axis reads input position x / r for a
// whole factor r (out = r x in): the resize is then the input with each axis
// split into (position, repeat) and read with stride 0 along the repeats.
std::optional<nd::Layout> whole_repeats(const Plan& plan, const nd::Layout& input) {
  std::vector<std::size_t> sizes;
  std::vector<std::ptrdiff_t> strides;
  for (std::size_t a = 0; a < 4; ++a) {
    const std::uint64_t in = plan.in[a], out = plan.out[a];
    if (in == 0 || out % in != 0) return std::nullopt;
    const std::uint64_t r = out / in;
    for (std::uint64_t x = 0; x < out; ++x)
      if (plan.axes[a][x].nearest != x / r) return std::nullopt;
    sizes.insert(sizes.end(), {in, r});
    strides.insert(strides.end(), {input.strides()[a], 0});
  }
  return nd::Layout::strided(sizes, strides, input.offset());
}

// Nearest elements are moved as bytes of their width, a row at a time.
Result<Buffer> resize_collect_nearest(const Plan& plan, const Tensor& input) {
  const ElementBlock block = TRY(aligned_block(input));
  const std::size_t row = plan.out[3] * block.width;
  if (std::optional<nd::Layout> repeats = whole_repeats(plan, block.layout)) {
    const std::size_t r = plan.out[2] / plan.in[2];
    const auto strides = block.layout.strides();
    if (plan.out[0] == plan.in[0] && plan.out[1] == plan.in[1] && strides[3] == 1 &&
        block.width <= 4) {
      // Rows of the source in order: each widened once, then copied into
      // the rest of its group while it is still in the cache.
      Buffer out = TRY(Buffer::alloc_for_overwrite(plan.out[0] * plan.out[1] * plan.out[2] * row));
      std::byte* dst = out.as_mut_slice().data();
      const std::size_t rx = plan.out[3] / std::max<std::uint64_t>(plan.in[3], 1);
      for (std::uint64_t n = 0; n < plan.in[0]; ++n)
        for (std::uint64_t c = 0; c < plan.in[1]; ++c)
          for (std::uint64_t y = 0; y < plan.in[2]; ++y) {
            const std::ptrdiff_t source = block.layout.offset() +
                                          static_cast<std::ptrdiff_t>(n) * strides[0] +
                                          static_cast<std::ptrdiff_t>(c) * strides[1] +
                                          static_cast<std::ptrdiff_t>(y) * strides[2];
            std::byte* first = dst;
            repeat_row(first, block.base + source * static_cast<std::ptrdiff_t>(block.width),
                       plan.in[3], rx, block.width);
            dst += row;
            for (std::size_t k = 1; k < r; ++k, dst += row) std::memcpy(dst, first, row);
          }
      return out;
    }
    // The first row of each repeated group in one copy (a row of repeated
    // elements interleaves the source row with itself), then the group's
    // other rows as copies of it.
    const std::size_t rows = plan.out[0] * plan.out[1] * plan.out[2];
    Buffer out = TRY(Buffer::alloc_for_overwrite(rows * row));
    std::byte* dst = out.as_mut_slice().data();
    nd::Layout firsts = nd::Layout::row_major(repeats->shape());
    firsts.slice_axis(5, nd::SliceRange::range(0, 1));
    repeats->slice_axis(5, nd::SliceRange::range(0, 1));
    if (rows != 0)
      copy_into(dst, firsts, ElementBlock{block.width, std::move(*repeats), block.base});
    for (std::size_t first = 0; r > 1 && first < rows; first += r)
      for (std::size_t k = 1; k < r; ++k)
        std::memcpy(dst + (first + k) * row, dst + first * row, row);
    return out;
  }
  std::array<std::vector<std::ptrdiff_t>, 4> offsets;
  for (std::size_t a = 0; a < 4; ++a)
    for (const AxisSource& s : plan.axes[a])
      offsets[a].push_back(static_cast<std::ptrdiff_t>(s.nearest) * block.layout.strides()[a]);
  Buffer out = TRY(Buffer::alloc_for_overwrite(plan.out[0] * plan.out[1] * plan.out[2] * row));
  std::byte* dst = out.as_mut_slice().data();
  const std::byte* previous = nullptr;
  std::ptrdiff_t previous_source = -1;
  for (std::uint64_t n = 0; n < plan.out[0]; ++n)
    for (std::uint64_t c = 0; c < plan.out[1]; ++c)
      for (std::uint64_t y = 0; y < plan.out[2]; ++y, dst += row) {
        const std::ptrdiff_t source =
            block.layout.offset() + offsets[0][n] + offsets[1][c] + offsets[2][y];
        // Rows that read the same source row (upscaling) are copied whole.
        if (source == previous_source && previous != nullptr) {
          std::memcpy(dst, previous, row);
          continue;
        }
        const std::byte* src = block.base + source * static_cast<std::ptrdiff_t>(block.width);
        switch (block.width) {
          case 1:
            nearest_row(reinterpret_cast<std::uint8_t*>(dst),
                        reinterpret_cast<const std::uint8_t*>(src), offsets[3]);
            break;
          case 2:
            nearest_row(reinterpret_cast<std::uint16_t*>(dst),
                        reinterpret_cast<const std::uint16_t*>(src), offsets[3]);
            break;
          default:
            nearest_row(reinterpret_cast<std::uint32_t*>(dst),
                        reinterpret_cast<const std::uint32_t*>(src), offsets[3]);
            break;
        }
        previous = dst;
        previous_source = source;
      }
  return out;
}

// The four weights in the order (y0, x0), (y0, x1), (y1, x0), (y1, x1).
std::array<double, 4> weights_of(double ry, double rx) {
  return {(1 - ry) * (1 - rx), (1 - ry) * rx, ry * (1 - rx), ry * rx};
}

// init plus each weighted source value, the pairs of rows x columns taken
// row-major and paired in order with the weights, until either runs out;
// every product rounded before it is added. A row is its first element,
// a column the offset of its element within the row. The counts are fixed
// so that the sum unrolls.
template <std::size_t R, std::size_t C, std::size_t W>
double weighted_neighbour_sum(const std::array<const double*, R>& rows,
                              const std::array<std::ptrdiff_t, C>& columns,
                              const std::array<double, W>& weights, double init) {
  double sum = init;
  for (std::size_t k = 0; k < std::min(R * C, W); ++k) {
    const double product = rows[k / C][columns[k % C]] * weights[k];
    sum = sum + product;
  }
  return sum;
}

// One output column of a float bilinear resize: its two source offsets and
// its ratio.
struct LinearColumn {
  std::array<std::ptrdiff_t, 2> x;
  double rx;
};

template <typename T>
constexpr bool kQuantisedByte = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>;

// A float output element from its two source rows (their first elements)
// and its column: the weighted sum from 0, rounded to T.
template <typename T>
  requires(!kQuantisedByte<T>)
T resize_bilinear_value(const std::array<const double*, 2>& rows, double ry,
                        const LinearColumn& column) {
  const std::array<double, 4> w = weights_of(ry, column.rx);
  const double sum = weighted_neighbour_sum(rows, column.x, w, 0.0);
  if constexpr (std::is_same_v<T, float>)
    return static_cast<float>(sum);
  else
    return npu_utils::bf16::from_f64(sum);
}

template <typename T>
  requires(!kQuantisedByte<T>)
Result<Buffer> resize_collect_linear(const Plan& plan, const Tensor& input, const Tensor&) {
  const nd::Array<double> values = TRY(input.to_f64_array());
  // Each output column's source offsets and ratio are found once, each
  // row's source rows and ratio once per row.
  const std::ptrdiff_t column_stride = values.strides()[3];
  std::vector<LinearColumn> columns;
  columns.reserve(plan.out[3]);
  for (const AxisSource& column : plan.axes[3])
    columns.push_back({{static_cast<std::ptrdiff_t>(column.lower) * column_stride,
                        static_cast<std::ptrdiff_t>(column.upper) * column_stride},
                       ratio_of(column)});
  auto row_at = [&](std::size_t b, std::size_t ch, std::size_t y) {
    const std::array<std::size_t, 4> first = {b, ch, y, 0};
    return &values.at(std::span<const std::size_t>(first));
  };
  std::vector<T> out(plan.out[0] * plan.out[1] * plan.out[2] * plan.out[3]);
  T* dst = out.data();
  for (std::uint64_t n = 0; n < plan.out[0]; ++n)
    for (std::uint64_t c = 0; c < plan.out[1]; ++c)
      for (std::uint64_t y = 0; y < plan.out[2]; ++y) {
        const SourceCoordinates source = resize_source_coordinates(plan, {n, c, y, 0});
        const AxisSource& row = source[2];
        const std::size_t b = source[0].upper, ch = source[1].upper;
        const std::array<const double*, 2> rows = {row_at(b, ch, row.lower),
                                                   row_at(b, ch, row.upper)};
        const double ry = ratio_of(row);
        for (const LinearColumn& column : columns)
          *dst++ = resize_bilinear_value<T>(rows, ry, column);
      }
  return Buffer::from_vec(std::move(out));
}

// The input element at row y, column x of the position's batch and channel
// (the upper neighbours of those axes).
template <typename T>
T resize_neighbour_reader(const SourceCoordinates& source, std::uint64_t y, std::uint64_t x,
                          const nd::View<T>& input) {
  return input.at({source[0].upper, source[1].upper, y, x});
}

// The input elements at rows `ys` x columns `xs` (row-major), each read by
// resize_neighbour_reader.
template <typename T>
std::vector<T> resize_neighbours(const SourceCoordinates& source, std::span<const std::uint64_t> ys,
                                 std::span<const std::uint64_t> xs, const nd::View<T>& input) {
  std::vector<T> near;
  near.reserve(ys.size() * xs.size());
  for (const std::uint64_t y : ys)
    for (const std::uint64_t x : xs) near.push_back(resize_neighbour_reader(source, y, x, input));
  return near;
}

// The tensors of the quantised weighted sum, alike for every element.
struct QuantisedBilinear {
  ElementType weight_type;
  Tensor bias;
  npu_ir_common::TensorShape pixel;
  Tensor one;
};

// The quantised weighted sum of the four neighbours: a 1 x 1 convolution of
// their four values (as channels) with the weights quantised over [0, 1],
// requantised into the output's parameters.
template <typename T>
  requires kQuantisedByte<T>
Result<T> resize_bilinear_value(const nd::View<T>& values, const ElementType& input_type,
                                const SourceCoordinates& source, const QuantisedBilinear& sum) {
  const AxisSource& row = source[2];
  const AxisSource& column = source[3];
  const std::array<std::uint64_t, 2> ys = {row.lower, row.upper};
  const std::array<std::uint64_t, 2> xs = {column.lower, column.upper};
  const std::vector<T> near = resize_neighbours<T>(source, ys, xs, values);
  const Tensor neighbours =
      TRY(Tensor::create(sum.pixel, input_type, Buffer::from_slice(std::span<const T>(near))));
  const std::array<double, 4> w = weights_of(ratio_of(row), ratio_of(column));
  Tensor filter = Tensor::without_buffer(sum.pixel, sum.weight_type);
  TRY(filter.assign_f64_array(
      TRY(nd::Array<double>::from_vec({1, 1, 1, 4}, std::vector<double>(w.begin(), w.end())))));
  const Buffer result = TRY(conv2d_array(neighbours, filter, sum.bias, sum.one, Conv2dWindow{}));
  return result.as_typed_slice<T>()[0];
}

template <typename T>
  requires kQuantisedByte<T>
Result<Buffer> resize_collect_linear(const Plan& plan, const Tensor& input, const Tensor& output) {
  const nd::View<T> values = TRY(input.aligned_view<T>());
  const ElementType weight_type(
      input.element_type().kind(),
      npu_ir_common::QuantizationInfo{{TRY(npu_ir_common::QuantizationParameter::create(0.0, 1.0))},
                                      {}});
  const ElementType bias_type = TRY(ElementType::bias_type(input.element_type(), weight_type));
  const QuantisedBilinear sum{
      weight_type,
      TRY(Tensor::zeros(npu_ir_common::TensorShape(npu_ir_common::LabeledShape::new_1d(1)),
                        bias_type)),
      npu_ir_common::TensorShape::from_nhwc_array({1, 1, 1, 4}),
      Tensor::without_buffer(npu_ir_common::TensorShape::from_nhwc_array({1, 1, 1, 1}),
                             output.element_type())};
  std::vector<T> out;
  out.reserve(plan.out[0] * plan.out[1] * plan.out[2] * plan.out[3]);
  std::optional<npu_utils::Error> failure;
  for_each_output(plan, [&](std::uint64_t n, std::uint64_t c, std::uint64_t y, std::uint64_t x) {
    if (failure) return;
    Result<T> value = resize_bilinear_value<T>(values, input.element_type(),
                                               resize_source_coordinates(plan, {n, c, y, x}), sum);
    if (!value) {
      failure = std::move(value).error();
      return;
    }
    out.push_back(*value);
  });
  if (failure) return std::unexpected(std::move(*failure));
  return Buffer::from_vec(std::move(out));
}

}  // namespace

Result<Buffer> calculate_resize(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Resize>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  if (input->shape().ndim() != 4) return npu_utils::fail("input should have 4 dimensions");
  if (output->shape().ndim() != 4) return npu_utils::fail("output should have 4 dimensions");
  if (op.scales.size() != 4) return npu_utils::fail("scales should have 4 dimensions");
  const ElementKind kind = input->element_type().kind();
  if (kind != ElementKind::Float32 && kind != ElementKind::Bfloat16 && kind != ElementKind::Uint8 &&
      kind != ElementKind::Int8)
    return npu_utils::fail("Resize does not support this element type {}",
                           display_string(input->element_type()));
  if (op.mode == ResizeMode::Cubic) return npu_utils::fail("calculate_resize not implemented");
  if (op.mode == ResizeMode::Linear) {
    if (op.scales[0] != 1.0f) return npu_utils::fail("Resize can not calculate batch wise scale");
    if (op.scales[1] != 1.0f) return npu_utils::fail("Resize can not calculate channel wise scale");
  }
  const Plan plan = TRY(plan_of(op, *input, *output));
  if (op.mode == ResizeMode::Nearest) return resize_collect_nearest(plan, *input);
  TRY(check_ratios(plan));
  switch (kind) {
    case ElementKind::Float32:
      return resize_collect_linear<float>(plan, *input, *output);
    case ElementKind::Bfloat16:
      return resize_collect_linear<npu_utils::bf16>(plan, *input, *output);
    case ElementKind::Uint8:
      return resize_collect_linear<std::uint8_t>(plan, *input, *output);
    default:
      return resize_collect_linear<std::int8_t>(plan, *input, *output);
  }
}

}  // namespace npu_executor
