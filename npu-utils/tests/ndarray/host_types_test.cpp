// The array core over every host element type: elements move as opaque bit
// patterns of their width (NaN payloads, negative zeros and 4-bit values
// arrive unchanged) through the one kernel per width.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"
#include "npu-utils/tests/ndarray/test_support.h"

namespace npu_utils::nd {
namespace {

using testing::Sizes;

template <typename T>
class HostTypeTest : public ::testing::Test {};

using HostTypes = ::testing::Types<float, double, f16, bf16, std::int8_t, std::uint8_t,
                                   std::int16_t, std::int32_t, std::int64_t, i4, di4, f8_e4, f8_e5>;
TYPED_TEST_SUITE(HostTypeTest, HostTypes);

// Storage whose element k holds a distinct byte pattern; every pattern of
// the width is allowed, so floats include NaNs with payloads.
template <typename T>
std::vector<T> patterned(std::size_t n) {
  std::vector<T> v(n);
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char bytes[sizeof(T)];
    for (std::size_t b = 0; b < sizeof(T); ++b)
      bytes[b] = static_cast<unsigned char>(k * 37 + b * 101 + 0xF0);
    std::memcpy(&v[k], bytes, sizeof(T));
  }
  return v;
}

template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TYPED_TEST(HostTypeTest, CopiesKeepBitPatterns) {
  using T = TypeParam;
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  const auto data = patterned<T>(3 * 4 * 5);
  const auto v = *View<T>::from_shape(data, Sizes{3, 4, 5});
  const auto p = v.permuted_axes({2, 0, 1}).inverted_axis(2).slice_axis(0, SliceRange::from(1, 2));
  const Array<T> owned = p.to_owned();
  for_each_index(p.shape(), [&](std::span<const std::size_t> i) {
    ASSERT_TRUE(same_bits(owned.at(i), p.at(i)));
  });

  auto target = Array<T>::zeros(Sizes{5, 3, 4});
  ASSERT_TRUE(target.view_mut().assign(v.permuted_axes({2, 0, 1})));
  for_each_index(v.shape(), [&](std::span<const std::size_t> i) {
    ASSERT_TRUE(same_bits(target.at({i[2], i[0], i[1]}), v.at(i)));
  });

  target.view_mut().index_axis(1, 2).fill(data[7]);
  EXPECT_TRUE(same_bits(target.at({4, 2, 3}), data[7]));
  EXPECT_TRUE(same_bits(target.at({4, 1, 3}), v.at({1, 3, 4})));
}

}  // namespace
}  // namespace npu_utils::nd
