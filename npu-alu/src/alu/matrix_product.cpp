// The ordered matrix products. Large products run as tasks on the
// data-parallel pool, each computing whole output elements in their order,
// so the bytes do not depend on the thread count. f32: both operands packed into panels, a
// 6 x 16 register tile of accumulators walked over k in blocks of 256 (each
// block goes on from the sums the previous one stored, so every element
// still adds its products in order); products and sums are separate vector
// operations (no fused multiply-add). bf16: one f32 row of accumulators per
// output row, every product and sum rounded to bf16 in integer arithmetic.
#include "npu-alu/src/alu/matrix_product.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <type_traits>
#include <vector>

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

#if defined(__x86_64__) || defined(__i386__)
#define OSKAVEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSKAVEL_AVX2_CLONES
#endif

namespace npu_alu::alu {

namespace {

constexpr std::size_t kTileRows = 6;
constexpr std::size_t kTileCols = 16;
constexpr std::size_t kDepthBlock = 256;

// f32 tasks of 8 x 6 rows by 16 x 16 columns; bf16 tasks of 16 rows.
constexpr std::size_t kTaskRowBlocks = 8;
constexpr std::size_t kTaskPanels = 16;
constexpr std::size_t kTaskRowsBf16 = 16;
// Products of fewer multiplications run on the calling thread: handing out
// tasks would cost more than it saves.
constexpr std::size_t kParallelProducts = std::size_t{1} << 18;

using f32x8 = float __attribute__((vector_size(32)));

std::size_t blocks_of(std::size_t count, std::size_t block) {
  return (count + block - 1) / block;
}

bool in_parallel(ProductShape s) {
  return s.m * s.n * s.k >= kParallelProducts;
}

// task(0), ..., task(count - 1), on the pool when `parallel`.
template <typename Task>
void run_tasks(std::size_t count, bool parallel, Task&& task) {
  if (!parallel || count < 2) {
    for (std::size_t t = 0; t < count; ++t) task(t);
    return;
  }
  // The tasks cannot fail; an invariant stop is thrown again from here.
  (void)npu_utils::parallel_try_for_each(std::views::iota(std::size_t{0}, count),
                                         [&](std::size_t t) -> npu_utils::Result<void> {
                                           task(t);
                                           return {};
                                         });
}

// Without products every row is the initial values.
template <typename T>
void copy_initial_rows(std::span<const T> init, ProductShape s, T* out) {
  for (std::size_t i = 0; i < s.m; ++i) std::copy_n(init.data(), s.n, out + i * s.n);
}

// B as panels of kTileCols columns, each k-major (k x 16 floats), columns
// past n zero.
std::vector<float> pack_columns(MatrixOperand<float> b, ProductShape s) {
  const std::size_t panels = blocks_of(s.n, kTileCols);
  std::vector<float> packed(panels * s.k * kTileCols, 0.0f);
  run_tasks(panels, in_parallel(s), [&](std::size_t p) {
    float* dst = packed.data() + p * s.k * kTileCols;
    const std::size_t cols = std::min(kTileCols, s.n - p * kTileCols);
    for (std::size_t k = 0; k < s.k; ++k)
      for (std::size_t c = 0; c < cols; ++c) dst[k * kTileCols + c] = b.at(k, p * kTileCols + c);
  });
  return packed;
}

// A as blocks of kTileRows rows, each k-major (k x 6 floats), rows past m
// zero.
std::vector<float> pack_rows(MatrixOperand<float> a, ProductShape s) {
  const std::size_t blocks = blocks_of(s.m, kTileRows);
  std::vector<float> packed(blocks * s.k * kTileRows, 0.0f);
  run_tasks(blocks, in_parallel(s), [&](std::size_t q) {
    float* dst = packed.data() + q * s.k * kTileRows;
    const std::size_t rows = std::min(kTileRows, s.m - q * kTileRows);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t k = 0; k < s.k; ++k) dst[k * kTileRows + r] = a.at(q * kTileRows + r, k);
  });
  return packed;
}

// Adds `depth` products to the 6 x 16 tile `c` (row-major): for each k,
// every accumulator adds its rounded product.
[[gnu::always_inline]] inline void add_tile(const float* ap, const float* bp, std::size_t depth,
                                            float* c) {
  f32x8 acc[kTileRows][2];
  for (std::size_t r = 0; r < kTileRows; ++r) {
    std::memcpy(&acc[r][0], c + r * kTileCols, sizeof(f32x8));
    std::memcpy(&acc[r][1], c + r * kTileCols + 8, sizeof(f32x8));
  }
  for (std::size_t k = 0; k < depth; ++k) {
    f32x8 b0, b1;
    std::memcpy(&b0, bp + k * kTileCols, sizeof(f32x8));
    std::memcpy(&b1, bp + k * kTileCols + 8, sizeof(f32x8));
    for (std::size_t r = 0; r < kTileRows; ++r) {
      const float x = ap[k * kTileRows + r];
      const f32x8 av = {x, x, x, x, x, x, x, x};
      const f32x8 p0 = av * b0;
      const f32x8 p1 = av * b1;
      acc[r][0] = acc[r][0] + p0;
      acc[r][1] = acc[r][1] + p1;
    }
  }
  for (std::size_t r = 0; r < kTileRows; ++r) {
    std::memcpy(c + r * kTileCols, &acc[r][0], sizeof(f32x8));
    std::memcpy(c + r * kTileCols + 8, &acc[r][1], sizeof(f32x8));
  }
}

// The tiles of row blocks [q0, q1) and column panels [p0, p1).
OSKAVEL_AVX2_CLONES void product_tiles_f32(const float* ap, const float* bp, const float* init,
                                           ProductShape s, float* out, std::size_t q0,
                                           std::size_t q1, std::size_t p0, std::size_t p1) {
  float tile[kTileRows * kTileCols];
  for (std::size_t k0 = 0; k0 < s.k; k0 += kDepthBlock) {
    const std::size_t depth = std::min(kDepthBlock, s.k - k0);
    for (std::size_t p = p0; p < p1; ++p) {
      const std::size_t col = p * kTileCols;
      const std::size_t cols = std::min(kTileCols, s.n - col);
      const float* panel = bp + p * s.k * kTileCols + k0 * kTileCols;
      for (std::size_t q = q0; q < q1; ++q) {
        const std::size_t row = q * kTileRows;
        const std::size_t rows = std::min(kTileRows, s.m - row);
        std::fill(std::begin(tile), std::end(tile), 0.0f);
        for (std::size_t r = 0; r < rows; ++r) {
          const float* from = k0 == 0 ? init + col : out + (row + r) * s.n + col;
          std::memcpy(tile + r * kTileCols, from, cols * sizeof(float));
        }
        add_tile(ap + q * s.k * kTileRows + k0 * kTileRows, panel, depth, tile);
        for (std::size_t r = 0; r < rows; ++r)
          std::memcpy(out + (row + r) * s.n + col, tile + r * kTileCols, cols * sizeof(float));
      }
    }
  }
}

void product_f32(MatrixOperand<float> a, MatrixOperand<float> b, std::span<const float> init,
                 ProductShape s, float* out) {
  if (s.m == 0 || s.n == 0) return;
  if (s.k == 0) return copy_initial_rows(init, s, out);
  const std::vector<float> bp = pack_columns(b, s);
  const std::vector<float> ap = pack_rows(a, s);
  const std::size_t row_blocks = blocks_of(s.m, kTileRows), panels = blocks_of(s.n, kTileCols);
  const std::size_t col_tasks = blocks_of(panels, kTaskPanels);
  run_tasks(blocks_of(row_blocks, kTaskRowBlocks) * col_tasks, in_parallel(s), [&](std::size_t t) {
    const std::size_t q0 = t / col_tasks * kTaskRowBlocks, p0 = t % col_tasks * kTaskPanels;
    product_tiles_f32(ap.data(), bp.data(), init.data(), s, out, q0,
                      std::min(row_blocks, q0 + kTaskRowBlocks), p0,
                      std::min(panels, p0 + kTaskPanels));
  });
}

// Nearest bf16 value, ties to even, as an f32 pattern (bf16::from_f32's
// rule: a NaN keeps its upper half with the quiet bit set).
[[gnu::always_inline]] inline float round_bf16(float x) {
  const auto u = std::bit_cast<std::uint32_t>(x);
  const bool nan = (u & 0x7FFF'FFFFu) > 0x7F80'0000u;
  const std::uint32_t rounded = (u + 0x7FFFu + ((u >> 16) & 1u)) & 0xFFFF'0000u;
  return std::bit_cast<float>(nan ? (u | 0x0040'0000u) & 0xFFFF'0000u : rounded);
}

OSKAVEL_AVX2_CLONES void add_row_bf16(float a, const float* __restrict b, float* __restrict acc,
                                      std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) acc[j] = round_bf16(acc[j] + round_bf16(a * b[j]));
}

void product_bf16(MatrixOperand<npu_utils::bf16> a, MatrixOperand<npu_utils::bf16> b,
                  std::span<const npu_utils::bf16> init, ProductShape s, npu_utils::bf16* out) {
  if (s.m == 0 || s.n == 0) return;
  if (s.k == 0) return copy_initial_rows(init, s, out);
  std::vector<float> wide_b(s.k * s.n);
  for (std::size_t k = 0; k < s.k; ++k)
    for (std::size_t j = 0; j < s.n; ++j) wide_b[k * s.n + j] = b.at(k, j).to_f32();
  run_tasks(blocks_of(s.m, kTaskRowsBf16), in_parallel(s), [&](std::size_t t) {
    std::vector<float> acc(s.n);
    for (std::size_t i = t * kTaskRowsBf16; i < std::min(s.m, (t + 1) * kTaskRowsBf16); ++i) {
      for (std::size_t j = 0; j < s.n; ++j) acc[j] = init[j].to_f32();
      for (std::size_t k = 0; k < s.k; ++k)
        add_row_bf16(a.at(i, k).to_f32(), wide_b.data() + k * s.n, acc.data(), s.n);
      for (std::size_t j = 0; j < s.n; ++j)
        out[i * s.n + j] = npu_utils::bf16::from_bits(
            static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(acc[j]) >> 16));
    }
  });
}

}  // namespace

template <typename T>
void ordered_matrix_product(MatrixOperand<T> a, MatrixOperand<T> b, std::span<const T> init,
                            ProductShape shape, T* out) {
  if constexpr (std::is_same_v<T, float>)
    product_f32(a, b, init, shape, out);
  else
    product_bf16(a, b, init, shape, out);
}

template <typename T>
void ordered_matrix_products(MatrixOperand<T> a, std::span<const std::ptrdiff_t> a_offsets,
                             MatrixOperand<T> b, std::span<const std::ptrdiff_t> b_offsets,
                             std::span<const T> init, ProductShape shape, T* out) {
  const std::size_t count = std::min(a_offsets.size(), b_offsets.size());
  // Products side by side; a large one splits into tasks of its own too.
  run_tasks(count, count * shape.m * shape.n * shape.k >= kParallelProducts, [&](std::size_t p) {
    MatrixOperand<T> ap = a, bp = b;
    ap.data += a_offsets[p];
    bp.data += b_offsets[p];
    ordered_matrix_product<T>(ap, bp, init, shape, out + p * shape.m * shape.n);
  });
}

template void ordered_matrix_product<float>(MatrixOperand<float>, MatrixOperand<float>,
                                            std::span<const float>, ProductShape, float*);
template void ordered_matrix_product<npu_utils::bf16>(MatrixOperand<npu_utils::bf16>,
                                                      MatrixOperand<npu_utils::bf16>,
                                                      std::span<const npu_utils::bf16>,
                                                      ProductShape, npu_utils::bf16*);
template void ordered_matrix_products<float>(MatrixOperand<float>, std::span<const std::ptrdiff_t>,
                                             MatrixOperand<float>, std::span<const std::ptrdiff_t>,
                                             std::span<const float>, ProductShape, float*);
template void ordered_matrix_products<npu_utils::bf16>(MatrixOperand<npu_utils::bf16>,
                                                       std::span<const std::ptrdiff_t>,
                                                       MatrixOperand<npu_utils::bf16>,
                                                       std::span<const std::ptrdiff_t>,
                                                       std::span<const npu_utils::bf16>,
                                                       ProductShape, npu_utils::bf16*);

}  // namespace npu_alu::alu
