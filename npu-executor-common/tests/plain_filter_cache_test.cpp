// The plain-filter cache of the lowered convolutions, on caches of its own:
// an entry serves only the bytes, type and target it was unlowered from, the
// least recently used entries go at the capacity, and a kept kernel or bias
// serves only its own key. What the convolutions compute with it is tested through
// the entry in lowered_window_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "npu-executor-common/src/operator/calculate/convolution/plain_filters.h"
#include "npu-executor-common/tests/support/operator_tensors.h"

namespace npu_executor::testing {
namespace {

using npu_ir_common::LabeledShape;
namespace nd = npu_utils::nd;

std::vector<std::uint8_t> filter_codes(std::uint64_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) % 251);
  return v;
}

// An o x 3 x 3 x c filter lowered in the device's one-group layout.
Tensor lowered(std::uint64_t o, std::uint64_t c, int seed, const ElementType& type = qu8(3, 0.5)) {
  return lowered_filter_of(tensor_of(nhwc(o, 3, 3, c), type, filter_codes(o * 9 * c, seed)));
}

LabeledShape plain_shape(std::uint64_t o, std::uint64_t c) {
  return LabeledShape::new_4d({o, 3, 3, c});
}

// What the general unlowering gives, computed here without the cache.
Tensor unlowered(const Tensor& filter, const LabeledShape& target) {
  Tensor t = filter;
  EXPECT_TRUE(t.unlower_filter(target, true).has_value());
  return t;
}

void expect_same(const Tensor& got, const Tensor& want) {
  EXPECT_EQ(got.shape(), want.shape());
  EXPECT_EQ(got.element_type(), want.element_type());
  EXPECT_EQ(bytes_of(got.buffer()), bytes_of(want.buffer()));
}

// Each request is served by an entry of exactly its filter: a byte
// changed (in place, at the same address, or in another buffer), another
// quantisation or another target is unlowered anew; the same content again
// is not, whichever buffer holds it.
TEST(PlainFilterCache, AnEntryServesOnlyTheFilterItWasUnloweredFrom) {
  PlainFilterCache cache(std::uint64_t{1} << 20);
  const Tensor a = lowered(32, 16, 1);
  const auto first = cache.entry(a, plain_shape(32, 16), true);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  expect_same((*first)->plain(), unlowered(a, plain_shape(32, 16)));

  Tensor copy = a;  // the same bytes in new storage
  copy.buffer_mut() = Buffer::copy_bytes(a.buffer().as_slice());
  const auto again = cache.entry(copy, plain_shape(32, 16), true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(cache.unlowerings(), 1u);

  // One byte written in place: the copy's storage is its own, so the
  // address stays.
  ASSERT_TRUE(copy.buffer().is_unique());
  const std::byte* address = copy.buffer().data();
  copy.buffer_mut().as_mut_slice()[copy.buffer().len() / 2] ^= std::byte{1};
  ASSERT_EQ(copy.buffer().data(), address);
  const auto changed = cache.entry(copy, plain_shape(32, 16), true);
  ASSERT_TRUE(changed.has_value());
  expect_same((*changed)->plain(), unlowered(copy, plain_shape(32, 16)));
  EXPECT_NE(bytes_of((*changed)->plain().buffer()), bytes_of((*first)->plain().buffer()));

  Tensor requantised = a;  // same bytes, another scale
  requantised.set_element_type(qu8(3, 0.25));
  const auto other_type = cache.entry(requantised, plain_shape(32, 16), true);
  ASSERT_TRUE(other_type.has_value());
  EXPECT_EQ((*other_type)->plain().element_type(), qu8(3, 0.25));

  // A target of fewer filters cuts the same lowered bytes differently.
  const auto fewer = cache.entry(a, plain_shape(30, 16), true);
  ASSERT_TRUE(fewer.has_value());
  expect_same((*fewer)->plain(), unlowered(a, plain_shape(30, 16)));
  EXPECT_EQ(cache.unlowerings(), 4u);
  EXPECT_EQ(cache.size(), 4u);
}

TEST(PlainFilterCache, TheLeastRecentlyUsedEntriesGoAtTheCapacity) {
  const Tensor f0 = lowered(32, 16, 1), f1 = lowered(32, 16, 2), f2 = lowered(32, 16, 3);
  // Find one entry's bytes on a cache of its own, then room for two.
  std::uint64_t one = 0;
  {
    PlainFilterCache probe(std::uint64_t{1} << 30);
    ASSERT_TRUE(probe.entry(f0, plain_shape(32, 16), true).has_value());
    one = probe.kept_bytes();
  }
  ASSERT_GT(one, 0u);
  PlainFilterCache cache(2 * one);
  for (const Tensor* f : {&f0, &f1, &f0, &f2})  // f0 used again: f1 is the oldest
    ASSERT_TRUE(cache.entry(*f, plain_shape(32, 16), true).has_value());
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_LE(cache.kept_bytes(), 2 * one);
  EXPECT_EQ(cache.unlowerings(), 3u);
  ASSERT_TRUE(cache.entry(f0, plain_shape(32, 16), true).has_value());
  EXPECT_EQ(cache.unlowerings(), 3u);
  const auto back = cache.entry(f1, plain_shape(32, 16), true);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(cache.unlowerings(), 4u);
  expect_same((*back)->plain(), unlowered(f1, plain_shape(32, 16)));

  // A filter larger than the whole capacity is served and not kept.
  PlainFilterCache small(one / 2);
  const auto big = small.entry(f2, plain_shape(32, 16), true);
  ASSERT_TRUE(big.has_value());
  expect_same((*big)->plain(), unlowered(f2, plain_shape(32, 16)));
  EXPECT_EQ(small.size(), 0u);
  EXPECT_EQ(small.kept_bytes(), 0u);
}

TEST(PlainFilterCache, AFailedUnloweringIsNotKept) {
  PlainFilterCache cache(std::uint64_t{1} << 20);
  const Tensor a = lowered(32, 16, 1);
  // 64 filters cannot come out of a layout of 32.
  const auto wrong = cache.entry(a, plain_shape(64, 16), true);
  EXPECT_FALSE(wrong.has_value());
  Tensor want = a;
  const auto general = want.unlower_filter(plain_shape(64, 16), true);
  ASSERT_FALSE(general.has_value());
  EXPECT_EQ(wrong.error().to_string(), general.error().to_string());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.entry(a, plain_shape(64, 16), true).has_value());
  EXPECT_EQ(cache.unlowerings(), 2u);
}

// The kept kernel serves an equal key only; a failed preparation keeps
// nothing and the one kept before stays.
TEST(PlainFilterCache, AKeptKernelServesOnlyItsKey) {
  PlainFilterCache cache(std::uint64_t{1} << 20);
  const auto entry = cache.entry(lowered(4, 4, 1), plain_shape(4, 4), true);
  ASSERT_TRUE(entry.has_value());
  const auto params = npu_alu::ConvRequantParams::create(
      std::vector<double>(4, 0.5), 3, std::vector<std::int32_t>(4, 3), 5, 0.5, 2.0);
  ASSERT_TRUE(params.has_value());
  const auto filter = nd::Array<std::uint8_t>::from_vec({4, 3, 3, 4}, filter_codes(144, 1));
  const auto bias = nd::Array<std::int32_t>::from_vec({4}, {1, 2, 3, 4});
  ASSERT_TRUE(filter.has_value() && bias.has_value());
  int made = 0;
  const auto make = [&] {
    ++made;
    return npu_alu::PreparedQuantizedConv2d<std::uint8_t>::create(*params, filter->view(),
                                                                  bias->view(), {1, 1}, {1, 1}, 1);
  };
  const PlainFilterCache::KernelKey key{*params, {1, 2, 3, 4}, {1, 1}, {1, 1}, 1};
  PlainFilterCache::KernelKey other_bias = key, other_stride = key, other_params = key;
  other_bias.bias[3] = 5;
  other_stride.stride = {2, 1};
  other_params.params.output_offset = 6;
  const auto failing = [&]() -> npu_utils::Result<npu_alu::PreparedQuantizedConv2d<std::uint8_t>> {
    ++made;
    return npu_utils::fail("no kernel");
  };
  const auto first = (*entry)->kernel<std::uint8_t>(key, make);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_TRUE((*entry)->kernel<std::uint8_t>(key, make).has_value());
  EXPECT_EQ(made, 1);
  for (const auto& k : {other_bias, other_stride, other_params, key})
    ASSERT_TRUE((*entry)->kernel<std::uint8_t>(k, make).has_value());
  EXPECT_EQ(made, 5);
  const auto failed = (*entry)->kernel<std::uint8_t>(other_bias, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "no kernel");
  ASSERT_TRUE((*entry)->kernel<std::uint8_t>(key, make).has_value());
  EXPECT_EQ(made, 6);
}

Tensor lowered_bias(std::vector<std::int32_t> values, const ElementType& type = qi32(0.5)) {
  const std::uint64_t n = values.size();
  return lowered_bias_of(tensor_of(TensorShape(LabeledShape::new_1d(n)), type, std::move(values)));
}

// What the general bias unlowering gives, computed here without the cache.
npu_utils::Result<Tensor> unlowered_bias(const Tensor& bias, std::uint64_t groups,
                                         std::uint64_t per_group) {
  Tensor t = bias;
  TRY(t.unlower_bias(groups, per_group));
  return t;
}

// The kept bias is served again (the same storage) for the same lowered
// content and counts only: a value rewritten in place, another element type
// or other counts are unlowered anew and kept in its place; a failure keeps
// nothing and gives the general unlowering's error.
TEST(PlainFilterCache, AKeptBiasServesOnlyItsOwnBytesAndCounts) {
  PlainFilterCache cache(std::uint64_t{1} << 20);
  const auto entry = cache.entry(lowered(8, 4, 1), plain_shape(8, 4), true);
  ASSERT_TRUE(entry.has_value());
  const Tensor a = lowered_bias({1, -2, 3, -4, 5, -6, 7, 1 << 30});
  const auto first = (*entry)->plain_bias(a, 1, 8);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  expect_same(*first, *unlowered_bias(a, 1, 8));
  EXPECT_EQ(bytes_of(first->buffer()),
            bytes_of(tensor_of(TensorShape(LabeledShape::new_1d(8)), qi32(0.5),
                               std::vector<std::int32_t>{1, -2, 3, -4, 5, -6, 7, 1 << 30})
                         .buffer()));

  Tensor copy = a;  // the same bytes in new storage: served from the kept bias
  copy.buffer_mut() = Buffer::copy_bytes(a.buffer().as_slice());
  const auto again = (*entry)->plain_bias(copy, 1, 8);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->buffer().data(), first->buffer().data());

  // The first value's low byte rewritten in place, at the same address.
  ASSERT_TRUE(copy.buffer().is_unique());
  const std::byte* address = copy.buffer().data();
  copy.buffer_mut().as_mut_slice()[0] ^= std::byte{8};
  ASSERT_EQ(copy.buffer().data(), address);
  const auto rewritten = (*entry)->plain_bias(copy, 1, 8);
  ASSERT_TRUE(rewritten.has_value());
  expect_same(*rewritten, *unlowered_bias(copy, 1, 8));
  EXPECT_NE(bytes_of(rewritten->buffer()), bytes_of(first->buffer()));

  Tensor rescaled = a;  // same bytes, another scale
  rescaled.set_element_type(qi32(0.25));
  const auto other_type = (*entry)->plain_bias(rescaled, 1, 8);
  ASSERT_TRUE(other_type.has_value());
  EXPECT_EQ(other_type->element_type(), qi32(0.25));

  const auto fewer = (*entry)->plain_bias(a, 1, 6);
  ASSERT_TRUE(fewer.has_value());
  expect_same(*fewer, *unlowered_bias(a, 1, 6));

  // Two groups cannot come out of a one-group layout.
  const auto general = unlowered_bias(a, 2, 8);
  ASSERT_FALSE(general.has_value());
  const auto failed = (*entry)->plain_bias(a, 2, 8);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), general.error().to_string());
  const auto after = (*entry)->plain_bias(a, 1, 6);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->buffer().data(), fewer->buffer().data());
}

}  // namespace
}  // namespace npu_executor::testing
