// The second generation's vector engine: one fixed element-wise operation
// over the words the contraction stages leave, on two operand streams
// interleaved in chunks of the input, on the input and register-file
// tensors, or on the input alone.
//
// Every condition a compiled command can get wrong is an error naming it;
// the operand streams are index arithmetic over the viewed input, so
// pairing copies nothing.
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/reciprocal.h"
#include "npu-alu/src/requant_params.h"
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

using npu_ir_common::Buffer;
using npu_utils::fail;
using npu_utils::Result;

constexpr const char* kNoQuantization =
    "quantization parameters are not specified for quantized value calculation";

// The words of `buffer` in the logical order of `shape`'s layout, borrowed
// when they lie contiguously, copied otherwise.
template <typename T>
class Words {
 public:
  // The borrowed case points into the buffer, so the buffer must outlive the result. In the copied
  // case span_ points at the heap storage of copy_, which a move carries along; for that reason
  // the object should be moved and not copied.
  static Result<Words> of(const Buffer& buffer, const BufferShape& shape) {
    const auto view = TRY(npu_ir_common::view<T>(buffer, shape.strided_layout()));
    Words w;
    if (const auto span = view.as_contiguous_span()) {
      w.span_ = *span;
    } else {
      w.copy_ = npu_utils::nd::to_row_major_vec(view);
      w.span_ = w.copy_;
    }
    return w;
  }
  std::span<const T> span() const { return span_; }
  std::size_t size() const { return span_.size(); }
  T operator[](std::size_t i) const { return span_[i]; }

 private:
  std::vector<T> copy_;
  std::span<const T> span_;
};

// The two operand streams of a binary operation: chunks 0, 2, ... of `c`
// words are the left stream, chunks 1, 3, ... the right; pair k reads left
// word k and right word k, as far as the shorter stream reaches.
struct Pairing {
  // Chunk length in words, the same for both streams.
  std::uint64_t c = 0;
  std::size_t pairs = 0;

  // Counts complete pairs only. With 10 words and c = 2 the chunks run L R L R L: whole is 2 and
  // rest is 2, so left holds 6 words, right holds 4, and pairs is 4. The last left chunk has no
  // partner and is ignored.
  static Result<Pairing> of(std::size_t words, std::uint64_t group_size) {
    std::uint64_t c = 0;
    // Checked because a wrapped product would yield a small, plausible chunk size and pair the
    // wrong words without any error.
    if (__builtin_mul_overflow(std::uint64_t{npu_config::global_config().sram_access_width},
                               group_size, &c)) {
      return fail("vector engine: operand chunk size overflows ({} x {})",
                  npu_config::global_config().sram_access_width, group_size);
    }
    if (c == 0) return fail("vector engine: zero operand chunk size");
    // One chunk or less: the left stream holds everything, the right nothing.
    if (c >= words) return Pairing{c, 0};
    // Words in whole chunk pairs, then what the last partial pair holds.
    const std::uint64_t whole = words / (2 * c);
    // The early return above leaves c below the word count, so 2 * c cannot wrap for a buffer that
    // fits in memory.
    const std::uint64_t rest = words % (2 * c);
    const std::uint64_t left = whole * c + std::min(rest, c);
    const std::uint64_t right = whole * c + (rest > c ? rest - c : 0);
    return Pairing{c, static_cast<std::size_t>(std::min(left, right))};
  }
  // Skips one right chunk for each full left chunk passed. With c = 2, k = 3 gives 1 * 2 * 2 + 1 =
  // 5, and its right partner is word 7. Valid only for k below pairs.
  std::size_t left(std::size_t k) const { return (k / c) * 2 * c + k % c; }
  std::size_t right(std::size_t k) const { return left(k) + c; }
};

// Clamps results to the record's clip bounds, when it has them.
struct Clip {
  // The defaults span the whole int32 range, so a record without bounds passes results through
  // unchanged.
  std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  std::int32_t hi = std::numeric_limits<std::int32_t>::max();

  static Result<Clip> of(const OptionClip& clip) {
    const auto* some = clip.some();
    if (some == nullptr) return Clip{};
    // Crossed bounds must be refused here: operator() would otherwise return hi for every input,
    // since anything raised to lo is then above hi.
    if (some->clip_min > some->clip_max) {
      return fail("vector engine: clip_min ({}) is above clip_max ({})", some->clip_min,
                  some->clip_max);
    }
    return Clip{some->clip_min, some->clip_max};
  }
  std::int32_t operator()(std::int32_t r) const { return std::min(std::max(r, lo), hi); }
};

// The sum is formed in unsigned arithmetic, where overflow wraps, because signed overflow is
// undefined. The largest int32 plus 1 gives the smallest. The subtraction and multiplication below
// rest on the same rule.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// x << (count mod 32), in 32 bits.
std::int32_t shift_left(std::int32_t x, std::int32_t count) {
  // The mask keeps the shift defined for any count, negative ones included: -1 becomes 31 and 32
  // becomes 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)
                                   << (static_cast<std::uint32_t>(count) & 31u));
}

// A shift word of a register tensor must fit a signed byte, and
// multiply_by_quantized_multiplier takes no right shift of 32 or more: the
// hot loops test both with plain comparisons and build the error only when
// one fails.
bool fits_i8(std::int32_t word) {
  return word >= std::numeric_limits<std::int8_t>::min() &&
         word <= std::numeric_limits<std::int8_t>::max();
}
// Accepts -31 to 127. Negative words are right shifts, so -31 is the largest right shift allowed.
bool takes_shift(std::int32_t word) {
  return fits_i8(word) && word > -32;
}
// Call only for a word that failed a check. Words outside i8 return first, so the negation below
// cannot overflow; -32 reports exponent(32). Staying out of line keeps the formatting code away
// from the loops.
[[gnu::noinline]] npu_utils::Error shift_error(std::int32_t word) {
  if (!fits_i8(word))
    return npu_utils::Error(fmt::format("vector engine: shift {} does not fit in i8", word));
  return npu_utils::Error(fmt::format("exponent({}) should be less than bit_len({})", -word, 32));
}

// For shift words read from a register tensor. Narrowing without the test would turn 256 into 0
// and rescale by the wrong amount.
Result<std::int8_t> shift_of(std::int32_t word) {
  if (!fits_i8(word)) return std::unexpected(shift_error(word));
  return static_cast<std::int8_t>(word);
}

// multiply_by_quantized_multiplier with the right shift it cannot take as an
// error.
Result<std::int32_t> rescale(std::int32_t x, std::int32_t multiplier, std::int8_t shift) {
  // The parameter is already an i8, so the only values refused here are -32 and below.
  if (!takes_shift(shift)) return std::unexpected(shift_error(shift));
  return npu_alu::multiply_by_quantized_multiplier(x, multiplier, shift);
}
// The caller must have run takes_shift on the shift word, since the cast silently truncates
// anything wider than a byte. It exists so that add_sub_block carries no error path in its loop.
std::int32_t rescale_unchecked(std::int32_t x, std::int32_t multiplier, std::int32_t shift) {
  return npu_alu::multiply_by_quantized_multiplier(x, multiplier, static_cast<std::int8_t>(shift));
}

// The quantisation parameters, or the error the quantised operations give.
Result<const OptionQuantizationParameters::Some*> quantization_of(const VectorEngine& ve) {
  // The returned pointer refers into ve and is valid only as long as ve is.
  const auto* q = ve.quantization_parameters.get();
  if (q == nullptr) return fail(kNoQuantization);
  return q;
}

// The left and right operand types of a binary operation: the input type
// with its first, respectively second, parameter alone, per tensor.
struct OperandTypes {
  ElementType lhs;
  ElementType rhs;
};
Result<OperandTypes> split_operand_types(const ElementType& input) {
  const auto& info = input.quantization_info();
  if (!info) return fail("vector engine: operand type {} is not quantised", input);
  // The input type of a binary operation carries both operands' parameters, left first. Any other
  // count is refused, so the indexing below stays in range.
  if (info->num_parameters() != 2) {
    return fail("vector engine: operand type {} holds {} quantisation parameters, not 2", input,
                info->num_parameters());
  }
  auto one = [&](std::size_t i) {
    return ElementType(input.kind(),
                       npu_ir_common::QuantizationInfo{{info->quantization_parameters[i]}, {}});
  };
  return OperandTypes{one(0), one(1)};
}

// Requires the exact number of buffers, neither fewer nor more, so callers may index up to count -
// 1. The pointer refers to the caller's optional, which must stay alive and unchanged while it is
// used.
Result<std::vector<Buffer>*> registers(std::optional<std::vector<Buffer>>& buffers,
                                       std::size_t count) {
  if (!buffers)
    return fail("vector engine: the operation needs {} register buffers, none given", count);
  if (buffers->size() != count) {
    return fail("vector engine: the operation needs {} register buffers, {} given", count,
                buffers->size());
  }
  return &*buffers;
}

// Needed by the operations whose register tensor is laid out in parameter rows; the others view
// their registers through input_shape. The pointer refers into ve.
Result<const BufferShape*> register_shape(const VectorEngine& ve) {
  const auto* rf = ve.register_file.some();
  if (rf == nullptr) return fail("vector engine: the operation reads a register file it has not");
  return &rf->register_shape;
}

template <typename T>
Buffer buffer_of_words(std::vector<T> words) {
  return Buffer::from_vec(std::move(words));
}

// ---- operations ----

Result<std::vector<float>> float_pairs(const VectorEngine& ve, const Buffer& input, bool multiply) {
  const auto words = TRY(Words<float>::of(input, ve.input_shape));
  const Pairing p = TRY(Pairing::of(words.size(), ve.group_size));
  // Pairs of one chunk are contiguous in both streams.
  std::vector<float> out;
  out.reserve(p.pairs);
  for (std::size_t k = 0; k < p.pairs; k += p.c) {
    // The last run may be shorter than a chunk. With c = 4 and 6 pairs, the first step joins words
    // 0..3 with 4..7 and the second joins words 8..9 with 12..13.
    const std::size_t n = std::min<std::size_t>(p.c, p.pairs - k);
    const auto l = words.span().subspan(p.left(k), n);
    const auto r = words.span().subspan(p.right(k), n);
    if (multiply) {
      mul_streams_f32(l, r, out);
    } else {
      add_streams_f32(l, r, out);
    }
  }
  return out;
}

// The quantised add or subtract: every pair rescaled by the parameters of
// its lane in the register tensor's blocks of five rows.
// Pairs k0 .. k0 + n - 1 of a quantised add or subtract over their checked
// parameter block (rows of d words: left shift, rhs multiplier, rhs shift,
// output multiplier, output shift). Inside the checked loop the compiler
// judged the code cold: it kept the two rescales calls and divided by 2^31
// with a 64-bit division; here they are inlined and optimised for speed.
[[gnu::hot, gnu::flatten, gnu::noinline]] void add_sub_block(
    std::span<const std::int32_t> words, const Pairing& p, std::span<const std::int32_t> params,
    std::size_t k0, std::size_t n, bool subtract, std::int32_t zo, const Clip& clip,
    std::span<std::int32_t> out) {
  // The caller passes exactly one block of five rows, so the lane count follows from its size;
  // params[r * d + j] is row r of lane j.
  const std::size_t d = params.size() / 5;
  for (std::size_t j = 0; j < n; ++j) {
    // j selects the lane inside the parameter block, while k is the pair's index in the whole
    // result and addresses both the operands and out.
    const std::size_t k = k0 + j;
    const std::int32_t s0 = params[j];
    const std::int32_t r = words[p.right(k)];
    // Subtraction is done by negating the right word, so both operations share the rest of the
    // loop. The smallest int32 negates to itself.
    const std::int32_t t = subtract ? wrapping_sub(0, r) : r;
    const std::int32_t u = rescale_unchecked(shift_left(t, s0), params[d + j], params[2 * d + j]);
    // The left word is only shifted, by one bit less than the right, which also passes through its
    // own multiplier. With s0 = 4, a left 3 becomes 24 and a right 3 becomes 48 before its
    // rescale.
    const std::int32_t v = wrapping_add(shift_left(words[p.left(k)], wrapping_sub(s0, 1)), u);
    // The zero point is added after the rescale and the clip comes last, so the bounds apply to
    // the value as stored.
    out[k] = clip(wrapping_add(rescale_unchecked(v, params[3 * d + j], params[4 * d + j]), zo));
  }
}

Result<std::vector<std::int32_t>> quantized_add_sub(const VectorEngine& ve, const Buffer& input,
                                                    std::optional<std::vector<Buffer>>& regs,
                                                    const Clip& clip) {
  const bool subtract = ve.operation == VeOperation::ContractionBySub;
  const auto& buffers = *TRY(registers(regs, 1));
  const auto* q = TRY(quantization_of(ve));
  const auto types = TRY(split_operand_types(q->input_element_type));
  const double lhs_scale = types.lhs.scale();
  const double rhs_scale = types.rhs.scale();
  // Written as a negated comparison so that a NaN scale is refused too; lhs_scale < rhs_scale
  // would let it through.
  if (!(lhs_scale >= rhs_scale)) {
    return fail("`lhs_scale({})` should be greater than or equal to `rhs_scale({})`.",
                npu_utils::display_f64(lhs_scale), npu_utils::display_f64(rhs_scale));
  }
  const std::int32_t zo = q->output_element_type.zero_point();
  const auto words = TRY(Words<std::int32_t>::of(input, ve.input_shape));
  const Pairing p = TRY(Pairing::of(words.size(), ve.group_size));
  const auto reg = TRY(Words<std::int32_t>::of(buffers[0], *TRY(register_shape(ve))));
  const std::size_t d = npu_config::global_config().ve_max_access_width;
  constexpr std::size_t kRows = 5;
  // A zero width would leave the block loop stuck at k0 = 0. With no pairs the loop never starts,
  // so that case passes.
  if (d == 0 && p.pairs != 0) return fail("vector engine: zero access width");
  std::vector<std::int32_t> out(p.pairs);
  // A block of d pairs shares one parameter block; each is checked before
  // its pairs are computed.
  for (std::size_t k0 = 0; k0 < p.pairs; k0 += d) {
    // Blocks are always spaced by five full rows. With d = 8 and 12 pairs, the second block starts
    // at k0 = 8, covers register words 40..79 and serves 4 pairs.
    const std::size_t block = k0 * kRows;
    // The whole block must exist even when the last one serves fewer than d pairs, since its later
    // rows still start at multiples of d.
    if (block + kRows * d > reg.size()) {
      return fail("vector engine: parameter block {}..{} lies outside the register tensor of {}",
                  block, block + kRows * d, reg.size());
    }
    const std::size_t n = std::min(d, p.pairs - k0);
    // Tests the two shift rows that add_sub_block casts to i8 unchecked, and only for the lanes in
    // use; unused lanes of a short block may hold anything.
    for (std::size_t j = 0; j < n; ++j) {
      const std::int32_t e1 = reg[block + 2 * d + j];
      const std::int32_t e2 = reg[block + 4 * d + j];
      if (!takes_shift(e1)) [[unlikely]]
        return std::unexpected(shift_error(e1));
      if (!takes_shift(e2)) [[unlikely]]
        return std::unexpected(shift_error(e2));
    }
    add_sub_block(words.span(), p, reg.span().subspan(block, kRows * d), k0, n, subtract, zo, clip,
                  out);
  }
  return out;
}

// Takes no register buffers: offsets, multiplier and shift are derived once from the operand and
// output types and serve every pair. The architecture decides between an integer rescale and a
// float factor.
Result<std::vector<std::int32_t>> quantized_mul(const VectorEngine& ve, const Buffer& input,
                                                const Clip& clip) {
  const auto* q = TRY(quantization_of(ve));
  const auto types = TRY(split_operand_types(q->input_element_type));
  const auto words = TRY(Words<std::int32_t>::of(input, ve.input_shape));
  const Pairing p = TRY(Pairing::of(words.size(), ve.group_size));
  std::vector<std::int32_t> out(p.pairs);
  if (npu_config::is_tamrel_like(npu_config::global_config().architecture_kind())) {
    const auto params =
        TRY(npu_alu::quantized_mul_params(types.lhs, types.rhs, q->output_element_type));
    for (std::size_t k = 0; k < p.pairs; ++k) {
      // Offsets come off before the multiplication, and the product is kept to its low 32 bits.
      const std::int32_t prod = wrapping_mul(wrapping_sub(words[p.left(k)], params.lhs_offset),
                                             wrapping_sub(words[p.right(k)], params.rhs_offset));
      out[k] = clip(
          wrapping_add(TRY(rescale(prod, params.multiplier, params.shift)), params.output_offset));
    }
    return out;
  }
  const auto params =
      TRY(npu_alu::quantized_mul_rescale(types.lhs, types.rhs, q->output_element_type));
  // Both the factor and the product are narrowed to float, so products beyond 2^24 may lose low
  // bits: 16777217 becomes 16777216. Computing in double would give different results.
  const auto f = static_cast<float>(params.factor);
  for (std::size_t k = 0; k < p.pairs; ++k) {
    const std::int32_t prod = wrapping_mul(wrapping_sub(words[p.left(k)], params.lhs_offset),
                                           wrapping_sub(words[p.right(k)], params.rhs_offset));
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    const float y = std::round(static_cast<float>(prod) * f);
    std::int32_t r = 0;
    // NaN and out-of-range values are handled before the cast, which is undefined for them. The
    // upper test includes 2^31 because int32 ends one below it; the lower is strict because -2^31
    // itself fits.
    if (std::isnan(y)) {
      r = 0;
    } else if (y >= 2147483648.0f) {
      r = std::numeric_limits<std::int32_t>::max();
    } else if (y < -2147483648.0f) {
      r = std::numeric_limits<std::int32_t>::min();
    } else {
      r = static_cast<std::int32_t>(y);
    }
    out[k] = clip(wrapping_add(r, params.output_offset));
  }
  return out;
}

Result<std::vector<std::int32_t>> quantized_div(const VectorEngine& ve, const Buffer& input,
                                                const Clip& clip) {
  const auto* q = TRY(quantization_of(ve));
  const auto types = TRY(split_operand_types(q->input_element_type));
  const auto params =
      TRY(npu_alu::quantized_div_params(types.lhs, types.rhs, q->output_element_type));
  const auto words = TRY(Words<std::int32_t>::of(input, ve.input_shape));
  const Pairing p = TRY(Pairing::of(words.size(), ve.group_size));
  std::vector<std::int32_t> out(p.pairs);
  for (std::size_t k = 0; k < p.pairs; ++k) {
    const std::int32_t a = wrapping_sub(words[p.left(k)], params.lhs_offset);
    const std::int32_t r = words[p.right(k)];
    std::int32_t result = 0;
    // The raw right word equals its offset exactly when the divisor is zero. The result then
    // saturates by the sign of a, with a zero numerator taking the minimum, and no output offset
    // is added.
    if (r == params.rhs_offset) {
      result = a > 0 ? std::numeric_limits<std::int32_t>::max()
                     : std::numeric_limits<std::int32_t>::min();
    } else {
      const auto recip =
          TRY(npu_alu::fixed_point_reciprocal(wrapping_sub(r, params.rhs_offset), 31));
      const std::uint8_t h = npu_alu::count_leading_sign_bits(a);
      // Scales a up by its count of leading sign bits while multiplying by the reciprocal, which
      // keeps more significant bits in g. The final shift takes h off again.
      const std::int32_t g = TRY(rescale(a, recip.reciprocal, static_cast<std::int8_t>(h)));
      // The shift is formed in 8-bit wrapping arithmetic, as the unit does.
      const auto shift =
          static_cast<std::int8_t>(static_cast<std::uint8_t>(params.shift) -
                                   static_cast<std::uint8_t>(recip.num_bits_over_unit) - h);
      result = wrapping_add(TRY(rescale(g, params.multiplier, shift)), params.output_offset);
    }
    out[k] = clip(result);
  }
  return out;
}

Result<std::vector<std::int32_t>> requantize(const VectorEngine& ve, const Buffer& input,
                                             const Clip& clip) {
  // The data is reinterpreted as int32 further down, so both the visible length and the underlying
  // storage must divide into whole words.
  if (input.len() % 4 != 0 || input.storage_len() % 4 != 0) {
    return fail(
        "vector engine: requantised input of {} bytes (storage {}) is no whole number of "
        "words",
        input.len(), input.storage_len());
  }
  const auto* q = TRY(quantization_of(ve));
  const auto [zi, si] = q->input_element_type.zero_point_and_scale();
  const auto [zo, so] = q->output_element_type.zero_point_and_scale();
  const auto params = TRY(npu_alu::RequantParams::create(zi, zo, si, so));
  // Read as one flat run and not through the layout of input_shape, so the output follows the
  // order of the words as they lie, alignment slots included.
  const auto words = input.as_typed_slice<std::int32_t>();
  std::vector<std::int32_t> out(words.begin(), words.end());
  for (std::int32_t& x : out) {
    x = clip(wrapping_add(TRY(rescale(x, params.multiplier, params.shift)), zo));
  }
  return out;
}

Result<std::vector<float>> tu_add(const VectorEngine& ve, const Buffer& input,
                                  std::optional<std::vector<Buffer>>& regs) {
  const auto& buffers = *TRY(registers(regs, 1));
  const auto x = TRY(Words<float>::of(input, ve.input_shape));
  // The register buffer is viewed through input_shape, so both streams have the same length and
  // word i meets word i.
  const auto r = TRY(Words<float>::of(buffers[0], ve.input_shape));
  return add_streams_f32(x.span(), r.span());
}

Result<std::vector<std::int32_t>> quantized_bias_add(const VectorEngine& ve, const Buffer& input,
                                                     std::optional<std::vector<Buffer>>& regs,
                                                     const Clip& clip) {
  // Tested before the architecture is known to matter, because the two branches below ask for
  // different buffer counts.
  if (!regs) return fail("vector engine: the operation needs register buffers, none given");
  if (ve.element_type.kind() != npu_ir_common::ElementKind::Int32) {
    return fail("vector engine: a quantised BiasAdd gives Int32, not {}", ve.element_type);
  }
  const auto x = TRY(Words<std::int32_t>::of(input, ve.input_shape));
  // The output zero point comes from the stage's own element type. The quantisation parameters
  // only made execute choose this path and are not read here.
  const std::int32_t zo = ve.element_type.zero_point();
  std::vector<std::int32_t> out(x.size());
  const auto& config = npu_config::global_config();
  if (npu_config::is_tamrel_like(config.architecture_kind())) {
    const auto& buffers = *TRY(registers(regs, 1));
    const auto reg = TRY(Words<std::int32_t>::of(buffers[0], *TRY(register_shape(ve))));
    const std::size_t b = config.ve_max_access_width;
    if (b == 0 && x.size() != 0) return fail("vector engine: zero access width");
    constexpr std::size_t kRows = 4;
    for (std::size_t a = 0; a < x.size(); ++a) {
      // Start of the block of four rows that covers word a. With b = 8, a = 13 gives i = 32, so
      // the bias is read at 32, the multiplier at 40 and the shift at 48.
      const std::size_t i = (a - a % b) * kRows;
      // i + 2 * b is the highest index read for this word, so this one test covers the bias and
      // multiplier reads as well.
      if (i + 2 * b >= reg.size()) {
        return fail("vector engine: bias block at {} lies outside the register tensor of {}", i,
                    reg.size());
      }
      const std::int8_t shift = TRY(shift_of(reg[i + 2 * b]));
      out[a] = clip(wrapping_add(TRY(rescale(wrapping_add(x[a], reg[i]), reg[i + b], shift)), zo));
    }
    return out;
  }
  // Here each parameter has its own buffer in the layout of the input, one value per element.
  // Exactly four buffers must be given, of which the first three are read.
  const auto& buffers = *TRY(registers(regs, 4));
  const auto bias = TRY(Words<std::int32_t>::of(buffers[0], ve.input_shape));
  const auto multiplier = TRY(Words<std::int32_t>::of(buffers[1], ve.input_shape));
  const auto shift = TRY(Words<std::int32_t>::of(buffers[2], ve.input_shape));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::int8_t s = TRY(shift_of(shift[i]));
    out[i] = clip(wrapping_add(TRY(rescale(wrapping_add(x[i], bias[i]), multiplier[i], s)), zo));
  }
  return out;
}

// Passes the input and three register streams, all viewed through input_shape, to one fused
// integer operation. No quantisation parameters and no clip take part.
Result<std::vector<std::int32_t>> cache_test(const VectorEngine& ve, const Buffer& input,
                                             std::optional<std::vector<Buffer>>& regs) {
  const auto& buffers = *TRY(registers(regs, 3));
  const auto x = TRY(Words<std::int32_t>::of(input, ve.input_shape));
  const auto r0 = TRY(Words<std::int32_t>::of(buffers[0], ve.input_shape));
  const auto r1 = TRY(Words<std::int32_t>::of(buffers[1], ve.input_shape));
  const auto r2 = TRY(Words<std::int32_t>::of(buffers[2], ve.input_shape));
  return fused_add_mul_add_i32(std::vector<std::int32_t>(x.span().begin(), x.span().end()),
                               r0.span(), r1.span(), r2.span());
}

}  // namespace

// Must list exactly the operations computed through Pairing, because output_shape drops an axis
// for these and keeps the input shape for the rest.
bool VectorEngine::is_binary_op() const {
  switch (operation) {
    case VeOperation::ContractionByAdd:
    case VeOperation::ContractionBySub:
    case VeOperation::ContractionByMul:
    case VeOperation::ContractionByDiv:
      return true;
    default:
      return false;
  }
}

Result<BufferShape> VectorEngine::output_shape() const {
  if (!is_binary_op()) return input_shape;
  auto in_slice = input_shape.in_slice_shape();
  if (in_slice.empty()) {
    return fail("vector engine: a binary operation needs an in-slice axis to pair along");
  }
  // The operands alternate along the innermost in-slice axis, so the result loses it. In-slice
  // sizes 3 and 2 with a tail of 8 hold 48 words; removing the 2 leaves 24, one for each pair when
  // chunks are 8 words.
  in_slice.pop_back();
  return BufferShape(input_shape.partitioning_shape(), std::move(in_slice),
                     input_shape.tail_shape(), input_shape.tail_shape_alignment());
}

Result<npu_ir_common::Tensor> VectorEngine::execute(
    const Buffer& input, std::optional<std::vector<Buffer>> register_buffer) const {
  return guard_stops([&]() -> Result<npu_ir_common::Tensor> {
    // Returns before any shape, clip or register handling, so the input buffer goes out under the
    // input shape with its alignment slots as they lie.
    if (operation == VeOperation::Identity) {
      return npu_ir_common::Tensor::create(input_shape, element_type, input);
    }
    // Computed first, so a shape that cannot be paired fails before any arithmetic is done.
    const BufferShape shape = TRY(output_shape());
    const bool quantized = quantization_parameters.get() != nullptr;
    Buffer words;
    switch (operation) {
      case VeOperation::ContractionByAdd:
        // Without parameters this is a float add that uses neither registers nor clip bounds. With
        // them it falls into the subtract case, where quantized_add_sub reads the operation again
        // to choose the sign.
        if (!quantized) {
          words = buffer_of_words(TRY(float_pairs(*this, input, false)));
          break;
        }
        [[fallthrough]];
      case VeOperation::ContractionBySub:
        words = buffer_of_words(
            TRY(quantized_add_sub(*this, input, register_buffer, TRY(Clip::of(clip)))));
        break;
      case VeOperation::ContractionByMul:
        // The float product needs both missing parameters and an architecture that is not
        // tamrel-like. On a tamrel-like one, missing parameters lead into quantized_mul, which
        // reports them as an error.
        if (!quantized &&
            !npu_config::is_tamrel_like(npu_config::global_config().architecture_kind())) {
          words = buffer_of_words(TRY(float_pairs(*this, input, true)));
        } else {
          words = buffer_of_words(TRY(quantized_mul(*this, input, TRY(Clip::of(clip)))));
        }
        break;
      case VeOperation::ContractionByDiv:
        words = buffer_of_words(TRY(quantized_div(*this, input, TRY(Clip::of(clip)))));
        break;
      case VeOperation::TuRequantize:
        words = buffer_of_words(TRY(requantize(*this, input, TRY(Clip::of(clip)))));
        break;
      case VeOperation::BiasAdd:
        // Without parameters a bias add is the same float addition as TuAdd, with the bias as the
        // single register buffer.
        if (quantized) {
          words = buffer_of_words(
              TRY(quantized_bias_add(*this, input, register_buffer, TRY(Clip::of(clip)))));
          break;
        }
        [[fallthrough]];
      case VeOperation::TuAdd:
        words = buffer_of_words(TRY(tu_add(*this, input, register_buffer)));
        break;
      case VeOperation::CacheTest:
        words = buffer_of_words(TRY(cache_test(*this, input, register_buffer)));
        break;
      // Already answered above the switch; the case is here so that the switch names this
      // operation too.
      case VeOperation::Identity:
        break;
    }
    return npu_ir_common::Tensor::create(shape, element_type, std::move(words));
  });
}

}  // namespace npu_ir::tu_ops::corvanta
