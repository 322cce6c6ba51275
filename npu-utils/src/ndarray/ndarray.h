// The strided n-dimensional array core in one include: layouts, views,
// owned arrays, width-generic data movement and element-wise helpers.
#pragma once

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/ndarray/join.h"
#include "npu-utils/src/ndarray/layout.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/ndarray/slice_range.h"
#include "npu-utils/src/ndarray/view.h"
