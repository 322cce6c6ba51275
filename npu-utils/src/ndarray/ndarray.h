// The strided n-dimensional array core in one include: layouts, views,
// owned arrays, width-generic data movement and element-wise helpers.
//
//   std::vector<float> data(24);
//   View<float> v = TRY(View<float>::from_shape(data, shape));   // checked
//   auto t = v.permuted_axes({2, 0, 1}).slice_axis(0, SliceRange::range(0, 4, -1));
//   Array<float> copy = t.to_owned();                              // row-major
//   TRY(copy.view_mut().assign(other_view));                       // broadcasts
//
// Shape operations live on Layout (untyped); elements move through
// copy_elements / fill_elements, once per element width. Padding, masking,
// strided slicing and reductions build new row-major arrays on top.
#pragma once

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/border.h"
#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/ndarray/cow_array.h"
#include "npu-utils/src/ndarray/join.h"
#include "npu-utils/src/ndarray/layout.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/ndarray/mask.h"
#include "npu-utils/src/ndarray/pad.h"
#include "npu-utils/src/ndarray/reduce.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/ndarray/slice_range.h"
#include "npu-utils/src/ndarray/strided_slice.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/ndarray/window_copy.h"
