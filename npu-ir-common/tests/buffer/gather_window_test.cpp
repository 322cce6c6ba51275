/*
 * Copies a run of consecutive columns from one row of a 3 x 4 source into a destination view and
 * checks the values that arrive. The row comes from the call, and the first column is the
 * environment's column base plus the call's last argument. An element whose final offset falls
 * outside the buffer is skipped and leaves its destination slot as it was, but a row or column
 * range outside the layout stops, as does a destination of another length.
 */
#include "npu-ir-common/src/buffer/gather_window.h"

#include <gtest/gtest.h>

#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using testing::stop_text;

AxisTagSizeStride axis(std::uint64_t size, std::int64_t stride) {
  return {AxisTag::none(), size, stride};
}

// A 3 x 4 source of the values 0..11, rows along axis 0.
GatherWindow env(std::int64_t column_base, std::uint64_t window) {
  std::vector<std::int32_t> values(12);
  for (int i = 0; i < 12; ++i) values[static_cast<std::size_t>(i)] = i;
  return {StridedShape({axis(3, 4), axis(4, 1)}), 0, column_base, window,
          Buffer::from_vec(std::move(values))};
}

TEST(GatherWindow, CopiesTheWindowOfEachItem) {
  auto dst = npu_utils::nd::Array<std::int32_t>::full(std::vector<std::size_t>{2}, -1);
  // Row 2 starts at element 8 and column 1 follows, so the window holds 9 and 10. The next call
  // adds 1 to the column base and reads columns 2 and 3 of row 0.
  gather_window<std::int32_t>(env(1, 2), 2, 0, dst.view_mut());
  EXPECT_EQ(dst.view().to_vec(), (std::vector<std::int32_t>{9, 10}));
  gather_window<std::int32_t>(env(1, 2), 0, 1, dst.view_mut());
  EXPECT_EQ(dst.view().to_vec(), (std::vector<std::int32_t>{2, 3}));
}

TEST(GatherWindow, SkipsOffsetsOutsideTheBuffer) {
  // A base offset of -1 puts the first element before the buffer.
  GatherWindow e = env(0, 3);
  e.source_layout.set_offset(-1);
  auto dst = npu_utils::nd::Array<std::int32_t>::full(std::vector<std::size_t>{3}, 77);
  gather_window<std::int32_t>(e, 0, 0, dst.view_mut());
  EXPECT_EQ(dst.view().to_vec(), (std::vector<std::int32_t>{77, 0, 1}));
  // The last row shifted past the end: offset 12 equals the element count.
  GatherWindow late = env(0, 2);
  // Row 2 now starts at 3 + 8 = 11. The second element would be 12, so slot 1 keeps the 0 left by
  // the call above.
  late.source_layout.set_offset(3);
  gather_window<std::int32_t>(late, 2, 0, dst.view_mut().slice({{0, 2}}));
  EXPECT_EQ(dst.view().to_vec(), (std::vector<std::int32_t>{11, 0, 1}));
}

TEST(GatherWindow, StopsOnWindowsOutsideTheLayoutAndOnCountMismatch) {
  auto dst = npu_utils::nd::Array<std::int32_t>::zeros({2});
  EXPECT_EQ(stop_text([&] { gather_window<std::int32_t>(env(0, 2), 3, 0, dst.view_mut()); }),
            "assertion failed: begin < self.size()");
  // Columns 3 to 5 run past the row's four.
  EXPECT_EQ(stop_text([&] { gather_window<std::int32_t>(env(3, 2), 0, 0, dst.view_mut()); }),
            "assertion failed: end != 0 && end <= self.size()");
  auto wide = npu_utils::nd::Array<std::int32_t>::zeros({3});
  EXPECT_EQ(stop_text([&] { gather_window<std::int32_t>(env(0, 2), 0, 0, wide.view_mut()); }),
            "itertools: .zip_eq() reached end of one iterator before the other");
}

}  // namespace
}  // namespace npu_ir_common
