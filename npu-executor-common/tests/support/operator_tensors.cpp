// Test tensors from host values.
#include "npu-executor-common/tests/support/operator_tensors.h"

#include <random>
#include <stdexcept>
#include <type_traits>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/shape/lowered_table.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/tensor/host_type.h"

namespace npu_executor::testing {

namespace {

// Unwraps a result, or throws its error text so that a bad constant ends the test with a message
// instead of a read through an empty result. `r` is taken by value, so its content can be moved
// out.
template <typename T>
T must(npu_utils::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

}  // namespace

ElementType qi8(std::int32_t zero_point, double scale) {
  return must(ElementType::int8_from_scale(zero_point, scale));
}
ElementType qu8(std::int32_t zero_point, double scale) {
  return must(ElementType::uint8_from_scale(zero_point, scale));
}
ElementType qi32(double scale) {
  return must(ElementType::int32_from_scale(scale));
}

// Pairs letter k with size k: "HW" with {2, 3} gives H = 2 and W = 3. An unknown letter throws
// through `must`.
TensorShape labeled(std::string_view axes, std::initializer_list<std::uint64_t> sizes) {
  // The counts are compared first because the loop steps `size` once per letter and would run past
  // the end of a shorter list.
  if (axes.size() != sizes.size()) throw std::invalid_argument("one size per axis letter");
  std::vector<npu_ir_common::AxisSizeMap::Entry> pairs;
  auto size = sizes.begin();
  for (char letter : axes)
    pairs.emplace_back(must(npu_ir_common::parse_axis(std::string_view(&letter, 1))), *size++);
  return npu_ir_common::LabeledShape::from_pairs(pairs);
}

TensorShape nhwc(std::uint64_t n, std::uint64_t h, std::uint64_t w, std::uint64_t c) {
  return TensorShape::from_nhwc_array({n, h, w, c});
}

TensorShape unlabeled(std::initializer_list<std::uint64_t> sizes) {
  return npu_ir_common::UnlabeledShape{std::vector<std::uint64_t>(sizes)};
}

TensorShape lowered_nhocohcw(std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h,
                             std::uint64_t c, std::uint64_t w) {
  return must(npu_ir_common::LoweredActivationShape::new_n_ho_co_h_c_w(n, ho, co, h, c, w));
}

// Each argument has to be of its own kind: a `lowered` that is no lowered activation, or a `plain`
// without labels, throws before the projection is built.
TensorShape projection_of(const TensorShape& lowered, const TensorShape& plain) {
  return must(npu_ir_common::ProjectionShape::from_lowered_activation(
      *must(lowered.as_lowered_activation()), *must(plain.as_labeled())));
}

// The storage size comes from the declared tensor, so alignment slots receive the pattern as well
// as the real elements.
Tensor patterned(TensorShape shape, ElementType type, std::uint8_t seed) {
  Tensor t = declared(std::move(shape), type);
  const std::size_t width = type.size();
  std::vector<std::byte> data(t.byte_size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    // 37 is odd, so the byte values repeat only after 256 bytes. With seed 1 the first three bytes
    // are 11, 48 and 85; another seed shifts the whole sequence by a multiple of 11.
    data[i] = std::byte((i * 37 + seed * 11) & 0xff);
    // The last byte of a little-endian element holds the sign and the upper exponent bits. With
    // bit 6 clear the exponent can't be all ones, which rules out infinities as well as NaNs. For
    // a four-byte element at seed 1, byte 3 is 122 (0x7a) and becomes 0x3a.
    if (width > 1 && i % width == width - 1) data[i] &= std::byte{0xbf};
  }
  t.buffer_mut() = Buffer::copy_bytes(data);
  return t;
}

// Defined here and not in the header, so a test can only use the host types instantiated below.
template <typename T>
Tensor tensor_of(TensorShape shape, ElementType type, std::vector<T> values) {
  return must(
      Tensor::create(std::move(shape), std::move(type), Buffer::from_vec(std::move(values))));
}

// A new host type needs its own line in this list; without it a test that calls `tensor_of` with
// that type compiles but does not link.
#define OSKAVEL_TENSOR_OF(T) template Tensor tensor_of<T>(TensorShape, ElementType, std::vector<T>);
OSKAVEL_TENSOR_OF(float)
OSKAVEL_TENSOR_OF(double)
OSKAVEL_TENSOR_OF(std::int8_t)
OSKAVEL_TENSOR_OF(std::uint8_t)
OSKAVEL_TENSOR_OF(std::int16_t)
OSKAVEL_TENSOR_OF(std::int32_t)
OSKAVEL_TENSOR_OF(std::int64_t)
OSKAVEL_TENSOR_OF(std::uint16_t)
OSKAVEL_TENSOR_OF(std::uint32_t)
OSKAVEL_TENSOR_OF(npu_utils::bf16)
#undef OSKAVEL_TENSOR_OF

Tensor declared(TensorShape shape, ElementType type) {
  return Tensor::without_buffer(std::move(shape), std::move(type));
}

Tensor zeros_of(TensorShape shape, ElementType type) {
  return must(Tensor::zeros(std::move(shape), std::move(type)));
}

// The lowering rewrites a tensor in place, so it works on a copy and `plain` keeps its dense
// layout for later comparisons.
Tensor lowered_from(const Tensor& plain, const TensorShape& lowered) {
  Tensor t = plain;
  const auto lowered_ok = t.lower_activation(*must(lowered.as_lowered_activation()));
  if (!lowered_ok) throw std::runtime_error(lowered_ok.error().to_string());
  return t;
}

// The target shape is derived from the element size and the chip's table ports, so the same dense
// table lowers differently under another configuration.
Tensor lowered_table_of(const Tensor& plain) {
  using npu_ir_common::Axis;
  const std::uint64_t lanes = plain.element_type().size();
  const std::uint64_t ports = npu_config::global_config().num_table_ports;
  // The size handed over is 256 entries times the ports times the element size: a four-byte table
  // on a chip with 8 ports asks for 256 * 8 * 4 = 8192.
  const auto m = must(npu_ir_common::lowered_table_axis_size_map(256 * ports * lanes, lanes));
  // The axis sizes are folded into the four arguments of `create`, with every outer axis except
  // BatchOuter multiplied into the second and Channel, Batch and Height into the third.
  const auto target = must(npu_ir_common::LoweredTableShape::create(
      m[Axis::BatchOuter], m[Axis::WidthOuter] * m[Axis::ChannelOuter] * m[Axis::HeightOuter],
      m[Axis::Channel] * m[Axis::Batch] * m[Axis::Height], m[Axis::Width]));
  Tensor t = plain;
  const auto lowered_ok = t.lower_table(target);
  if (!lowered_ok) throw std::runtime_error(lowered_ok.error().to_string());
  return t;
}

// Only the row count and the fetch width depend on the chip; the slice counts and groups are fixed
// at one, so a single slice holds all n filters.
npu_ir_common::LoweredFilterShape one_group_filter_shape(std::uint64_t n, std::uint64_t c,
                                                         std::uint64_t h, std::uint64_t w) {
  using npu_ir_common::Axis;
  const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
  const std::uint64_t run = n * c * h * w;
  // Rounds up to whole rows, each row number covering two HeightOuter rows of f elements. With f =
  // 32, four filters of 8 x 3 x 3 make a run of 288, so rows = (288 + 63) / 64 = 5, and the layout
  // has 320 places for it.
  const std::uint64_t rows = (run + f * 2 - 1) / (f * 2);
  npu_ir_common::LoweredFilterShape s;
  s.axis_size_map = npu_ir_common::AxisSizeMap::from_pairs({{Axis::HeightOuter, 2},
                                                            {Axis::GroupOuter, 1},
                                                            {Axis::ChannelOuter, 1},
                                                            {Axis::BatchOuter, 1},
                                                            {Axis::WidthOuter, rows},
                                                            {Axis::Width, f}});
  s.filter_layout = npu_ir_common::FilterLayout::BatchPartitioned;
  s.reg_slices = 1;
  s.reg_slice_out_slices = 1;
  s.reg_slice_out_slice_batch = n;
  s.dpe_slice_original_batch = n;
  s.dpe_slice_channel_outer = 1;
  s.dpe_slice_channel_inner = c;
  s.dpe_slice_height = h;
  s.dpe_slice_width = w;
  s.width_dilation = 1;
  s.original_groups = 1;
  s.original_groups_join = 1;
  s.original_groups_fork = 1;
  return s;
}

// The sizes are read by position as N, H, W, C while the helper takes n, c, h, w, hence the index
// order 0, 3, 1, 2. Labels in another order would give a wrong layout without an error here.
Tensor lowered_filter_of(const Tensor& plain) {
  const auto sizes = (*must(plain.shape().as_labeled())).sizes();
  const npu_ir_common::LoweredFilterShape s =
      one_group_filter_shape(sizes[0], sizes[3], sizes[1], sizes[2]);
  Tensor t = plain;
  const auto lowered_ok = t.lower_filter(s);
  if (!lowered_ok) throw std::runtime_error(lowered_ok.error().to_string());
  return t;
}

// The whole volume goes into the Channel axis and every other axis is 1, so the layout follows
// from the element count alone.
Tensor lowered_bias_of(const Tensor& plain) {
  using npu_ir_common::Axis;
  const std::uint64_t n = plain.shape().volume();
  const npu_ir_common::LoweredBiasShape s{
      npu_ir_common::AxisSizeMap::from_pairs({{Axis::HeightOuter, 1},
                                              {Axis::GroupOuter, 1},
                                              {Axis::WidthOuter, 1},
                                              {Axis::Width, 1},
                                              {Axis::Height, 1},
                                              {Axis::Channel, n}}),
      n, 1, 0, false};
  Tensor t = plain;
  const auto lowered_ok = t.lower_bias(s);
  if (!lowered_ok) throw std::runtime_error(lowered_ok.error().to_string());
  return t;
}

// The standard fixes the output of `mt19937` for a seed but not the algorithm of the distribution,
// so the floats can differ between standard libraries. Expected values should be computed from the
// returned vector, not written down.
std::vector<float> uniform_floats(std::size_t count, std::uint32_t seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(count);
  for (float& x : v) x = d(gen);
  return v;
}

// Integers are added as unsigned 64-bit values and then narrowed, so the wrap involves no signed
// overflow: an int8 run of four from 126 gives 126, 127, -128, -127.
template <typename T>
std::vector<T> iota_values(std::uint64_t count, T first) {
  std::vector<T> v;
  v.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Floats count from `first` itself: a negative float has no unsigned
    // value to wrap from.
    if constexpr (std::is_floating_point_v<T>)
      v.push_back(first + static_cast<T>(i));
    else
      v.push_back(static_cast<T>(static_cast<std::uint64_t>(first) + i));
  }
  return v;
}

// The header only declares the template, so these are the types a test can link against; a new one
// needs a line here.
template std::vector<std::int8_t> iota_values<std::int8_t>(std::uint64_t, std::int8_t);
template std::vector<std::uint8_t> iota_values<std::uint8_t>(std::uint64_t, std::uint8_t);
template std::vector<std::int16_t> iota_values<std::int16_t>(std::uint64_t, std::int16_t);
template std::vector<std::int32_t> iota_values<std::int32_t>(std::uint64_t, std::int32_t);
template std::vector<std::int64_t> iota_values<std::int64_t>(std::uint64_t, std::int64_t);
template std::vector<std::uint32_t> iota_values<std::uint32_t>(std::uint64_t, std::uint32_t);
template std::vector<float> iota_values<float>(std::uint64_t, float);

// The position in the vector becomes the tensor index, so the order must match the indexes that
// the operator's record refers to.
TensorMap map_of(std::vector<Tensor> tensors) {
  TensorMap m;
  for (std::size_t i = 0; i < tensors.size(); ++i) m.insert(ix(i), std::move(tensors[i]));
  return m;
}

// Copies the bytes, so the returned vector stays valid after the buffer is gone.
std::vector<std::byte> bytes_of(const Buffer& b) {
  const auto s = b.as_slice();
  return {s.begin(), s.end()};
}

}  // namespace npu_executor::testing
