// Running an einsum plan: operands brought into the product's order, the
// batched product in register tiles, the result put in the output's order.
#include "npu-utils/src/ndarray/einsum.h"

#include <algorithm>
#include <concepts>
#include <optional>
#include <ranges>
#include <type_traits>

#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/ndarray/reduce.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

// The 32-byte vectors below live in registers of inlined code only; the
// note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace npu_utils::nd {

namespace einsum_detail {

// Integers are multiplied and added unsigned: they wrap instead of
// overflowing.
template <typename T>
struct ArithOf {
  using type = T;
};
template <std::integral T>
struct ArithOf<T> {
  using type = std::make_unsigned_t<T>;
};
template <typename T>
using Arith = typename ArithOf<T>::type;

template <typename T>
T add(T a, T b) {
  return static_cast<T>(static_cast<Arith<T>>(a) + static_cast<Arith<T>>(b));
}

// A register tile of kTileRows rows and kTileColumns columns of the result
// (two AVX2 registers per row); the depth is walked in blocks so that the
// operands' parts a tile reads stay in cache.
constexpr std::size_t kTileRows = 6;
template <typename T>
constexpr std::size_t kTileColumns = 64 / sizeof(T);
constexpr std::size_t kDepthBlock = 256;

// Two registers' worth of a row (32 bytes each, one AVX2 register; two
// SSE registers in the baseline build).
template <typename U>
struct Lanes {
  using V [[gnu::vector_size(32)]] = U;
  static constexpr std::size_t kCount = 32 / sizeof(U);
  template <typename T>
  [[gnu::always_inline]] static V load(const T* p) {
    V v;
    for (std::size_t i = 0; i < kCount; ++i) v[i] = static_cast<U>(p[i]);
    return v;
  }
  template <typename T>
  [[gnu::always_inline]] static void store(T* p, const V& v) {
    for (std::size_t i = 0; i < kCount; ++i) p[i] = static_cast<T>(v[i]);
  }
};

// c[r][j] (+)= sum over p < depth of a[r][p] * b[p][j], in increasing p,
// for R rows of kTileColumns elements held in registers. `first` starts
// from zero instead of c.
template <typename T, std::size_t R>
[[gnu::always_inline]] inline void full_tile(const T* a, std::size_t lda, const T* b,
                                             std::size_t ldb, T* c, std::size_t ldc,
                                             std::size_t depth, bool first) {
  using U = Arith<T>;
  using L = Lanes<U>;
  using V = typename L::V;
  constexpr std::size_t n = L::kCount;
  static_assert(2 * n == kTileColumns<T>);
  V acc[R][2];
  for (std::size_t r = 0; r < R; ++r) {
    acc[r][0] = first ? V{} : L::load(c + r * ldc);
    acc[r][1] = first ? V{} : L::load(c + r * ldc + n);
  }
  for (std::size_t p = 0; p < depth; ++p) {
    const V b0 = L::load(b + p * ldb);
    const V b1 = L::load(b + p * ldb + n);
    for (std::size_t r = 0; r < R; ++r) {
      const V x = V{} + static_cast<U>(a[r * lda + p]);
      acc[r][0] = acc[r][0] + x * b0;
      acc[r][1] = acc[r][1] + x * b1;
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    L::store(c + r * ldc, acc[r][0]);
    L::store(c + r * ldc + n, acc[r][1]);
  }
}

// The same sums for a tile cut short at the edge of the result: the same
// operations per element in the same order, so the same bits.
template <typename T>
[[gnu::always_inline]] inline void edge_tile(const T* a, std::size_t lda, const T* b,
                                             std::size_t ldb, T* c, std::size_t ldc,
                                             std::size_t depth, bool first, std::size_t rows,
                                             std::size_t columns) {
  using U = Arith<T>;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < columns; ++j) {
      U acc = first ? U{} : static_cast<U>(c[r * ldc + j]);
      for (std::size_t p = 0; p < depth; ++p)
        acc = acc + static_cast<U>(a[r * lda + p]) * static_cast<U>(b[p * ldb + j]);
      c[r * ldc + j] = static_cast<T>(acc);
    }
  }
}

// C = A B for A of rows x depth, B of depth x columns and C of rows x
// columns, all row-major; B's and C's rows are `ld` elements apart (the
// columns may be a band of wider matrices).
template <typename T>
[[gnu::always_inline]] inline void multiply(const T* a, const T* b, T* c, std::size_t rows,
                                            std::size_t columns, std::size_t depth,
                                            std::size_t ld) {
  constexpr std::size_t C = kTileColumns<T>;
  if (depth == 0) {
    for (std::size_t i = 0; i < rows; ++i) std::fill(c + i * ld, c + i * ld + columns, T{});
    return;
  }
  for (std::size_t k0 = 0; k0 < depth; k0 += kDepthBlock) {
    const std::size_t kd = std::min(kDepthBlock, depth - k0);
    const bool first = k0 == 0;
    const T* bk = b + k0 * ld;
    // A strip of the right operand's columns stays in cache while the
    // panels of rows pass over it.
    std::size_t j0 = 0;
    for (; j0 + C <= columns; j0 += C) {
      for (std::size_t i0 = 0; i0 < rows; i0 += kTileRows) {
        const T* at = a + i0 * depth + k0;
        const T* bj = bk + j0;
        T* cj = c + i0 * ld + j0;
        switch (std::min(kTileRows, rows - i0)) {
          case 6:
            full_tile<T, 6>(at, depth, bj, ld, cj, ld, kd, first);
            break;
          case 5:
            full_tile<T, 5>(at, depth, bj, ld, cj, ld, kd, first);
            break;
          case 4:
            full_tile<T, 4>(at, depth, bj, ld, cj, ld, kd, first);
            break;
          case 3:
            full_tile<T, 3>(at, depth, bj, ld, cj, ld, kd, first);
            break;
          case 2:
            full_tile<T, 2>(at, depth, bj, ld, cj, ld, kd, first);
            break;
          default:
            full_tile<T, 1>(at, depth, bj, ld, cj, ld, kd, first);
            break;
        }
      }
    }
    if (j0 < columns) {
      for (std::size_t i0 = 0; i0 < rows; i0 += kTileRows)
        edge_tile(a + i0 * depth + k0, depth, bk + j0, ld, c + i0 * ld + j0, ld, kd, first,
                  std::min(kTileRows, rows - i0), columns - j0);
    }
  }
}

// One function per element type, compiled for AVX2 and for the baseline;
// both do the same operations per element, so they give the same bits.
#define NPU_EINSUM_MULTIPLY(T, name)                                                          \
  __attribute__((target_clones("avx2", "default"))) void name(                                \
      const T* a, const T* b, T* c, std::size_t rows, std::size_t columns, std::size_t depth, \
      std::size_t ld) {                                                                       \
    multiply<T>(a, b, c, rows, columns, depth, ld);                                           \
  }
NPU_EINSUM_MULTIPLY(float, multiply_f32)
NPU_EINSUM_MULTIPLY(double, multiply_f64)
NPU_EINSUM_MULTIPLY(std::int32_t, multiply_i32)
NPU_EINSUM_MULTIPLY(std::int64_t, multiply_i64)
#undef NPU_EINSUM_MULTIPLY

void multiply_matrices(const float* a, const float* b, float* c, std::size_t m, std::size_t n,
                       std::size_t k, std::size_t ld) {
  multiply_f32(a, b, c, m, n, k, ld);
}
void multiply_matrices(const double* a, const double* b, double* c, std::size_t m, std::size_t n,
                       std::size_t k, std::size_t ld) {
  multiply_f64(a, b, c, m, n, k, ld);
}
void multiply_matrices(const std::int32_t* a, const std::int32_t* b, std::int32_t* c, std::size_t m,
                       std::size_t n, std::size_t k, std::size_t ld) {
  multiply_i32(a, b, c, m, n, k, ld);
}
void multiply_matrices(const std::int64_t* a, const std::int64_t* b, std::int64_t* c, std::size_t m,
                       std::size_t n, std::size_t k, std::size_t ld) {
  multiply_i64(a, b, c, m, n, k, ld);
}

// A view of the elements of `v` in another layout that reaches only
// elements `v` reaches.
template <typename T>
View<T> relayout(const View<T>& v, Layout layout) {
  const auto reach = v.layout().reach();
  const std::size_t extent = reach ? static_cast<std::size_t>(reach->second) + 1 : 0;
  auto out = View<T>::from_layout(std::span<const T>(v.storage_base(), extent), std::move(layout));
  if (!out) invariant_failed("an einsum operand layout leaves its array");
  return *out;
}

// An operand in its packed order, dense and row-major: the caller's
// elements where they already lie so, else a copy.
template <typename T>
struct Packed {
  const T* data = nullptr;
  std::optional<Array<T>> summed;
  Storage<T> copy;
};

template <typename T>
Packed<T> pack(const View<T>& operand, const EinsumOperandPlan& p) {
  // One axis per distinct letter; a repeated letter's strides add up to
  // the diagonal's.
  std::size_t distinct = 0;
  for (std::size_t d : p.distinct_of_axis) distinct = std::max(distinct, d + 1);
  Shape shape(distinct, 0);
  Strides strides(distinct, 0);
  for (std::size_t axis = 0; axis < operand.ndim(); ++axis) {
    const std::size_t d = p.distinct_of_axis[axis];
    shape[d] = operand.shape()[axis];
    strides[d] += operand.strides()[axis];
  }
  View<T> kept = relayout(operand, Layout::strided(shape, strides, operand.offset()));

  Packed<T> out;
  if (!p.summed.empty()) {
    out.summed = fold_axes(kept, p.summed.span(), T{}, add<T>);
    kept = out.summed->view();
  }

  Strides packed_strides;
  for (std::size_t k = 0; k < p.packed_from.size(); ++k) {
    const std::size_t from = p.packed_from[k];
    // A letter of size 1 stretched to the other operand's size.
    packed_strides.push_back(kept.shape()[from] == p.packed_shape[k] ? kept.strides()[from] : 0);
  }
  const View<T> packed =
      relayout(kept, Layout::strided(p.packed_shape, packed_strides, kept.offset()));
  if (packed.is_standard_layout()) {
    out.data = packed.storage_base() + packed.offset();
    return out;
  }
  out.copy = Storage<T>(packed.len());
  copy_elements(sizeof(T), reinterpret_cast<std::byte*>(out.copy.data()),
                Layout::row_major(p.packed_shape),
                reinterpret_cast<const std::byte*>(packed.storage_base()), packed.layout());
  out.data = out.copy.data();
  return out;
}

// The product runs as one task per block of one batch: a panel of rows by a
// band of columns. Every element is still one sum over the whole depth in
// increasing order, so the split (and the thread count it follows) never
// changes a bit.
struct ProductSplit {
  std::size_t panel_rows = 0;
  std::size_t panels = 0;
  std::size_t band_columns = 0;
  std::size_t bands = 0;
  bool parallel = false;
};

// Products below this many multiply-adds run on the calling thread alone.
constexpr std::size_t kParallelWork = std::size_t{1} << 18;

std::size_t ceil_div(std::size_t a, std::size_t b) {
  return (a + b - 1) / b;
}

template <typename T>
ProductSplit split_product(const EinsumPlan& plan) {
  const std::size_t m = plan.rows, n = plan.columns;
  if (m == 0 || n == 0) return {};
  const auto threads = static_cast<std::size_t>(std::max(1, parallel_threads()));
  std::size_t work = plan.batch * m;
  const bool parallel = threads > 1 && !__builtin_mul_overflow(work, n, &work) &&
                        (__builtin_mul_overflow(work, plan.depth, &work) || work >= kParallelWork);
  if (!parallel) return {m, 1, n, 1, false};
  // About four blocks per thread, each a whole number of register tiles:
  // panels of rows first, bands of columns where the rows run short.
  const std::size_t wanted = ceil_div(4 * threads, plan.batch);
  const std::size_t rows =
      std::max(kTileRows, ceil_div(ceil_div(m, wanted), kTileRows) * kTileRows);
  const std::size_t panels = ceil_div(m, rows);
  const std::size_t per_panel = ceil_div(wanted, panels);
  const std::size_t tile = kTileColumns<T>;
  const std::size_t columns = std::max(tile, ceil_div(ceil_div(n, per_panel), tile) * tile);
  return {rows, panels, columns, ceil_div(n, columns), true};
}

}  // namespace einsum_detail

template <typename T>
Array<T> run_einsum(const EinsumPlan& plan, const View<T>& lhs, const View<T>& rhs) {
  using namespace einsum_detail;
  const Packed<T> a = pack(lhs, plan.lhs);
  const Packed<T> b = pack(rhs, plan.rhs);
  const std::size_t m = plan.rows, n = plan.columns, k = plan.depth;
  Storage<T> c(plan.batch * m * n);
  const ProductSplit split = split_product<T>(plan);
  const std::size_t blocks = split.panels * split.bands;
  const auto block = [&](std::size_t task) -> Result<void> {
    const std::size_t batch = task / blocks;
    const std::size_t panel = task % blocks / split.bands, band = task % split.bands;
    const std::size_t row = panel * split.panel_rows, column = band * split.band_columns;
    const std::size_t rows = std::min(split.panel_rows, m - row);
    const std::size_t columns = std::min(split.band_columns, n - column);
    multiply_matrices(a.data + (batch * m + row) * k, b.data + batch * k * n + column,
                      c.data() + (batch * m + row) * n + column, rows, columns, k, n);
    return {};
  };
  const auto tasks = std::views::iota(std::size_t{0}, plan.batch * blocks);
  if (split.parallel) {
    if (auto done = parallel_try_for_each(tasks, block); !done)
      invariant_failed(done.error().to_string());
  } else {
    for (std::size_t task : tasks) (void)block(task);
  }

  const auto& from = plan.output_from;
  bool in_order = true;
  for (std::size_t i = 0; i < from.size(); ++i) in_order = in_order && from[i] == i;
  Array<T> product = Array<T>::adopt(plan.product_shape.span(), std::move(c));
  if (in_order) return product;
  return product.view().permuted_axes(from.span()).to_owned();
}

template <typename T>
Result<Array<T>> einsum(std::string_view subscripts, const View<T>& lhs, const View<T>& rhs) {
  const EinsumPlan plan = TRY(plan_einsum(subscripts, lhs.shape(), rhs.shape()));
  return run_einsum(plan, lhs, rhs);
}

#define NPU_EINSUM_INSTANTIATE(T)                                                        \
  template Result<Array<T>> einsum<T>(std::string_view, const View<T>&, const View<T>&); \
  template Array<T> run_einsum<T>(const EinsumPlan&, const View<T>&, const View<T>&);
NPU_EINSUM_INSTANTIATE(float)
NPU_EINSUM_INSTANTIATE(double)
NPU_EINSUM_INSTANTIATE(std::int32_t)
NPU_EINSUM_INSTANTIATE(std::int64_t)
#undef NPU_EINSUM_INSTANTIATE

}  // namespace npu_utils::nd
