// Activation lowering and unlowering: the worked layouts, a per-element
// reference of the lowered layout over random shapes, element widths and
// input orders (both paths byte-identical), round trips, and the refusals
// that keep the tensor as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/tests/lowering/result_text.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"

namespace npu_ir_common {
namespace {

using namespace testing;

LoweredActivationShape regular(std::uint64_t n, std::uint64_t ho, std::uint64_t co, std::uint64_t h,
                               std::uint64_t c, std::uint64_t w, std::uint64_t align) {
  return LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, n},
                                                                      {Axis::HeightOuter, ho},
                                                                      {Axis::ChannelOuter, co},
                                                                      {Axis::Height, h},
                                                                      {Axis::Channel, c},
                                                                      {Axis::Width, w}}),
                                             3, align);
}

// Element k of a byte tensor holds k (mod 251) + 1, never the pad value 0.
std::vector<std::uint8_t> counting(std::size_t n, std::size_t width = 1) {
  std::vector<std::uint8_t> v(n * width);
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<std::uint8_t>(k % 251 + 1);
  return v;
}

using testing::error_of;

TEST(LowerActivation, WorkedExampleOfTheRegularLayout) {
  const ElementType i8 = *ElementType::int8_from_scale(-7, 0.5);
  // N, H, W, C = 1, 5, 7, 3; element (h, w, c) holds 100 h + 10 w + c.
  std::vector<std::int8_t> nhwc;
  std::vector<std::int8_t> nchw(105);
  for (int h = 0; h < 5; ++h)
    for (int w = 0; w < 7; ++w)
      for (int c = 0; c < 3; ++c) nhwc.push_back(static_cast<std::int8_t>(h * 20 + w * 2 + c));
  for (int c = 0; c < 3; ++c)
    for (int h = 0; h < 5; ++h)
      for (int w = 0; w < 7; ++w) nchw[(c * 5 + h) * 7 + w] = nhwc[(h * 7 + w) * 3 + c];
  const LoweredActivationShape target = regular(1, 2, 2, 3, 2, 7, 8);
  Tensor a = tensor_of(TensorShape(LabeledShape::from_nhwc_array({1, 5, 7, 3})), i8, nhwc);
  Tensor b = tensor_of(TensorShape(LabeledShape::from_nchw_array({1, 3, 5, 7})), i8, nchw);
  ASSERT_EQ(error_of(a.lower_activation(target)), "ok");
  ASSERT_EQ(error_of(b.lower_activation(target)), "ok");
  EXPECT_EQ(a.shape(), TensorShape(target));
  const auto bytes = bytes_of(a);
  ASSERT_EQ(bytes.size(), 192U);
  EXPECT_EQ(bytes, bytes_of(b));
  const auto at = [&](int h, int w, int c) {
    return static_cast<std::uint8_t>(h * 20 + w * 2 + c);
  };
  EXPECT_EQ(bytes[0], at(0, 0, 0));
  EXPECT_EQ(bytes[8], at(0, 0, 1));
  EXPECT_EQ(bytes[16], at(1, 0, 0));
  EXPECT_EQ(bytes[80], at(2, 0, 2));
  EXPECT_EQ(bytes[96], at(3, 0, 0));
  EXPECT_EQ(bytes[166], at(4, 6, 2));
  // Padding holds the zero point: the row tail, the third row of height
  // slice 1 and the second channel of channel slice 1.
  const auto zp = static_cast<std::uint8_t>(-7);
  EXPECT_EQ(bytes[7], zp);
  EXPECT_EQ(bytes[(((0 * 2 + 1) * 2 + 0) * 3 + 2) * 16], zp);
  EXPECT_EQ(bytes[(((0 * 2 + 0) * 2 + 1) * 3 + 0) * 16 + 8], zp);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), zp), 192 - 105);
}

TEST(LowerActivation, GeneralPathWorkedExample) {
  // Width before Channel in the target: the general path, 2688 slots.
  const LoweredActivationShape target =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, 2},
                                                                   {Axis::ChannelOuter, 2},
                                                                   {Axis::Height, 3},
                                                                   {Axis::Width, 7},
                                                                   {Axis::Channel, 16}}),
                                          3, 32);
  std::vector<float> data(5 * 7 * 20);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<float>(k + 1);
  Tensor t = tensor_of(TensorShape(LabeledShape::from_nhwc_array({1, 5, 7, 20})),
                       ElementType::float32(), data);
  ASSERT_EQ(error_of(t.lower_activation(target)), "ok");
  ASSERT_EQ(t.buffer().len(), 10752U);
  const auto out = t.buffer().as_typed_slice<float>();
  for (std::size_t h = 0; h < 6; ++h)
    for (std::size_t w = 0; w < 7; ++w)
      for (std::size_t c = 0; c < 32; ++c) {
        const std::size_t pos = ((((h / 3) * 2 + c / 16) * 3 + h % 3) * 7 + w) * 32 + c % 16;
        const float expected = h < 5 && c < 20 ? data[(h * 7 + w) * 20 + c] : 0.0F;
        ASSERT_EQ(out[pos], expected) << h << " " << w << " " << c;
      }
  // The alignment slots hold +0.0 too.
  for (std::size_t row = 0; row < 2688 / 32; ++row)
    for (std::size_t k = 16; k < 32; ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[row * 32 + k]), 0U);
}

struct TypeCase {
  ElementType type;
  std::size_t width;
};

// The lowered layout written from its formula, element bytes copied whole.
std::vector<std::uint8_t> reference_lowering(const std::vector<std::uint8_t>& nhwc,
                                             std::size_t width,
                                             std::array<std::uint64_t, 4> nhwc_sizes,
                                             const LoweredActivationShape& target,
                                             const lowering::PadBytes& pad) {
  const auto [n, h, w, c] = nhwc_sizes;
  const AxisSizeMap& m = target.axis_size_map();
  const std::uint64_t ho = m[Axis::HeightOuter], co = m[Axis::ChannelOuter], hs = m[Axis::Height],
                      cs = m[Axis::Channel], wa = target.aligned_width();
  std::vector<std::uint8_t> out;
  for (std::uint64_t in = 0; in < m[Axis::Batch]; ++in)
    for (std::uint64_t iho = 0; iho < ho; ++iho)
      for (std::uint64_t ico = 0; ico < co; ++ico)
        for (std::uint64_t ih = 0; ih < hs; ++ih)
          for (std::uint64_t ic = 0; ic < cs; ++ic)
            for (std::uint64_t iw = 0; iw < wa; ++iw) {
              const std::uint64_t hh = iho * hs + ih, cc = ico * cs + ic;
              if (in < n && hh < h && cc < c && iw < w) {
                const std::size_t k = ((in * h + hh) * w + iw) * c + cc;
                out.insert(out.end(), nhwc.begin() + k * width, nhwc.begin() + (k + 1) * width);
              } else {
                for (std::size_t b = 0; b < width; ++b)
                  out.push_back(static_cast<std::uint8_t>(pad.bytes[b]));
              }
            }
  return out;
}

// NHWC bytes re-laid as NCHW.
std::vector<std::uint8_t> to_nchw(const std::vector<std::uint8_t>& nhwc, std::size_t width,
                                  std::array<std::uint64_t, 4> s) {
  const auto [n, h, w, c] = s;
  std::vector<std::uint8_t> out(nhwc.size());
  for (std::uint64_t a = 0; a < n; ++a)
    for (std::uint64_t b = 0; b < h; ++b)
      for (std::uint64_t d = 0; d < w; ++d)
        for (std::uint64_t e = 0; e < c; ++e)
          std::memcpy(&out[(((a * c + e) * h + b) * w + d) * width],
                      &nhwc[(((a * h + b) * w + d) * c + e) * width], width);
  return out;
}

TEST(LowerActivation, MatchesTheLayoutFormulaOnBothPathsAndRoundTrips) {
  const std::vector<TypeCase> types = {{*ElementType::uint8_from_scale(3, 0.25), 1},
                                       {*ElementType::int8_from_scale(-2, 1.0), 1},
                                       {ElementType::float16(), 2},
                                       {ElementType::bfloat16(), 2},
                                       {ElementType::float32(), 4},
                                       {*ElementType::int32_from_scale(2.0), 4},
                                       {ElementType::int64(), 8},
                                       {ElementType::float64(), 8}};
  std::mt19937 rng(13);
  auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 60; ++round) {
    const TypeCase& tc = types[round % types.size()];
    const std::array<std::uint64_t, 4> s = {pick(1, 2), pick(1, 9), pick(1, 40), pick(1, 9)};
    const std::uint64_t hs = pick(1, 4), cs = pick(1, 5);
    const std::uint64_t ho = (s[1] + hs - 1) / hs + pick(0, 1);
    const std::uint64_t co = (s[3] + cs - 1) / cs + pick(0, 1);
    const std::uint64_t align = std::array<std::uint64_t, 4>{1, 4, 8, 16}[pick(0, 3)];
    const LoweredActivationShape target = regular(s[0], ho, co, hs, cs, s[2] + pick(0, 3), align);
    const auto nhwc = counting(s[0] * s[1] * s[2] * s[3], tc.width);
    const auto pad = *lowering::pad_bytes(tc.type);
    const auto expected = reference_lowering(nhwc, tc.width, s, target, pad);
    const Tensor by_nhwc =
        bytes_tensor(TensorShape(LabeledShape::from_nhwc_array(s)), tc.type, nhwc);
    const Tensor by_nchw =
        bytes_tensor(TensorShape(LabeledShape::from_nchw_array({s[0], s[3], s[1], s[2]})), tc.type,
                     to_nchw(nhwc, tc.width, s));
    for (const Tensor& input : {by_nhwc, by_nchw}) {
      Tensor simple = input;
      ASSERT_EQ(error_of(simple.lower_activation_simple(target)), "ok");
      ASSERT_EQ(bytes_of(simple), expected) << round;
      Tensor general = input;
      ASSERT_EQ(error_of(general.lower_activation_complex(target)), "ok");
      ASSERT_EQ(bytes_of(general), expected) << round;
      // Back to the input's own shape, by both paths.
      Tensor back = simple;
      ASSERT_EQ(error_of(back.unlower_activation(input.shape())), "ok");
      EXPECT_EQ(bytes_of(back), bytes_of(input)) << round;
      EXPECT_EQ(back.shape(), input.shape());
      Tensor back_general = simple;
      ASSERT_EQ(error_of(back_general.unlower_activation_complex(input.shape())), "ok");
      EXPECT_EQ(bytes_of(back_general), bytes_of(input)) << round;
    }
  }
}

TEST(LowerActivation, RefusalsLeaveTheTensorUnchanged) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  const Tensor input =
      bytes_tensor(TensorShape(LabeledShape::from_nhwc_array({2, 5, 4, 6})), u8, counting(240));
  struct Case {
    LoweredActivationShape target;
    const char* text;
  };
  LoweredActivationShape four_partitions = regular(2, 2, 2, 3, 3, 4, 4);
  four_partitions = LoweredActivationShape::from_fields(four_partitions.axis_size_map(), 4, 4);
  const std::vector<Case> cases = {
      {regular(1, 2, 2, 3, 3, 4, 4), "target batch: 1 ==  orig batch: 2"},
      {regular(2, 2, 2, 3, 3, 4, 0),
       "lowered activation shape(A_[NxHoxCoxHxCxW] 2x2x2x3x3x4(0)) has a zero last_dim_alignment"},
      {four_partitions,
       "lowered activation shape(A_[NxHoxCoxHxCxW] 2x2x2x3x3x4(4)) should have 3 partition axes, "
       "not 4"},
  };
  for (const Case& c : cases) {
    Tensor t = input;
    EXPECT_EQ(error_of(t.lower_activation_simple(c.target)), c.text);
    EXPECT_EQ(t, input);
  }
  // A per-tensor type with two parameters fails the final validation.
  const ElementType two = quantized(ElementKind::Uint8, {{0, 1.0}, {0, 2.0}});
  Tensor invalid = input;
  invalid.set_element_type(two);
  const Tensor invalid_before = invalid;
  const std::string validation =
      error_of(invalid.lower_activation_simple(regular(2, 2, 2, 3, 3, 4, 4)));
  EXPECT_TRUE(validation.starts_with("per-tensor quantization(")) << validation;
  EXPECT_TRUE(validation.ends_with(") should have a single parameter")) << validation;
  EXPECT_EQ(invalid, invalid_before);
  // The entry reports the batch mismatch before any path runs.
  Tensor t = input;
  EXPECT_EQ(error_of(t.lower_activation(regular(1, 2, 2, 3, 3, 4, 4))),
            "target batch: 1 ==  orig batch: 2");
  // Packed Int4 is refused by the typed view on both paths.
  Tensor packed = Tensor::without_buffer(TensorShape(LabeledShape::from_nhwc_array({1, 2, 2, 2})),
                                         *ElementType::int4_from_scale(0, 1.0));
  packed.buffer_mut() = Buffer::from_iter(std::vector<std::int8_t>(8, 1));
  const Tensor packed_before = packed;
  EXPECT_TRUE(
      error_of(packed.lower_activation_simple(regular(1, 1, 1, 2, 2, 2, 1)))
          .starts_with("Invalid type reference of `ziv_ide::types::i4` to tensor of type `Int4 {"));
  EXPECT_EQ(packed, packed_before);
  EXPECT_FALSE(packed.lower_activation_complex(regular(1, 1, 1, 2, 2, 2, 1)));
  EXPECT_EQ(packed, packed_before);
}

TEST(LowerActivation, RowsAndChannelsWithoutAPlaceAreDropped) {
  const ElementType u8 = *ElementType::uint8_from_scale(5, 1.0);
  // N, H, W, C = 2, 5, 4, 6 against targets of fewer rows, fewer channels,
  // fewer columns than the input holds, and all three at once.
  const std::array<std::uint64_t, 4> s = {2, 5, 4, 6};
  const auto nhwc = counting(240);
  const Tensor input = bytes_tensor(TensorShape(LabeledShape::from_nhwc_array(s)), u8, nhwc);
  const auto pad = *lowering::pad_bytes(u8);
  for (const LoweredActivationShape& target :
       {regular(2, 1, 2, 3, 3, 4, 4), regular(2, 2, 1, 3, 3, 4, 4), regular(2, 2, 2, 1, 2, 4, 1),
        regular(2, 1, 1, 2, 4, 3, 1)}) {
    Tensor t = input;
    ASSERT_EQ(error_of(t.lower_activation_simple(target)), "ok") << to_string(target);
    EXPECT_EQ(t.shape(), TensorShape(target));
    EXPECT_EQ(bytes_of(t), reference_lowering(nhwc, 1, s, target, pad)) << to_string(target);
  }
}

TEST(LowerActivation, StridedAxesAreFoundByTheirParsedLabels) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  // N 1, H 2, W 3, C 1 stored dense, labelled "H/i" and "C/i" for H and C.
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
  const StridedShape strided({{AxisTag::label("N"), 1, 6},
                              {AxisTag::label("H/i"), 2, 3},
                              {AxisTag::label("W"), 3, 1},
                              {AxisTag::label("C/i"), 1, 1}},
                             0);
  const LoweredActivationShape target = regular(1, 1, 1, 2, 1, 3, 4);
  Tensor t = bytes_tensor(TensorShape(strided), u8, data);
  ASSERT_EQ(error_of(t.lower_activation_simple(target)), "ok");
  Tensor twin = bytes_tensor(TensorShape(LabeledShape::from_nhwc_array({1, 2, 3, 1})), u8, data);
  ASSERT_EQ(error_of(twin.lower_activation_simple(target)), "ok");
  EXPECT_EQ(bytes_of(t), bytes_of(twin));
  // And back into the strided shape, by the same labels.
  ASSERT_EQ(error_of(t.unlower_activation(TensorShape(strided))), "ok");
  EXPECT_EQ(bytes_of(t), data);
}

TEST(UnlowerActivation, TargetsBeyondTheLoweredExtentsAreZeroFilled) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  // Lowered N 1, Ho 2, Co 2, H 2, C 2, W 3 aligned to 4: 64 slots, each
  // nonzero; NHWC targets with more batches, rows or channels than it holds.
  const LoweredActivationShape l = regular(1, 2, 2, 2, 2, 3, 4);
  const auto in = counting(64);
  const Tensor lowered = bytes_tensor(TensorShape(l), u8, in);
  for (const auto& sizes : std::vector<std::array<std::uint64_t, 4>>{
           {2, 3, 3, 3}, {1, 5, 3, 3}, {1, 3, 3, 5}, {2, 6, 2, 7}}) {
    const auto [n, h, w, c] = sizes;
    Tensor t = lowered;
    ASSERT_EQ(error_of(t.unlower_activation(TensorShape(LabeledShape::from_nhwc_array(sizes)))),
              "ok");
    const auto out = bytes_of(t);
    ASSERT_EQ(out.size(), n * h * w * c);
    for (std::uint64_t b = 0; b < n; ++b)
      for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
          for (std::uint64_t z = 0; z < c; ++z) {
            const std::uint8_t expected =
                b < 1 && y < 4 && z < 4
                    ? in[((((y / 2) * 2 + z / 2) * 2 + y % 2) * 2 + z % 2) * 4 + x]
                    : 0;
            ASSERT_EQ(out[((b * h + y) * w + x) * c + z], expected) << b << y << x << z;
          }
  }
}

TEST(UnlowerActivation, TargetsBeyondTheLoweredExtentsAreRefused) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  // Lowered N 1, Ho 2, Co 2, H 2, C 2, W 3 aligned to 4: 64 slots.
  const LoweredActivationShape l = regular(1, 2, 2, 2, 2, 3, 4);
  const Tensor lowered = bytes_tensor(TensorShape(l), u8, counting(64));
  // A target wider than the aligned width would read past each width run.
  {
    Tensor t = lowered;
    EXPECT_EQ(
        error_of(t.unlower_activation(TensorShape(LabeledShape::from_nhwc_array({1, 3, 5, 3})))),
        "sliced size must be smaller or equal to original size");
    EXPECT_EQ(t, lowered);
  }
  // The record refusals, and the final validation, which leaves the tensor
  // as it was too.
  struct Case {
    Tensor tensor;
    std::string starts;
    std::string ends;
  };
  Tensor two_partitions = lowered;
  two_partitions.set_shape(
      TensorShape(LoweredActivationShape::from_fields(l.axis_size_map(), 2, 4)));
  Tensor other_order = bytes_tensor(TensorShape(LoweredActivationShape::from_fields(
                                        AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                 {Axis::HeightOuter, 2},
                                                                 {Axis::ChannelOuter, 2},
                                                                 {Axis::Channel, 2},
                                                                 {Axis::Height, 2},
                                                                 {Axis::Width, 3}}),
                                        3, 4)),
                                    u8, counting(64));
  Tensor invalid = lowered;
  invalid.set_element_type(quantized(ElementKind::Uint8, {{0, 1.0}, {0, 2.0}}));
  const std::vector<Case> refused = {
      {two_partitions,
       "lowered activation shape(A_[NxHoxCoxHxCxW] 1x2x2x2x2x3(4)) should have 3 partition axes, "
       "not 2",
       ""},
      {other_order,
       "lowered activation shape(A_[NxHoxCoxCxHxW] 1x2x2x2x2x3(4)) is not in the N, Ho, Co, H, C, "
       "W order",
       ""},
      {invalid, "per-tensor quantization(", ") should have a single parameter"},
  };
  for (const Case& r : refused) {
    Tensor t = r.tensor;
    const std::string text = error_of(
        t.unlower_activation_simple(TensorShape(LabeledShape::from_nhwc_array({1, 3, 3, 3}))));
    EXPECT_TRUE(text.starts_with(r.starts) && text.ends_with(r.ends)) << text;
    EXPECT_EQ(t, r.tensor);
  }
  // The worked example: sizes 1, 3, 3, 3 in NHWC order take 27 elements.
  Tensor t = lowered;
  ASSERT_EQ(
      error_of(t.unlower_activation(TensorShape(LabeledShape::from_nhwc_array({1, 3, 3, 3})))),
      "ok");
  const auto out = bytes_of(t);
  const auto in = counting(64);
  for (int ho = 0; ho < 2; ++ho)
    for (int co = 0; co < 2; ++co)
      for (int hs = 0; hs < 2; ++hs)
        for (int cs = 0; cs < 2; ++cs)
          for (int w = 0; w < 3; ++w) {
            if (2 * ho + hs >= 3 || 2 * co + cs >= 3) continue;
            EXPECT_EQ(out[((2 * ho + hs) * 3 + w) * 3 + 2 * co + cs],
                      in[((((ho * 2) + co) * 2 + hs) * 2 + cs) * 4 + w]);
          }
  Tensor labeled = bytes_tensor(TensorShape(LabeledShape::from_nhwc_array({1, 1, 1, 1})), u8, {1});
  EXPECT_EQ(error_of(labeled.unlower_activation(
                TensorShape(LabeledShape::from_nhwc_array({1, 1, 1, 1})))),
            "tensor([NxHxWxC] 1x1x1x1) should be a lowered activation");
}

// The general path's refusals, each with its text; the tensor keeps its
// shape and data.
TEST(UnlowerActivation, GeneralPathRefusals) {
  const ElementType f32 = ElementType::float32();
  auto labeled = [](std::vector<AxisSizeMap::Entry> e) {
    return TensorShape(lowering::labeled(e));
  };
  // Width before Channel: not the standard order.
  const LoweredActivationShape l =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, 2},
                                                                   {Axis::ChannelOuter, 2},
                                                                   {Axis::Height, 4},
                                                                   {Axis::Width, 5},
                                                                   {Axis::Channel, 8}}),
                                          3, 1);
  const LoweredActivationShape grouped =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, 1},
                                                                   {Axis::GroupOuter, 2},
                                                                   {Axis::ChannelOuter, 1},
                                                                   {Axis::Height, 1},
                                                                   {Axis::Channel, 1},
                                                                   {Axis::Width, 4}}),
                                          4, 1);
  const Tensor lowered = Tensor::zeros(TensorShape(l), f32).value();
  const Tensor lowered_groups = Tensor::zeros(TensorShape(grouped), f32).value();
  const Tensor plain =
      Tensor::zeros(labeled({{Axis::Batch, 1}, {Axis::Height, 2}, {Axis::Width, 2}}), f32).value();
  struct Case {
    const char* name;
    const Tensor* tensor;
    TensorShape target;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one axis", &lowered, labeled({{Axis::Width, 5}}),
       "Error: unsupported target shape for unlower complex"},
      {"one axis, not lowered", &plain, labeled({{Axis::Width, 5}}),
       "Error: unsupported target shape for unlower complex"},
      {"not lowered", &plain, labeled({{Axis::Channel, 1}, {Axis::Height, 2}, {Axis::Width, 2}}),
       "tensor shape([NxHxW] 1x2x2) should be a lowered activation."},
      {"three axes, channels", &lowered,
       labeled({{Axis::Channel, 1}, {Axis::Height, 8}, {Axis::Width, 5}}),
       "unlowered channel should be one"},
      {"strided target", &lowered,
       TensorShape(StridedShape({{AxisTag::label("N"), 1, 1},
                                 {AxisTag::label("H"), 1, 1},
                                 {AxisTag::label("W"), 1, 1},
                                 {AxisTag::label("C"), 1, 1}})),
       "Unlower activation complex only supports LabeledShape."},
      {"two axes, groups", &lowered_groups, labeled({{Axis::Height, 1}, {Axis::Width, 4}}),
       "Invalid buffer length(32 B) != (16 B) for [HxW] 1x4 of f32"},
      {"height past the merged size", &lowered,
       labeled({{Axis::Batch, 1}, {Axis::Height, 9}, {Axis::Width, 5}, {Axis::Channel, 16}}),
       "sliced size must be smaller or equal to original size"},
      {"five axes without groups", &lowered,
       labeled({{Axis::Batch, 1},
                {Axis::Height, 8},
                {Axis::Group, 1},
                {Axis::Channel, 16},
                {Axis::Width, 5}}),
       "target axis_map([N,H,C,W]) is not compatible with [N,H,G,C,W]."},
  };
  for (const Case& c : cases) {
    Tensor t = *c.tensor;
    EXPECT_EQ(error_of(t.unlower_activation_complex(c.target)), c.text) << c.name;
    EXPECT_EQ(t, *c.tensor) << c.name;
  }
}

TEST(UnlowerActivation, StridedTargetsTakeTheirOffsetAndStridesAndGapsAreZero) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  // Lowered N 1, Ho 1, Co 1, H 2, C 1, W 2 (aligned to 4): rows 1 2 . . / 3 4 . .
  const LoweredActivationShape l = regular(1, 1, 1, 2, 1, 2, 4);
  Tensor t = bytes_tensor(TensorShape(l), u8, {1, 2, 9, 9, 3, 4, 9, 9});
  // N, H, W, C with offset 5, rows 4 apart, columns 2 apart.
  const StridedShape target({{AxisTag::label("N"), 1, 8},
                             {AxisTag::label("H"), 2, 4},
                             {AxisTag::label("W"), 2, 2},
                             {AxisTag::label("C"), 1, 1}},
                            5);
  ASSERT_EQ(error_of(t.unlower_activation(TensorShape(target))), "ok");
  EXPECT_EQ(bytes_of(t), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4}));
}

TEST(LowerActivation, InputsWithoutAWidthAxisAreRefused) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  const Tensor grouped = bytes_tensor(
      TensorShape(lowering::labeled(
          {{Axis::Batch, 1}, {Axis::Height, 1}, {Axis::Channel, 1}, {Axis::Group, 2}})),
      u8, {1, 2});
  Tensor t = grouped;
  EXPECT_EQ(error_of(t.lower_activation_simple(regular(1, 1, 1, 1, 1, 2, 1))),
            "there is no `W` in [NxHxCxG] 1x1x1x2");
  EXPECT_EQ(t, grouped);
}

TEST(UnlowerActivation, ThreeAxisTargetsReadWidthBeforeHeightOrdersUntransposed) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  // A one-channel activation lowered with Width before Height.
  const LoweredActivationShape l =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, 1},
                                                                   {Axis::ChannelOuter, 1},
                                                                   {Axis::Channel, 1},
                                                                   {Axis::Width, 3},
                                                                   {Axis::Height, 2}}),
                                          3, 1);
  // Stored as W, H: element (w, h) = 10 w + h.
  const Tensor lowered = bytes_tensor(TensorShape(l), u8, {0, 1, 10, 11, 20, 21});
  Tensor t = lowered;
  const TensorShape target(
      lowering::labeled({{Axis::Channel, 1}, {Axis::Height, 2}, {Axis::Width, 3}}));
  ASSERT_EQ(error_of(t.unlower_activation(target)), "ok");
  EXPECT_EQ(bytes_of(t), (std::vector<std::uint8_t>{0, 10, 20, 1, 11, 21}));
  EXPECT_EQ(t.shape(), target);
}

TEST(ConvertToShape, RemapAndRelabelRegroupAxes) {
  const ElementType u8 = *ElementType::uint8_from_scale(7, 1.0);
  const Tensor t = bytes_tensor(
      TensorShape(lowering::labeled({{Axis::Batch, 6}, {Axis::Width, 1}})), u8, counting(6));
  const auto split_batch = [](Axis a, std::uint64_t size) -> std::vector<AxisSizeMap::Entry> {
    if (a == Axis::Batch) return {{Axis::BatchOuter, 2}, {Axis::Batch, 3}};
    return {{a, size}};
  };
  Tensor same = t;
  ASSERT_EQ(error_of(same.relabel_axes(split_batch)), "ok");
  EXPECT_EQ(bytes_of(same), counting(6));
  EXPECT_EQ(
      same.shape(),
      TensorShape(lowering::labeled({{Axis::BatchOuter, 2}, {Axis::Batch, 3}, {Axis::Width, 1}})));
  // Padding to the product fills with the zero point.
  Tensor padded = t;
  ASSERT_EQ(
      error_of(padded.remap_axes([](Axis a, std::uint64_t size) -> std::vector<AxisSizeMap::Entry> {
        if (a == Axis::Batch) return {{Axis::BatchOuter, 2}, {Axis::Batch, 4}};
        return {{a, size}};
      })),
      "ok");
  auto expected = counting(6);
  expected.insert(expected.end(), {7, 7});
  EXPECT_EQ(bytes_of(padded), expected);
  Tensor refused = t;
  EXPECT_FALSE(refused.relabel_axes(
      [](Axis a, std::uint64_t) -> std::vector<AxisSizeMap::Entry> { return {{a, 4}}; }));
  EXPECT_EQ(refused, t);
}

// Only the kinds that carry an axis size map can be regrouped; the others
// fail with the system's text, spelling included, and keep the tensor.
TEST(ConvertToShape, RemapAndRelabelRefuseShapesWithoutAnAxisSizeMap) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  const std::vector<std::uint64_t> sizes{2, 3};
  const TensorShape shapes[] = {
      TensorShape(UnlabeledShape{sizes}),
      TensorShape(StridedShape::contiguous(sizes)),
      TensorShape(BufferShape({}, {{AxisTag::label("A"), 2}}, {{AxisTag::label("B"), 3}}, 1)),
  };
  const auto keep = [](Axis a, std::uint64_t size) -> std::vector<AxisSizeMap::Entry> {
    return {{a, size}};
  };
  for (const TensorShape& shape : shapes) {
    const Tensor t = bytes_tensor(shape, u8, counting(6));
    Tensor remapped = t;
    EXPECT_EQ(error_of(remapped.remap_axes(keep)), "AxisSizeMap cannot be retreived")
        << to_string(shape);
    EXPECT_EQ(remapped, t);
    Tensor relabelled = t;
    EXPECT_EQ(error_of(relabelled.relabel_axes(keep)), "AxisSizeMap cannot be retreived")
        << to_string(shape);
    EXPECT_EQ(relabelled, t);
  }
}

TEST(ConvertToShape, SwapsTheLeadingAxesOfAThreeAxisBufferShape) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  const BufferShape shape({{AxisTag::label("A"), 2}}, {{AxisTag::label("B"), 3}},
                          {{AxisTag::label("C"), 1}}, 1);
  Tensor t = bytes_tensor(TensorShape(shape), u8, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(error_of(t.swap_leading_buffer_axes()), "ok");
  EXPECT_EQ(values_of(*t.to_array<std::uint8_t>()), (std::vector<std::uint8_t>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(t.shape(),
            TensorShape(BufferShape({{AxisTag::label("B"), 3}}, {{AxisTag::label("A"), 2}},
                                    {{AxisTag::label("C"), 1}}, 1)));
  const BufferShape two({{AxisTag::label("A"), 2}}, {{AxisTag::label("B"), 3}}, {}, 1);
  Tensor short_shape = bytes_tensor(TensorShape(two), u8, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(error_of(short_shape.swap_leading_buffer_axes())
                  .ends_with("should have 3 axes to swap its leading axes"));
}

TEST(ConvertToShape, KindsAndTargetsDecideBetweenNoOpPermutationAndRefusal) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  const AxisSet nhwc = NHWC_AXES();
  const AxisSet nchw = NCHW_AXES();
  const LoweredBiasShape bias{AxisSizeMap::from_pairs({{Axis::HeightOuter, 1},
                                                       {Axis::GroupOuter, 1},
                                                       {Axis::WidthOuter, 1},
                                                       {Axis::Width, 2},
                                                       {Axis::Height, 1},
                                                       {Axis::Channel, 3}}),
                              7, 5, 9, true};
  const AxisSet bias_swapped{Axis::HeightOuter, Axis::GroupOuter, Axis::WidthOuter,
                             Axis::Channel,     Axis::Width,      Axis::Height};
  const StridedShape strided({{AxisTag::label("N"), 1, 4},
                              {AxisTag::label("H"), 1, 4},
                              {AxisTag::label("W"), 2, 2},
                              {AxisTag::label("C"), 1, 1}},
                             0);
  const TensorShape labeled(LabeledShape::from_nhwc_array({1, 1, 2, 1}));
  struct Case {
    const char* name;
    Tensor tensor;
    AxisSet target;
    std::string text;                 // "ok" or the error
    std::vector<std::uint8_t> bytes;  // when "ok"
  };
  const std::vector<Case> cases = {
      // The order test comes before the element type's: Bool and strided
      // tensors pass in their own order and are refused in another.
      {"bool, same order",
       bytes_tensor(labeled, ElementType::boolean(), {1, 0}),
       nhwc,
       "ok",
       {1, 0}},
      {"bool, other order",
       bytes_tensor(labeled, ElementType::boolean(), {1, 0}),
       nchw,
       "not implemented",
       {}},
      {"strided, same order",
       bytes_tensor(TensorShape(strided), u8, {1, 2, 3, 4}),
       nhwc,
       "ok",
       {1, 2, 3, 4}},
      {"strided, other order",
       bytes_tensor(TensorShape(strided), u8, {1, 2, 3, 4}),
       nchw,
       "not implemented",
       {}},
      {"one axis more",
       bytes_tensor(labeled, u8, {1, 2}),
       AxisSet{Axis::Batch, Axis::Height, Axis::Width, Axis::Channel, Axis::Group},
       "target axis_map([N,H,W,C]) is not compatible with [N,H,W,C,G].",
       {}},
      {"same count, another axis",
       bytes_tensor(labeled, u8, {1, 2}),
       AxisSet{Axis::Batch, Axis::Height, Axis::Width, Axis::Group},
       "target axis_map([N,H,W,C]) is not compatible with [N,H,W,G].",
       {}},
      {"no axes",
       bytes_tensor(unlabeled({2}), u8, {1, 2}),
       AxisSet{Axis::Width},
       "AxisSizeMap cannot be retreived",
       {}},
      {"lowered bias",
       bytes_tensor(TensorShape(bias), u8, {1, 2, 3, 4, 5, 6}),
       bias_swapped,
       "ok",
       {1, 4, 2, 5, 3, 6}},
  };
  for (const Case& c : cases) {
    Tensor t = c.tensor;
    ASSERT_EQ(error_of(t.convert_to_shape(c.target)), c.text) << c.name;
    if (c.text != "ok") {
      EXPECT_EQ(t, c.tensor) << c.name;
      continue;
    }
    EXPECT_EQ(bytes_of(t), c.bytes) << c.name;
    EXPECT_EQ(t.shape().axes(), c.target) << c.name;
  }
  // The bias keeps every field but the map's order.
  Tensor b = bytes_tensor(TensorShape(bias), u8, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(error_of(b.convert_to_shape(bias_swapped)), "ok");
  const LoweredBiasShape* kept = b.shape().as_lowered_bias().value();
  EXPECT_EQ(kept->original_width, 7U);
  EXPECT_EQ(kept->original_group, 5U);
  EXPECT_EQ(kept->original_group_channels, 9U);
  EXPECT_TRUE(kept->broadcasted);
}

TEST(ConvertToShape, PermutesOnlyWhenTheOrderDiffers) {
  const ElementType u8 = *ElementType::uint8_from_scale(0, 1.0);
  const Tensor nhwc =
      bytes_tensor(TensorShape(LabeledShape::from_nhwc_array({1, 2, 3, 2})), u8, counting(12));
  Tensor same = nhwc;
  ASSERT_EQ(error_of(same.convert_to_shape(NHWC_AXES())), "ok");
  EXPECT_TRUE(same.buffer().shares_storage_with(nhwc.buffer()));
  Tensor t = nhwc;
  ASSERT_EQ(error_of(t.convert_to_shape(NCHW_AXES())), "ok");
  EXPECT_EQ(t.shape(), TensorShape(LabeledShape::from_nchw_array({1, 2, 2, 3})));
  const auto in = counting(12);
  const auto out = bytes_of(t);
  for (int h = 0; h < 2; ++h)
    for (int w = 0; w < 3; ++w)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(out[(c * 2 + h) * 3 + w], in[(h * 3 + w) * 2 + c]);
  Tensor bad = nhwc;
  EXPECT_EQ(error_of(bad.convert_to_shape(AxisSet{Axis::Batch, Axis::Height, Axis::Width})),
            "target axis_map([N,H,W,C]) is not compatible with [N,H,W].");
  EXPECT_EQ(bad, nhwc);
  EXPECT_EQ(error_of(bad.swap_leading_buffer_axes()),
            "tensor shape([NxHxWxC] 1x2x3x2) should be a buffer shape.");
}

}  // namespace
}  // namespace npu_ir_common
