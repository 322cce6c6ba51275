// The ordered matrix products. Large products run as tasks on the
// data-parallel pool, each computing whole output elements in their order,
// so the bytes do not depend on the thread count. f32: register tiles of up
// to 6 rows by 16 columns walked over k in blocks of 256 (each block goes
// on from the sums the previous one stored, so every element still adds its
// products in order); a's rows and, for products of few rows, b's rows are
// read in place, else b is packed into panels; products and sums are
// separate vector operations (no fused multiply-add). bf16: one f32 row of
// accumulators per output row, every product and sum rounded to bf16 in
// integer arithmetic.
#include "npu-alu/src/alu/matrix_product.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-alu/src/alu/float_tasks.h"
#include "npu-alu/src/alu/kept_floats.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu::alu {

namespace {

constexpr std::size_t kTileRows = 6;
constexpr std::size_t kTileCols = 16;
constexpr std::size_t kDepthBlock = 256;
// From this many rows on, b is packed into panels even when its rows could
// be read in place: the panels' adjacent rows stay in the first-level
// cache, where rows of a wide b collide in it.
constexpr std::size_t kPackedRows = 32;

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

// Without products every row is the initial values.
template <typename T>
void copy_initial_rows(std::span<const T> init, ProductShape s, T* out) {
  for (std::size_t i = 0; i < s.m; ++i) std::copy_n(init.data(), s.n, out + i * s.n);
}

// The f32 operands as the tiles read them: a's rows and b's rows in place
// (row-major data is not copied), or b as packed panels.
struct F32Operands {
  const float* a = nullptr;
  std::ptrdiff_t lda = 0;
  // b(k, j) at b[k * ldb + j * b_col] when `panels` is null.
  const float* b = nullptr;
  std::ptrdiff_t ldb = 0;
  std::ptrdiff_t b_col = 1;
  // Else b as packed panels (panel_layout).
  const float* panels = nullptr;
  const float* init = nullptr;
  float* out = nullptr;
  ProductShape s;
};

// Packed panels: b's columns in panels of kTileCols, each k-major (row k
// of the panel at j * k + k * kTileCols for the panel of column j), and the
// last one, when narrower, k-major at its own width: the panels take exactly
// b's k x n floats, so a weight is packed in its own storage whatever n is.
std::size_t panel_width(std::size_t n, std::size_t col) {
  return std::min(kTileCols, n - col);
}

// Rows k0 .. k0 + depth of the panel of column `col` as kTileCols-wide rows:
// in place for a whole panel, else copied into `tail` with zero columns
// after the panel's own.
const float* panel_rows(const float* panels, ProductShape s, std::size_t col, std::size_t k0,
                        std::size_t depth, float* tail) {
  const std::size_t width = panel_width(s.n, col);
  const float* panel = panels + col * s.k;
  if (width == kTileCols) return panel + k0 * kTileCols;
  for (std::size_t k = 0; k < depth; ++k) {
    float* row = tail + k * kTileCols;
    std::memcpy(row, panel + (k0 + k) * width, width * sizeof(float));
    std::fill(row + width, row + kTileCols, 0.0f);
  }
  return tail;
}

void pack_columns(MatrixOperand<float> b, ProductShape s, float* packed) {
  const std::size_t panels = blocks_of(s.n, kTileCols);
  run_tasks(panels, in_parallel(s), [&](std::size_t p) {
    const std::size_t col = p * kTileCols;
    const std::size_t cols = panel_width(s.n, col);
    float* dst = packed + col * s.k;
    if (b.col_stride == 1) {
      for (std::size_t k = 0; k < s.k; ++k)
        std::memcpy(dst + k * cols, &b.at(k, col), cols * sizeof(float));
      return;
    }
    // Down each column: a transposed b reads adjacent elements.
    for (std::size_t c = 0; c < cols; ++c) {
      const float* src = &b.at(0, col + c);
      for (std::size_t k = 0; k < s.k; ++k)
        dst[k * cols + c] = src[static_cast<std::ptrdiff_t>(k) * b.row_stride];
    }
  });
}

// A copied row-major where its columns are not adjacent.
void dense_rows(MatrixOperand<float> a, ProductShape s, float* dense) {
  for (std::size_t i = 0; i < s.m; ++i)
    for (std::size_t k = 0; k < s.k; ++k) dense[i * s.k + k] = a.at(i, k);
}

// The Rows x (8 x Vecs) tile: each accumulator starts from `c` (row stride
// ldc; 0 repeats one row), adds its rounded products for k = 0 .. depth - 1
// in order, and is stored to `d` (row stride ldd). Step k fetches the line
// at pf + k * pf_ld into the caches.
template <std::size_t Rows, std::size_t Vecs>
[[gnu::always_inline]] inline void add_tile(const float* a, std::ptrdiff_t lda, const float* b,
                                            std::ptrdiff_t ldb, std::size_t depth, const float* c,
                                            std::ptrdiff_t ldc, float* d, std::ptrdiff_t ldd,
                                            const float* pf, std::ptrdiff_t pf_ld) {
  f32x8 acc[Rows][Vecs];
  for (std::size_t r = 0; r < Rows; ++r)
    for (std::size_t v = 0; v < Vecs; ++v)
      std::memcpy(&acc[r][v], c + static_cast<std::ptrdiff_t>(r) * ldc + v * 8, sizeof(f32x8));
  for (std::size_t k = 0; k < depth; ++k) {
    __builtin_prefetch(pf + static_cast<std::ptrdiff_t>(k) * pf_ld);
    f32x8 bv[Vecs];
    for (std::size_t v = 0; v < Vecs; ++v)
      std::memcpy(&bv[v], b + static_cast<std::ptrdiff_t>(k) * ldb + v * 8, sizeof(f32x8));
    for (std::size_t r = 0; r < Rows; ++r) {
      const float x = a[static_cast<std::ptrdiff_t>(r) * lda + k];
      const f32x8 av = {x, x, x, x, x, x, x, x};
      for (std::size_t v = 0; v < Vecs; ++v) acc[r][v] = acc[r][v] + av * bv[v];
    }
  }
  for (std::size_t r = 0; r < Rows; ++r)
    for (std::size_t v = 0; v < Vecs; ++v)
      std::memcpy(d + static_cast<std::ptrdiff_t>(r) * ldd + v * 8, &acc[r][v], sizeof(f32x8));
}

// add_tile for `rows` (1 .. kTileRows) rows and `vecs` (1 .. kTileCols / 8)
// vectors (no lambdas: their bodies would not take the caller's target).
template <std::size_t Rows, std::size_t... V>
[[gnu::always_inline]] inline void add_tile_of_rows(
    std::index_sequence<V...>, std::size_t vecs, const float* a, std::ptrdiff_t lda, const float* b,
    std::ptrdiff_t ldb, std::size_t depth, const float* c, std::ptrdiff_t ldc, float* d,
    std::ptrdiff_t ldd, const float* pf, std::ptrdiff_t pf_ld) {
  ((vecs == V + 1 ? add_tile<Rows, V + 1>(a, lda, b, ldb, depth, c, ldc, d, ldd, pf, pf_ld)
                  : void()),
   ...);
}

template <std::size_t... R, typename Vecs>
[[gnu::always_inline]] inline void add_any_tile(
    std::index_sequence<R...>, Vecs all_vecs, std::size_t rows, std::size_t vecs, const float* a,
    std::ptrdiff_t lda, const float* b, std::ptrdiff_t ldb, std::size_t depth, const float* c,
    std::ptrdiff_t ldc, float* d, std::ptrdiff_t ldd, const float* pf, std::ptrdiff_t pf_ld) {
  ((rows == R + 1
        ? add_tile_of_rows<R + 1>(all_vecs, vecs, a, lda, b, ldb, depth, c, ldc, d, ldd, pf, pf_ld)
        : void()),
   ...);
}

// The products of rows [i0, i1) and columns [j0, j1) (j0 a multiple of
// kTileCols), k in blocks of kDepthBlock: each block goes on from the sums
// the one before stored, so every element adds its products in order.
// Rows go in near-equal blocks of at most kTileRows; a last column block
// narrower than kTileCols goes through a zero-padded copy of its b columns
// and of its sums.
OSKAVEL_AVX2_CLONES void product_tiles_f32(const F32Operands& o, std::size_t i0, std::size_t i1,
                                           std::size_t j0, std::size_t j1) {
  const ProductShape s = o.s;
  const auto n = static_cast<std::ptrdiff_t>(s.n);
  const std::size_t row_blocks = blocks_of(i1 - i0, kTileRows);
  const std::size_t block_rows = blocks_of(i1 - i0, row_blocks);
  constexpr auto all_rows = std::make_index_sequence<kTileRows>();
  constexpr auto all_vecs = std::make_index_sequence<kTileCols / 8>();
  float b_tail[kDepthBlock * kTileCols];
  float c_tail[kTileRows * kTileCols];
  for (std::size_t k0 = 0; k0 < s.k; k0 += kDepthBlock) {
    const std::size_t depth = std::min(kDepthBlock, s.k - k0);
    for (std::size_t col = j0; col < j1; col += kTileCols) {
      const std::size_t cols = std::min(kTileCols, j1 - col);
      // b read in place: a tile reads one line a row, a row apart, which
      // the hardware's prefetchers do not follow, so a weight read from
      // memory waited for each line in turn. The first row block fetches
      // the next tile's lines (the same rows' next columns, else the next
      // rows' first) while it computes; the others fetch their own.
      const float* ahead = nullptr;
      std::ptrdiff_t ahead_ld = 0;
      if (o.panels == nullptr && o.b_col == 1) {
        const bool last = col + kTileCols >= j1;
        // (Not into a next block shorter than this one: past b's end.)
        if (!last || s.k - k0 - depth >= depth) {
          ahead = o.b + static_cast<std::ptrdiff_t>(last ? k0 + depth : k0) * o.ldb +
                  static_cast<std::ptrdiff_t>(last ? j0 : col + kTileCols);
          ahead_ld = o.ldb;
        }
      }
      const float* bp;
      std::ptrdiff_t ldb;
      if (o.panels != nullptr) {
        bp = panel_rows(o.panels, s, col, k0, depth, b_tail);
        ldb = kTileCols;
      } else if (cols == kTileCols && o.b_col == 1) {
        bp = o.b + static_cast<std::ptrdiff_t>(k0) * o.ldb + col;
        ldb = o.ldb;
      } else if (o.b_col == 1) {
        for (std::size_t k = 0; k < depth; ++k) {
          float* row = b_tail + k * kTileCols;
          std::memcpy(row, o.b + static_cast<std::ptrdiff_t>(k0 + k) * o.ldb + col,
                      cols * sizeof(float));
          std::fill(row + cols, row + kTileCols, 0.0f);
        }
        bp = b_tail;
        ldb = kTileCols;
      } else {
        // b's columns read down their own strides (a transposed weight's
        // rows) into this tile's panel alone, while it is in the cache.
        for (std::size_t c = 0; c < cols; ++c) {
          const float* src = o.b + static_cast<std::ptrdiff_t>(k0) * o.ldb +
                             static_cast<std::ptrdiff_t>(col + c) * o.b_col;
          for (std::size_t k = 0; k < depth; ++k)
            b_tail[k * kTileCols + c] = src[static_cast<std::ptrdiff_t>(k) * o.ldb];
        }
        if (cols < kTileCols)
          for (std::size_t k = 0; k < depth; ++k)
            std::fill(b_tail + k * kTileCols + cols, b_tail + (k + 1) * kTileCols, 0.0f);
        bp = b_tail;
        ldb = kTileCols;
      }
      const std::size_t vecs = blocks_of(cols, 8);
      for (std::size_t row = i0; row < i1; row += block_rows) {
        const std::size_t rows = std::min(block_rows, i1 - row);
        const float* pf = row == i0 && ahead != nullptr ? ahead : bp;
        const std::ptrdiff_t pf_ld = row == i0 && ahead != nullptr ? ahead_ld : 0;
        const float* a = o.a + static_cast<std::ptrdiff_t>(row) * o.lda + k0;
        float* d = o.out + static_cast<std::ptrdiff_t>(row) * n + col;
        const float* c = k0 == 0 ? o.init + col : d;
        const std::ptrdiff_t ldc = k0 == 0 ? 0 : n;
        if (cols == kTileCols) {
          add_any_tile(all_rows, all_vecs, rows, vecs, a, o.lda, bp, ldb, depth, c, ldc, d, n, pf,
                       pf_ld);
          continue;
        }
        for (std::size_t r = 0; r < rows; ++r) {
          std::memcpy(c_tail + r * kTileCols, c + static_cast<std::ptrdiff_t>(r) * ldc,
                      cols * sizeof(float));
          std::fill(c_tail + r * kTileCols + cols, c_tail + (r + 1) * kTileCols, 0.0f);
        }
        add_any_tile(all_rows, all_vecs, rows, vecs, a, o.lda, bp, ldb, depth, c_tail, kTileCols,
                     c_tail, kTileCols, pf, pf_ld);
        for (std::size_t r = 0; r < rows; ++r)
          std::memcpy(d + static_cast<std::ptrdiff_t>(r) * n, c_tail + r * kTileCols,
                      cols * sizeof(float));
      }
    }
  }
}

// body(i0, i1, j0, j1) over tasks of near-equal numbers of whole row blocks
// and column tiles; a product of few tasks' rows splits its columns into at
// least two tasks a thread where it has the columns (16 rows by 384
// columns: 8 tasks on 4 threads, where 2 tasks left 2 threads without work;
// a grouped convolution's 49 rows by 48 columns: 6 tasks, where 2 left 2
// threads idle for each of its groups).
template <typename Body>
void run_product_tasks(ProductShape s, Body&& body) {
  const bool parallel = in_parallel(s);
  const std::size_t row_blocks = blocks_of(s.m, kTileRows), tiles = blocks_of(s.n, kTileCols);
  const std::size_t row_tasks = blocks_of(row_blocks, kTaskRowBlocks);
  std::size_t col_tasks = blocks_of(tiles, kTaskPanels);
  const std::size_t wanted =
      2 * static_cast<std::size_t>(std::max(1, npu_utils::parallel_threads()));
  if (parallel && row_tasks * col_tasks < wanted)
    col_tasks = std::max(col_tasks, std::min(tiles, blocks_of(wanted, row_tasks)));
  const std::size_t task_rows = blocks_of(row_blocks, row_tasks) * kTileRows;
  const std::size_t task_cols = blocks_of(tiles, col_tasks) * kTileCols;
  col_tasks = blocks_of(s.n, task_cols);
  run_tasks(row_tasks * col_tasks, parallel, [&](std::size_t t) {
    const std::size_t i0 = t / col_tasks * task_rows, j0 = t % col_tasks * task_cols;
    body(i0, std::min(s.m, i0 + task_rows), j0, std::min(s.n, j0 + task_cols));
  });
}

void product_f32(MatrixOperand<float> a, MatrixOperand<float> b, const float* b_panels,
                 std::span<const float> init, ProductShape s, float* out) {
  if (s.m == 0 || s.n == 0) return;
  if (s.k == 0) return copy_initial_rows(init, s, out);
  F32Operands o{.init = init.data(), .out = out, .s = s};
  // b is read in place when the product has few rows (a transposed b one
  // tile's panel at a time: packing it whole cost more than the product);
  // else b is packed into panels once, unless it was packed already. The
  // scratch is the thread's kept storage: attention's products pack a b fed
  // at run time on every call.
  std::optional<KeptFloats> panels;
  if (b_panels != nullptr) {
    o.panels = b_panels;
  } else if (s.m < kPackedRows) {
    o.b = b.data;
    o.ldb = b.row_stride;
    o.b_col = b.col_stride;
  } else {
    panels.emplace(product_b_size(s));
    pack_columns(b, s, panels->data());
    o.panels = panels->data();
  }
  std::optional<KeptFloats> dense;
  if (a.col_stride == 1 || s.k == 1) {
    o.a = a.data;
    o.lda = a.row_stride;
  } else {
    dense.emplace(s.m * s.k);
    dense_rows(a, s, dense->data());
    o.a = dense->data();
    o.lda = static_cast<std::ptrdiff_t>(s.k);
  }
  run_product_tasks(s, [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    product_tiles_f32(o, i0, i1, j0, j1);
  });
}

// A stretch of one window run within a depth block: row r's elements
// rows[r][offset + t] for t < count, against the block's b rows from
// `first_b` on.
struct RunPiece {
  std::ptrdiff_t offset = 0;
  std::size_t count = 0;
  std::size_t first_b = 0;
};

// add_tile over window rows: each accumulator starts from `c`, adds its
// rounded products piece after piece (together the depth block's k in
// order) and is stored to `d`. b is a kTileCols-wide panel.
template <std::size_t Rows, std::size_t Vecs>
[[gnu::always_inline]] inline void add_window_tile(const float* const* rows, const RunPiece* pieces,
                                                   std::size_t piece_count, const float* b,
                                                   const float* c, std::ptrdiff_t ldc, float* d,
                                                   std::ptrdiff_t ldd) {
  f32x8 acc[Rows][Vecs];
  for (std::size_t r = 0; r < Rows; ++r)
    for (std::size_t v = 0; v < Vecs; ++v)
      std::memcpy(&acc[r][v], c + static_cast<std::ptrdiff_t>(r) * ldc + v * 8, sizeof(f32x8));
  for (std::size_t p = 0; p < piece_count; ++p) {
    const RunPiece piece = pieces[p];
    const float* ap[Rows];
    for (std::size_t r = 0; r < Rows; ++r) ap[r] = rows[r] + piece.offset;
    const float* bk = b + piece.first_b * kTileCols;
    for (std::size_t t = 0; t < piece.count; ++t, bk += kTileCols) {
      f32x8 bv[Vecs];
      for (std::size_t v = 0; v < Vecs; ++v) std::memcpy(&bv[v], bk + v * 8, sizeof(f32x8));
      for (std::size_t r = 0; r < Rows; ++r) {
        const float x = ap[r][t];
        const f32x8 av = {x, x, x, x, x, x, x, x};
        for (std::size_t v = 0; v < Vecs; ++v) acc[r][v] = acc[r][v] + av * bv[v];
      }
    }
  }
  for (std::size_t r = 0; r < Rows; ++r)
    for (std::size_t v = 0; v < Vecs; ++v)
      std::memcpy(d + static_cast<std::ptrdiff_t>(r) * ldd + v * 8, &acc[r][v], sizeof(f32x8));
}

template <std::size_t Rows, std::size_t... V>
[[gnu::always_inline]] inline void add_window_tile_of_rows(
    std::index_sequence<V...>, std::size_t vecs, const float* const* rows, const RunPiece* pieces,
    std::size_t piece_count, const float* b, const float* c, std::ptrdiff_t ldc, float* d,
    std::ptrdiff_t ldd) {
  ((vecs == V + 1 ? add_window_tile<Rows, V + 1>(rows, pieces, piece_count, b, c, ldc, d, ldd)
                  : void()),
   ...);
}

template <std::size_t... R, typename Vecs>
[[gnu::always_inline]] inline void add_any_window_tile(
    std::index_sequence<R...>, Vecs all_vecs, std::size_t row_count, std::size_t vecs,
    const float* const* rows, const RunPiece* pieces, std::size_t piece_count, const float* b,
    const float* c, std::ptrdiff_t ldc, float* d, std::ptrdiff_t ldd) {
  ((row_count == R + 1 ? add_window_tile_of_rows<R + 1>(all_vecs, vecs, rows, pieces, piece_count,
                                                        b, c, ldc, d, ldd)
                       : void()),
   ...);
}

struct WindowOperands {
  WindowOperand<float> a;
  const float* panels = nullptr;
  const float* init = nullptr;
  StridedRows out;
  // Set where the output rows are evenly spaced with adjacent columns:
  // the tiles then load and store their sums in place.
  float* dense = nullptr;
  std::ptrdiff_t ldd = 0;
  ProductShape s;
};

// Whether the rows of `out` lie `ld` elements apart from rows[0] on, with
// adjacent columns.
bool evenly_spaced(StridedRows out, std::ptrdiff_t& ld) {
  if (out.col_stride != 1) return false;
  ld = out.rows.size() > 1 ? out.rows[1] - out.rows[0] : 0;
  for (std::size_t i = 1; i < out.rows.size(); ++i)
    if (out.rows[i] != out.rows[0] + static_cast<std::ptrdiff_t>(i) * ld) return false;
  return true;
}

// product_tiles_f32 over window rows and packed panels: k in blocks of
// kDepthBlock, each cut where the window's runs end. Sums of scattered
// output rows go through a tile of their own, gathered from the output
// between depth blocks and scattered into it after each.
OSKAVEL_AVX2_CLONES void window_tiles_f32(const WindowOperands& o, std::size_t i0, std::size_t i1,
                                          std::size_t j0, std::size_t j1) {
  const ProductShape s = o.s;
  const std::size_t row_blocks = blocks_of(i1 - i0, kTileRows);
  const std::size_t block_rows = blocks_of(i1 - i0, row_blocks);
  constexpr auto all_rows = std::make_index_sequence<kTileRows>();
  constexpr auto all_vecs = std::make_index_sequence<kTileCols / 8>();
  const std::size_t run = o.a.run_length;
  const std::ptrdiff_t cs = o.out.col_stride;
  RunPiece pieces[kDepthBlock];
  float b_tail[kDepthBlock * kTileCols];
  float c_tail[kTileRows * kTileCols];
  // Scattered rows under several depth blocks: the task's sums go on in a
  // dense block of their own, scattered once at the end (read back and
  // written at every block, they cost more than the products on 512
  // channels of 7 x 7). dense(row, col) is where the tiles keep them.
  std::optional<KeptFloats> staged;
  float* dense = o.dense;
  std::ptrdiff_t ldd = o.ldd;
  std::size_t row0 = 0, col0 = 0;
  if (dense == nullptr && s.k > kDepthBlock) {
    staged.emplace((i1 - i0) * (j1 - j0));
    dense = staged->data();
    ldd = static_cast<std::ptrdiff_t>(j1 - j0);
    row0 = i0;
    col0 = j0;
  }
  for (std::size_t k0 = 0; k0 < s.k; k0 += kDepthBlock) {
    const std::size_t depth = std::min(kDepthBlock, s.k - k0);
    std::size_t piece_count = 0;
    for (std::size_t k = k0; k < k0 + depth;) {
      const std::size_t r = k / run, within = k - r * run;
      const std::size_t count = std::min(run - within, k0 + depth - k);
      pieces[piece_count++] = {o.a.runs[r] + static_cast<std::ptrdiff_t>(within), count, k - k0};
      k += count;
    }
    for (std::size_t col = j0; col < j1; col += kTileCols) {
      const std::size_t cols = std::min(kTileCols, j1 - col);
      const float* bp = panel_rows(o.panels, s, col, k0, depth, b_tail);
      const std::size_t vecs = blocks_of(cols, 8);
      for (std::size_t row = i0; row < i1; row += block_rows) {
        const std::size_t count = std::min(block_rows, i1 - row);
        const float* const* rows = o.a.rows.data() + row;
        if (dense != nullptr) {
          const std::ptrdiff_t n = ldd;
          float* d = dense + static_cast<std::ptrdiff_t>(row - row0) * n +
                     static_cast<std::ptrdiff_t>(col - col0);
          const float* c = k0 == 0 ? o.init + col : d;
          const std::ptrdiff_t ldc = k0 == 0 ? 0 : n;
          if (cols == kTileCols) {
            add_any_window_tile(all_rows, all_vecs, count, vecs, rows, pieces, piece_count, bp, c,
                                ldc, d, n);
            continue;
          }
          for (std::size_t r = 0; r < count; ++r) {
            std::memcpy(c_tail + r * kTileCols, c + static_cast<std::ptrdiff_t>(r) * ldc,
                        cols * sizeof(float));
            std::fill(c_tail + r * kTileCols + cols, c_tail + (r + 1) * kTileCols, 0.0f);
          }
          add_any_window_tile(all_rows, all_vecs, count, vecs, rows, pieces, piece_count, bp,
                              c_tail, kTileCols, c_tail, kTileCols);
          for (std::size_t r = 0; r < count; ++r)
            std::memcpy(d + static_cast<std::ptrdiff_t>(r) * n, c_tail + r * kTileCols,
                        cols * sizeof(float));
          continue;
        }
        float* const* out = o.out.rows.data() + row;
        for (std::size_t r = 0; r < count; ++r) {
          float* t = c_tail + r * kTileCols;
          if (k0 == 0) {
            std::memcpy(t, o.init + col, cols * sizeof(float));
          } else {
            const float* src = out[r] + static_cast<std::ptrdiff_t>(col) * cs;
            for (std::size_t j = 0; j < cols; ++j) t[j] = src[static_cast<std::ptrdiff_t>(j) * cs];
          }
          std::fill(t + cols, t + kTileCols, 0.0f);
        }
        add_any_window_tile(all_rows, all_vecs, count, vecs, rows, pieces, piece_count, bp, c_tail,
                            kTileCols, c_tail, kTileCols);
        // Column by column: a channel-first output's rows of one column
        // are adjacent.
        for (std::size_t j = 0; j < cols; ++j) {
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(col + j) * cs;
          for (std::size_t r = 0; r < count; ++r) out[r][at] = c_tail[r * kTileCols + j];
        }
      }
    }
  }
  if (!staged) return;
  for (std::size_t j = j0; j < j1; ++j) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * cs;
    for (std::size_t i = i0; i < i1; ++i)
      o.out.rows[i][at] = staged->data()[(i - i0) * (j1 - j0) + j - j0];
  }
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
  KeptFloats wide_b(s.k * s.n);
  for (std::size_t k = 0; k < s.k; ++k)
    for (std::size_t j = 0; j < s.n; ++j) wide_b.data()[k * s.n + j] = b.at(k, j).to_f32();
  run_tasks(blocks_of(s.m, kTaskRowsBf16), in_parallel(s), [&](std::size_t t) {
    KeptFloats acc(s.n);
    for (std::size_t i = t * kTaskRowsBf16; i < std::min(s.m, (t + 1) * kTaskRowsBf16); ++i) {
      for (std::size_t j = 0; j < s.n; ++j) acc.data()[j] = init[j].to_f32();
      for (std::size_t k = 0; k < s.k; ++k)
        add_row_bf16(a.at(i, k).to_f32(), wide_b.data() + k * s.n, acc.data(), s.n);
      for (std::size_t j = 0; j < s.n; ++j)
        out[i * s.n + j] = npu_utils::bf16::from_bits(
            static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(acc.data()[j]) >> 16));
    }
  });
}

}  // namespace

template <typename T>
void ordered_matrix_product(MatrixOperand<T> a, MatrixOperand<T> b, std::span<const T> init,
                            ProductShape shape, T* out, const float* b_panels) {
  if constexpr (std::is_same_v<T, float>)
    product_f32(a, b, b_panels, init, shape, out);
  else
    product_bf16(a, b, init, shape, out);
}

template <typename T>
void ordered_matrix_products(MatrixOperand<T> a, std::span<const std::ptrdiff_t> a_offsets,
                             MatrixOperand<T> b, std::span<const std::ptrdiff_t> b_offsets,
                             std::span<const T> init, ProductShape shape, T* out,
                             const float* b_panels) {
  const std::size_t count = std::min(a_offsets.size(), b_offsets.size());
  // Products side by side; a large one splits into tasks of its own too.
  run_tasks(count, count * shape.m * shape.n * shape.k >= kParallelProducts, [&](std::size_t p) {
    MatrixOperand<T> ap = a, bp = b;
    ap.data += a_offsets[p];
    bp.data += b_offsets[p];
    ordered_matrix_product<T>(ap, bp, init, shape, out + p * shape.m * shape.n, b_panels);
  });
}

std::size_t product_b_size(ProductShape shape) {
  return shape.k * shape.n;
}

void pack_product_b(MatrixOperand<float> b, ProductShape shape, float* panels) {
  pack_columns(b, shape, panels);
}

std::size_t window_filter_size(ProductShape shape) {
  return shape.k * shape.n;
}

void pack_window_filter(FilterOperand b, ProductShape shape, float* packed) {
  run_tasks(blocks_of(shape.n, kTileCols), in_parallel(shape), [&](std::size_t p) {
    const std::size_t col = p * kTileCols;
    const std::size_t cols = panel_width(shape.n, col);
    float* dst = packed + col * shape.k;
    // A row of the panel at a time, written whole: its columns' reads go
    // on from where they stopped, within the panel's filters.
    const float* columns[kTileCols];
    for (std::size_t c = 0; c < cols; ++c)
      columns[c] = b.data + static_cast<std::ptrdiff_t>(col + c) * b.col_stride;
    for (const std::ptrdiff_t tap : b.taps)
      for (std::size_t ch = 0; ch < b.channels; ++ch, dst += cols) {
        const std::ptrdiff_t at = tap + static_cast<std::ptrdiff_t>(ch) * b.channel_stride;
        for (std::size_t c = 0; c < cols; ++c) dst[c] = columns[c][at];
      }
  });
}

void ordered_window_product(WindowOperand<float> a, FilterOperand b, std::span<const float> init,
                            ProductShape shape, StridedRows out) {
  if (shape.m == 0 || shape.n == 0) return;
  if (shape.k == 0) {
    for (float* row : out.rows.first(shape.m))
      for (std::size_t j = 0; j < shape.n; ++j)
        row[static_cast<std::ptrdiff_t>(j) * out.col_stride] = init[j];
    return;
  }
  // The filter once for all the windows, unless packed already: into the
  // thread's kept storage (fresh pages of a large filter cost as much as
  // packing it).
  std::optional<KeptFloats> mine;
  const float* packed = b.panels;
  if (packed == nullptr) {
    mine.emplace(window_filter_size(shape));
    pack_window_filter(b, shape, mine->data());
    packed = mine->data();
  }
  WindowOperands o{.a = a, .panels = packed, .init = init.data(), .out = out, .s = shape};
  if (std::ptrdiff_t ld = 0; evenly_spaced(out, ld)) {
    o.dense = out.rows[0];
    o.ldd = ld;
  }
  run_product_tasks(shape, [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    window_tiles_f32(o, i0, i1, j0, j1);
  });
}

template void ordered_matrix_product<float>(MatrixOperand<float>, MatrixOperand<float>,
                                            std::span<const float>, ProductShape, float*,
                                            const float*);
template void ordered_matrix_product<npu_utils::bf16>(MatrixOperand<npu_utils::bf16>,
                                                      MatrixOperand<npu_utils::bf16>,
                                                      std::span<const npu_utils::bf16>,
                                                      ProductShape, npu_utils::bf16*, const float*);
template void ordered_matrix_products<float>(MatrixOperand<float>, std::span<const std::ptrdiff_t>,
                                             MatrixOperand<float>, std::span<const std::ptrdiff_t>,
                                             std::span<const float>, ProductShape, float*,
                                             const float*);
template void ordered_matrix_products<npu_utils::bf16>(
    MatrixOperand<npu_utils::bf16>, std::span<const std::ptrdiff_t>, MatrixOperand<npu_utils::bf16>,
    std::span<const std::ptrdiff_t>, std::span<const npu_utils::bf16>, ProductShape,
    npu_utils::bf16*, const float*);

}  // namespace npu_alu::alu
