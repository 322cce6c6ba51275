// Blocked transposes of 1-, 2- and 4-byte elements. A register block of L x L
// elements (L = 16 / width) is loaded as L source rows, transposed by log2(L)
// rounds of interleaving, and stored as L destination rows; tiles of such
// blocks keep both sides in the first-level cache.
#include "npu-utils/src/ndarray/transpose_kernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace npu_utils::nd {
namespace {

// Elements per tile side: 64 x 64 elements stay within the first-level cache
// on both sides for every width served here.
constexpr std::size_t kTile = 64;

template <typename E>
void copy_scalar(const TransposeCopy& t, std::size_t a0, std::size_t a1, std::size_t b0,
                 std::size_t b1) {
  for (std::size_t a = a0; a < a1; ++a) {
    std::byte* d = t.dst + static_cast<std::ptrdiff_t>(a) * t.dst_a;
    const std::byte* s = t.src + a * sizeof(E);
    for (std::size_t b = b0; b < b1; ++b) {
      std::memcpy(d + b * sizeof(E), s + static_cast<std::ptrdiff_t>(b) * t.src_b, sizeof(E));
    }
  }
}

#if defined(__SSE2__)

template <std::size_t G>
__m128i unpack_lo(__m128i x, __m128i y) {
  if constexpr (G == 1) return _mm_unpacklo_epi8(x, y);
  if constexpr (G == 2) return _mm_unpacklo_epi16(x, y);
  if constexpr (G == 4) return _mm_unpacklo_epi32(x, y);
  if constexpr (G == 8) return _mm_unpacklo_epi64(x, y);
}

template <std::size_t G>
__m128i unpack_hi(__m128i x, __m128i y) {
  if constexpr (G == 1) return _mm_unpackhi_epi8(x, y);
  if constexpr (G == 2) return _mm_unpackhi_epi16(x, y);
  if constexpr (G == 4) return _mm_unpackhi_epi32(x, y);
  if constexpr (G == 8) return _mm_unpackhi_epi64(x, y);
}

// One interleaving round on granules of G bytes: pair (2j, 2j + 1) gives
// its low halves to j and its high halves to j + L / 2.
template <std::size_t L, std::size_t G>
void interleave(__m128i (&r)[L]) {
  __m128i n[L];
  for (std::size_t j = 0; j < L / 2; ++j) {
    n[j] = unpack_lo<G>(r[2 * j], r[2 * j + 1]);
    n[j + L / 2] = unpack_hi<G>(r[2 * j], r[2 * j + 1]);
  }
  for (std::size_t j = 0; j < L; ++j) r[j] = n[j];
}

constexpr std::size_t bit_reverse(std::size_t k, std::size_t bits) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < bits; ++i) out |= ((k >> i) & 1U) << (bits - 1 - i);
  return out;
}

constexpr std::size_t log2_of(std::size_t n) {
  std::size_t b = 0;
  while ((std::size_t{1} << b) < n) ++b;
  return b;
}

// The block whose first element is (a, b). After the rounds register k holds
// the destination row of column bit_reverse(k).
template <typename E>
void block(const TransposeCopy& t, std::size_t a, std::size_t b) {
  constexpr std::size_t L = 16 / sizeof(E);
  constexpr std::size_t bits = log2_of(L);
  __m128i r[L];
  const std::byte* s = t.src + a * sizeof(E) + static_cast<std::ptrdiff_t>(b) * t.src_b;
  for (std::size_t i = 0; i < L; ++i) {
    r[i] = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(s + static_cast<std::ptrdiff_t>(i) * t.src_b));
  }
  interleave<L, sizeof(E)>(r);
  if constexpr (L >= 4) interleave<L, sizeof(E) * 2>(r);
  if constexpr (L >= 8) interleave<L, sizeof(E) * 4>(r);
  if constexpr (L >= 16) interleave<L, sizeof(E) * 8>(r);
  std::byte* d = t.dst + static_cast<std::ptrdiff_t>(a) * t.dst_a + b * sizeof(E);
  for (std::size_t k = 0; k < L; ++k) {
    const auto row = static_cast<std::ptrdiff_t>(bit_reverse(k, bits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + row * t.dst_a), r[k]);
  }
}

// One perfect shuffle of the R registers seen as one sequence of granules of
// G bytes: the first half's granules go to the even places, the second
// half's to the odd ones. k rounds interleave 2^k streams of one register
// each; log2(L) rounds take them apart again.
template <std::size_t R, std::size_t G>
void shuffle_round(__m128i (&r)[R]) {
  __m128i n[R];
  for (std::size_t j = 0; j < R / 2; ++j) {
    n[2 * j] = unpack_lo<G>(r[j], r[j + R / 2]);
    n[2 * j + 1] = unpack_hi<G>(r[j], r[j + R / 2]);
  }
  for (std::size_t j = 0; j < R; ++j) r[j] = n[j];
}

template <std::size_t R, std::size_t G>
void shuffle_rounds(__m128i (&r)[R], std::size_t rounds) {
  for (std::size_t i = 0; i < rounds; ++i) shuffle_round<R, G>(r);
}

// S streams (the S values of b) of L elements each, written as S x L
// consecutive destination elements: the destination row of a is dense.
template <typename E, std::size_t S>
void interleave_streams(const TransposeCopy& t) {
  constexpr std::size_t L = 16 / sizeof(E);
  const std::size_t full = t.na / L * L;
  for (std::size_t a = 0; a < full; a += L) {
    __m128i r[S];
    const std::byte* s = t.src + a * sizeof(E);
    for (std::size_t b = 0; b < S; ++b) {
      r[b] = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(s + static_cast<std::ptrdiff_t>(b) * t.src_b));
    }
    shuffle_rounds<S, sizeof(E)>(r, log2_of(S));
    std::byte* d = t.dst + static_cast<std::ptrdiff_t>(a) * t.dst_a;
    for (std::size_t k = 0; k < S; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k * 16), r[k]);
  }
  copy_scalar<E>(t, full, t.na, 0, S);
}

// The converse: S x L consecutive source elements (the source row of b is
// dense) taken apart into S destination rows of L elements.
template <typename E, std::size_t S>
void deinterleave_streams(const TransposeCopy& t) {
  constexpr std::size_t L = 16 / sizeof(E);
  const std::size_t full = t.nb / L * L;
  for (std::size_t b = 0; b < full; b += L) {
    __m128i r[S];
    const std::byte* s = t.src + static_cast<std::ptrdiff_t>(b) * t.src_b;
    for (std::size_t k = 0; k < S; ++k)
      r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * 16));
    shuffle_rounds<S, sizeof(E)>(r, log2_of(L));
    std::byte* d = t.dst + b * sizeof(E);
    for (std::size_t a = 0; a < S; ++a) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + static_cast<std::ptrdiff_t>(a) * t.dst_a),
                       r[a]);
    }
  }
  copy_scalar<E>(t, 0, S, full, t.nb);
}

// Runs f(std::integral_constant<std::size_t, S>{}) for S = streams when the
// stream kernels serve that count for elements E; returns whether they did.
template <typename E, typename F>
bool with_streams(std::size_t streams, F&& f) {
  switch (streams) {
    case 2:
      f(std::integral_constant<std::size_t, 2>{});
      return true;
    case 4:
      f(std::integral_constant<std::size_t, 4>{});
      return true;
    case 8:
      if constexpr (16 / sizeof(E) > 8) {
        f(std::integral_constant<std::size_t, 8>{});
        return true;
      }
  }
  return false;
}

// Two to eight streams on the dense side are too few for square blocks:
// they move as interleaving register shuffles. Returns whether it served t.
template <typename E>
bool copy_streams(const TransposeCopy& t) {
  constexpr std::size_t L = 16 / sizeof(E);
  const auto dense = [&](std::size_t streams, std::ptrdiff_t step) {
    return streams > 1 && streams < L && std::has_single_bit(streams) &&
           step == static_cast<std::ptrdiff_t>(streams * sizeof(E));
  };
  if (dense(t.nb, t.dst_a) && t.na >= L)
    return with_streams<E>(t.nb, [&](auto s) { interleave_streams<E, s()>(t); });
  if (dense(t.na, t.src_b) && t.nb >= L)
    return with_streams<E>(t.na, [&](auto s) { deinterleave_streams<E, s()>(t); });
  return false;
}

template <typename E>
void tile(const TransposeCopy& t, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
  constexpr std::size_t L = 16 / sizeof(E);
  const std::size_t a_full = a0 + (a1 - a0) / L * L;
  const std::size_t b_full = b0 + (b1 - b0) / L * L;
  for (std::size_t a = a0; a < a_full; a += L) {
    for (std::size_t b = b0; b < b_full; b += L) block<E>(t, a, b);
  }
  if (b_full < b1) copy_scalar<E>(t, a0, a_full, b_full, b1);
  if (a_full < a1) copy_scalar<E>(t, a_full, a1, b0, b1);
}

#else

template <typename E>
void tile(const TransposeCopy& t, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
  copy_scalar<E>(t, a0, a1, b0, b1);
}

template <typename E>
bool copy_streams(const TransposeCopy&) {
  return false;
}

#endif

template <typename E>
void transpose_tiles(const TransposeCopy& t) {
  if (copy_streams<E>(t)) return;
  for (std::size_t a0 = 0; a0 < t.na; a0 += kTile) {
    const std::size_t a1 = std::min(t.na, a0 + kTile);
    for (std::size_t b0 = 0; b0 < t.nb; b0 += kTile) {
      tile<E>(t, a0, a1, b0, std::min(t.nb, b0 + kTile));
    }
  }
}

}  // namespace

bool has_blocked_transpose(std::size_t width) {
  return width == 1 || width == 2 || width == 4;
}

void transpose_copy(const TransposeCopy& t) {
  switch (t.width) {
    case 1:
      return transpose_tiles<std::uint8_t>(t);
    case 2:
      return transpose_tiles<std::uint16_t>(t);
    case 4:
      return transpose_tiles<std::uint32_t>(t);
    default:
      break;
  }
}

}  // namespace npu_utils::nd
