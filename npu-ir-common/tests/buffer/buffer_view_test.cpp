/*
 * Lays strided layouts over byte buffers and checks what comes out: the array shape, the smallest
 * buffer that fits, read and write views, owned copies, and arrays handed to a buffer. A layout is
 * written as sizes, strides and an offset, the last two counted in elements, and the element type
 * turns them into bytes. A range that does not fit comes back as an error, while a layout whose
 * sizes and strides do not pair up stops the program. Several tests compare storage addresses,
 * because sharing or taking over storage gives the same values as copying it.
 */
#include "npu-ir-common/src/buffer/buffer_view.h"

#include <gtest/gtest.h>

#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

Buffer zeros(std::uint64_t n) {
  return Buffer::alloc(n).value();
}

// The array layout a view is built on: the given strides, or row-major ones
// when none are given, from the layout's offset.
TEST(BufferView, LayoutsBecomeArrayShapes) {
  struct Case {
    StridedLayout layout;
    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;
  };
  const std::vector<Case> cases = {
      {{{2, 3}, {}, 0}, {2, 3}, {3, 1}},
      {{{2, 3}, {8, 2}, 1}, {2, 3}, {8, 2}},
      {{{3}, {-2}, 4}, {3}, {-2}},
      {{{}, {}, 5}, {}, {}},
  };
  for (const Case& c : cases) {
    const npu_utils::nd::Layout l = c.layout.to_array_shape();
    EXPECT_EQ(std::vector<std::size_t>(l.shape().begin(), l.shape().end()), c.shape);
    EXPECT_EQ(std::vector<std::ptrdiff_t>(l.strides().begin(), l.strides().end()), c.strides);
    EXPECT_EQ(l.offset(), c.layout.offset);
  }
  // Two sizes with one stride cannot be paired axis by axis. The stop text carries both counts, 2
  // on the left for the sizes and 1 on the right for the strides.
  const StridedLayout unpaired{{2, 3}, {1}, 0};
  EXPECT_EQ(testing::stop_text([&] { (void)unpaired.to_array_shape(); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
}

TEST(BufferView, RangeChecksAgainstTheBytesInUse) {
  struct Case {
    const char* name;
    StridedLayout layout;
    std::size_t width;
    std::uint64_t fits_from;  // the smallest byte count that fits
  };
  // The limit is the highest element reached plus one, times the width. For "strided u8" that is 1
  // + 1 x 8 + 2 x 2 = 13, so 14 bytes. An empty layout still needs its offset inside the buffer: 5
  // x 2 = 10 bytes for the i16 row. With stride -2 the offset itself is the highest element, and
  // from offset 3 the walk 3, 1, -1 leaves the buffer. UINT64_MAX marks layouts that must be
  // refused at the lengths tried.
  const std::vector<Case> cases = {
      {"row-major f32", {{2, 3}, {}, 0}, 4, 24},
      {"strided u8", {{2, 3}, {8, 2}, 1}, 1, 14},
      {"size 0 with offset i16", {{2, 0}, {3, 1}, 5}, 2, 10},
      {"row-major with a size 0", {{0, 4}, {}, 3}, 1, 3},
      {"no axes", {{}, {}, 0}, 4, 4},
      {"negative stride", {{3}, {-2}, 4}, 1, 5},
      {"negative stride reaching below 0", {{3}, {-2}, 3}, 1, UINT64_MAX},
      {"negative offset", {{1}, {1}, -1}, 1, UINT64_MAX},
      {"overflowing extent", {{3, 4}, {INT64_MAX, 1}, 0}, 1, UINT64_MAX},
  };
  for (const auto& c : cases) {
    for (std::uint64_t len : {c.fits_from - 1, c.fits_from}) {
      // For the marker rows the expected value `len >= c.fits_from` would turn true at UINT64_MAX,
      // so that length is left out.
      if (c.fits_from == UINT64_MAX && len == c.fits_from) continue;
      EXPECT_EQ(layout_fits_bytes(c.layout, len, c.width), len >= c.fits_from)
          << c.name << " with " << len << " bytes";
    }
    if (c.fits_from == UINT64_MAX) {
      EXPECT_FALSE(layout_fits_bytes(c.layout, 1 << 20, c.width)) << c.name;
    }
  }
}

TEST(BufferView, ViewsReadTheElementsOfTheLayout) {
  std::vector<float> values{0, 1, 2, 3, 4, 5};
  Buffer b = Buffer::from_vec(values);
  auto v = view<float>(b, {{2, 3}, {}, 0});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->at({1, 2}), 5.0f);
  // Swapped strides read the same storage transposed: element [i, j] sits at i + 3j, which gives
  // 0, 3, 1, 4, 2, 5.
  auto t = view<float>(b, {{3, 2}, {1, 3}, 0});
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->to_vec(), (std::vector<float>{0, 3, 1, 4, 2, 5}));
  auto rev = view<float>(b, {{3}, {-2}, 5});
  EXPECT_EQ(rev->to_vec(), (std::vector<float>{5, 3, 1}));

  // Twenty bytes hold five floats, and the 2 x 3 layout needs 24 bytes.
  Buffer short_buffer = Buffer::from_vec(std::vector<std::uint8_t>(20));
  auto too_small = view<float>(short_buffer, {{2, 3}, {}, 0});
  ASSERT_FALSE(too_small.has_value());
  EXPECT_EQ(too_small.error().message(), "shape range exceeds the buffer");

  auto scalar = view<std::int32_t>(zeros(4), {{}, {}, 0});
  ASSERT_TRUE(scalar.has_value());
  EXPECT_EQ(scalar->len(), 1u);
  // A layout without axes still has one element, so an empty buffer is too short for it.
  EXPECT_FALSE(view<std::int32_t>(Buffer(), {{}, {}, 0}).has_value());
  EXPECT_TRUE(view<std::int16_t>(zeros(10), {{0}, {1}, 5}).has_value());
  EXPECT_FALSE(view<std::int16_t>(zeros(9), {{0}, {1}, 5}).has_value());
}

TEST(BufferView, WritableViewsCopyOnWrite) {
  Buffer a = Buffer::from_vec(std::vector<std::int32_t>{1, 2, 3, 4});
  Buffer clone = a;
  // Five elements do not fit in four. The refusal has to come before the storage is split from the
  // clone, or a failed request would cost a copy.
  auto bad = view_mut<std::int32_t>(a, {{5}, {}, 0});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(a.shares_storage_with(clone));

  // Offset 1 with stride 2 selects elements 1 and 3. Taking the view gives `a` its own storage, so
  // the fill does not reach the clone.
  auto w = view_mut<std::int32_t>(a, {{2}, {2}, 1});
  ASSERT_TRUE(w.has_value());
  w->fill(9);
  EXPECT_FALSE(a.shares_storage_with(clone));
  EXPECT_EQ(std::vector<std::int32_t>(a.as_typed_slice<std::int32_t>().begin(),
                                      a.as_typed_slice<std::int32_t>().end()),
            (std::vector<std::int32_t>{1, 9, 3, 9}));
  EXPECT_EQ(clone.as_typed_slice<std::int32_t>()[1], 2);
}

TEST(BufferView, OwnedCopiesAndPackedFourBitValues) {
  Buffer b = Buffer::from_vec(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6});
  // From offset 1, strides 3 and 1 reach elements 1, 2, 4 and 5, which hold 2, 3, 5 and 6.
  auto arr = to_array<std::int32_t>(b, {{2, 2}, {3, 1}, 1});
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(std::move(*arr).into_vec(), (std::vector<std::int32_t>{2, 3, 5, 6}));

  // The values include -8 and 7, the ends of the signed four-bit range, and negative ones must
  // come back with their sign.
  Buffer packed = Buffer::from_iter(std::vector<std::int8_t>{1, -1, 7, -8, 0, 3});
  auto six = to_int4_array(packed, {{6}, {}, 0});
  ASSERT_TRUE(six.has_value());
  std::vector<int> got;
  for (auto v : std::move(*six).into_vec()) got.push_back(v.to_i32());
  EXPECT_EQ(got, (std::vector<int>{1, -1, 7, -8, 0, 3}));
  auto seven = to_int4_array(packed, {{7}, {}, 0});
  ASSERT_FALSE(seven.has_value());
  EXPECT_EQ(seven.error().message(), "shape range exceeds the buffer");
}

TEST(BufferView, AdoptsOwnedArrays) {
  auto arr = npu_utils::nd::Array<std::int16_t>::from_vec({2, 3}, {1, 2, 3, 4, 5, 6}).value();
  // The address is taken before the move. Finding it again in the buffer shows that the storage
  // was taken over and not copied.
  const auto* p = arr.data();
  Buffer b = Buffer::from_array(std::move(arr));
  EXPECT_EQ(b.len(), 12u);
  EXPECT_EQ(reinterpret_cast<const std::int16_t*>(b.data()), p);
}

// Owned arrays of several layouts become the bytes of their elements in
// row-major order of their own indices; only storage out of that order is
// copied.
TEST(BufferView, OwnedArraysBecomeRowMajorBytes) {
  using npu_utils::nd::Array;
  using npu_utils::nd::Layout;
  using npu_utils::nd::Storage;
  struct Case {
    const char* name;
    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;
    std::vector<std::int16_t> storage;
    std::vector<std::int16_t> bytes_as;  // the buffer's elements
    bool adopted;                        // the storage itself became the buffer's
  };
  // In the swapped row, strides 1 and 3 read 1, 4, 2, 5, 3, 6, which differs from storage order
  // and forces a copy. An axis of length 1 has index 0 alone, so its stride of 7 is never applied
  // and the storage can be adopted.
  const std::vector<Case> cases = {
      {"row-major", {2, 3}, {3, 1}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, true},
      {"axes swapped", {3, 2}, {1, 3}, {1, 2, 3, 4, 5, 6}, {1, 4, 2, 5, 3, 6}, false},
      {"length-1 axis of any stride", {1, 3}, {7, 1}, {7, 8, 9}, {7, 8, 9}, true},
      {"no axes", {}, {}, {42}, {42}, true},
      {"an axis of length 0", {2, 0}, {0, 1}, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Storage<std::int16_t> storage(c.storage.begin(), c.storage.end());
    const auto* first = storage.data();
    auto array = Array<std::int16_t>::adopt_layout(Layout::strided(c.shape, c.strides, 0),
                                                   std::move(storage));
    Buffer b = Buffer::from_array(std::move(array));
    ASSERT_EQ(b.len(), c.bytes_as.size() * sizeof(std::int16_t));
    // Without elements there is nothing to read through the pointer, so the length check is
    // enough.
    if (c.bytes_as.empty()) continue;
    const auto* got = reinterpret_cast<const std::int16_t*>(b.data());
    EXPECT_EQ(std::vector<std::int16_t>(got, got + c.bytes_as.size()), c.bytes_as);
    EXPECT_EQ(got == first, c.adopted);
    Buffer clone = b;
    EXPECT_EQ(clone.data(), b.data());
  }
}

}  // namespace
}  // namespace npu_ir_common
