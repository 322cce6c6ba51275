// Matrix products whose every output element is one accumulator: it starts
// at its column's initial value and adds the products of k = 0, 1, 2, ...
// in that order, each product and each sum rounded to the element type
// (bf16: computed in f32, rounded to nearest even). This is the arithmetic
// of the reference convolutions over a 1 x 1 window and of the batched
// matrix product; the order is part of the result, the blocking is not.
#pragma once

#include <cstddef>
#include <span>

namespace npu_alu::alu {

// A matrix of `rows` x `cols` read through element strides (a transposed
// or a broadcast operand needs no copy).
template <typename T>
struct MatrixOperand {
  const T* data = nullptr;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 1;

  const T& at(std::size_t r, std::size_t c) const {
    return data[static_cast<std::ptrdiff_t>(r) * row_stride +
                static_cast<std::ptrdiff_t>(c) * col_stride];
  }
};

// The shape of one product: a is m x k, b is k x n, out is m x n.
struct ProductShape {
  std::size_t m = 0;
  std::size_t k = 0;
  std::size_t n = 0;
};

// out[i][j] = init[j] + a[i][0] * b[0][j] + a[i][1] * b[1][j] + ..., left
// to right, into `out` row-major (m x n, dense). `init` holds n values; T
// is float or bf16. A large product runs as tasks on the data-parallel pool,
// each element computed whole by one task: the bytes do not depend on the
// thread count. `b_panels` (f32 only, else null): b as pack_product_b
// packed it, read instead of b's own elements (the same bytes).
template <typename T>
void ordered_matrix_product(MatrixOperand<T> a, MatrixOperand<T> b, std::span<const T> init,
                            ProductShape shape, T* out, const float* b_panels = nullptr);

// The floats of b's packed panels for a product of `shape` (its k and n).
std::size_t product_b_size(ProductShape shape);
// b as an f32 product of `shape` reads it from packed panels (products of
// 32 rows or more pack it for the call), into `panels` (product_b_size
// floats): for a constant b packed once and read from there on any rows.
void pack_product_b(MatrixOperand<float> b, ProductShape shape, float* panels);

// An a whose rows are a convolution's windows, read where they lie: row i
// starts at rows[i], and its k elements are runs.size() runs of
// run_length adjacent elements, run s at rows[i] + runs[s] (so k is
// runs.size() x run_length). Windows need no gathering into rows.
template <typename T>
struct WindowOperand {
  std::span<const T* const> rows;
  std::span<const std::ptrdiff_t> runs;
  std::size_t run_length = 0;
};

// A convolution's filter as the b of its windows' product, read in any
// layout: column j's element k = t x channels + c (tap t, channel c) at
// data[j * col_stride + taps[t] + c * channel_stride].
struct FilterOperand {
  const float* data = nullptr;
  std::ptrdiff_t col_stride = 0;
  std::span<const std::ptrdiff_t> taps;
  std::size_t channels = 0;
  std::ptrdiff_t channel_stride = 1;
  // The filter as pack_window_filter packed it, or null: packed for the
  // call.
  const float* panels = nullptr;
};

// The floats of b's packed panels for a product of `shape`.
std::size_t window_filter_size(ProductShape shape);
// b as ordered_window_product reads it, into `panels` (window_filter_size
// floats): for a filter packed once and kept.
void pack_window_filter(FilterOperand b, ProductShape shape, float* panels);

// Where a product's element (i, j) goes: rows[i] + j * col_stride, so a
// convolution's result lands in its output's layout (channel-first too)
// without a transposing copy. Row-major m x n is rows i * n, stride 1.
struct StridedRows {
  std::span<float* const> rows;
  std::ptrdiff_t col_stride = 1;
};

// ordered_matrix_product with a read through its windows: the same sums in
// the same order, so the same bytes as the product of the gathered rows.
// shape.m is rows.size() (and out.rows.size()), shape.k runs.size() x
// run_length and taps.size() x channels. Only the m x n elements of `out`
// are written. f32 only.
void ordered_window_product(WindowOperand<float> a, FilterOperand b, std::span<const float> init,
                            ProductShape shape, StridedRows out);

// The same for one product per pair of offsets: product p reads a and b
// from `a_offsets[p]` and `b_offsets[p]` elements past their data (a
// broadcast operand repeats an offset) and writes the p-th m x n block of
// `out`. The products run side by side on the data-parallel pool.
// `b_panels` (f32 only): the one b every offset of `b_offsets` reads (all
// equal), as pack_product_b packed it; else null.
template <typename T>
void ordered_matrix_products(MatrixOperand<T> a, std::span<const std::ptrdiff_t> a_offsets,
                             MatrixOperand<T> b, std::span<const std::ptrdiff_t> b_offsets,
                             std::span<const T> init, ProductShape shape, T* out,
                             const float* b_panels = nullptr);

}  // namespace npu_alu::alu
