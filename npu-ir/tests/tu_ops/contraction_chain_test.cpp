// The contraction side composed: a register file built by hand read by the
// tensor-register-file sequencer, rows through the feed buffer, the
// dot-product engine over both, the adder tree summing the two halves of K
// held by neighbouring slices, and the commit placing the accumulators: a
// matrix product and a padded 3 x 3 convolution equal to plain arithmetic,
// in i8 (wrapping i32 sums of a 64-bit loop) and in bf16 (exact on small
// integers), on any pool size.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;
using testing::element_offset;
using testing::label;
using testing::layout_of;

using Chain = testing::CorvantaChip;

// C = A x B with A of M x K rows (M = slices / 2 x `rows`) and B of K x N
// (N MAC rows): each half of K lies in one slice of a pair.
struct Product {
  // Rows of A held by each slice pair: with 4 slices, M = 4 / 2 x 3 = 6.
  std::uint64_t rows = 3;    // in-slice rows per slice
  // Each test sets this before calling chain_records: mac_width for i8, half of it for bf16, whose
  // elements take two bytes.
  std::uint64_t k_half = 0;  // lanes per slice: one MAC row
  std::uint64_t n = 4;       // MAC rows: output channels
  ElementType type = ElementType::float32();
  // Bytes per element, read only by run_from_sram to turn lanes into a flit size. It has to agree
  // with `type`, so the bf16 case from SRAM sets it to 2.
  std::size_t width = 1;
};

// The configured stages, without any data. chain_records fills them and the two run functions only
// read them, so one instance serves several runs and thread counts.
struct Stages {
  FeedBuffer feed;
  TensorRegisterFileSequencer trf;
  DotProductEngine dpe;
  GlobalAdderTree gat;
  CommitUnit commit;
};

// Each input shape is taken from the output_shape() of the stage before, so the records have to be
// filled in data order: feed, engine, adder tree, commit. A change to an early stage then reaches
// the later ones without a second edit. `p.k_half` must already be set.
Stages chain_records(const Product& p, std::uint64_t slices, const ElementType& filter_type) {
  // The order of the two axes fixes the slice numbering that register_file, fed_rows and sram_of
  // rely on: slice s has m = s / 2 and k = s % 2, so slices 0 and 1 form the first pair.
  const std::vector<AxisTagSize> parts = {{label("m"), slices / 2}, {label("k"), 2}};
  Stages s;
  s.feed.input_shape =
      BufferShape(parts, {{label("a"), p.rows}}, {{label("w"), p.k_half}}, p.k_half);
  s.feed.element_type = p.type;
  s.feed.operations = {FeedBufferOperation::Slice{0}};
  s.feed.sliding = Sliding{p.k_half, {}, 1};
  s.feed.num_channels = 1;
  const BufferShape fed = *s.feed.output_shape();

  // The filter stays in the register file: a stride-0 walk over the fed
  // rows, one MAC row per output channel.
  s.trf.sequencer.element_type = filter_type;
  // The partitioning is the same as on the fed side, so each slice meets the weights for its own
  // half of K.
  s.trf.sequencer.source_shape = BufferShape(parts, {}, {{label("w"), 1}}, 1);
  s.trf.sequencer.projection = npu_ir::Projection(
      StridedShape({{label("a"), p.rows, 0}, {label("f"), 1, 0}, {label("w"), p.k_half, 1}}, 0));
  // One MAC row per column of B; the engine's mac_rows below has to be the same number.
  s.trf.mac_rows = p.n;

  s.dpe.input_shape = fed;
  s.dpe.input_element_type = p.type;
  s.dpe.filter_element_type = filter_type;
  // The sum runs over the lanes of the tail, so one slice yields the partial dot product over its
  // own K / 2 elements.
  s.dpe.tail_contraction_mode = TailContractionMode{TailContractionMode::ContractionByAdd{1}};
  s.dpe.mac_rows = p.n;
  s.dpe.acc_major_mode = AccMajorMode::ColMajor;
  const BufferShape acc = *s.dpe.output_shape();

  s.gat.input_shape = acc;
  s.gat.element_type = s.dpe.output_element_type();
  // Adding across the innermost partitioning axis, k, joins the two partial sums of a pair.
  // Without it a slice would commit a sum over only half of K.
  s.gat.contraction_mode = GatContractionMode::GatAdd;
  s.gat.num_contraction_axes = 1;

  s.commit.input_shape = *s.gat.output_shape();
  s.commit.input_element_type = s.gat.element_type;
  s.commit.execution_context = ExecutionContext::main(false);
  // The leaves name the axes in the order the commit writes them: a, f, n. With two in-slice axes,
  // a and f become rows and n the tail, which is why the tests look results up as {m, half, a, 0,
  // j}.
  s.commit.axis_info_map = {npu_ir::AxisInfo::Leaf{{label("a"), p.rows}, 0},
                            npu_ir::AxisInfo::Leaf{{label("f"), 1}, 1},
                            npu_ir::AxisInfo::Leaf{{label("n"), p.n}, 2}};
  s.commit.padding_info_map = {{0, 0}, {0, 0}, {0, 0}};
  s.commit.axis_order = {0, 1, 2};
  s.commit.num_in_slice_axes = 2;
  // Aligning the tail to its own size leaves no gap between rows: with N = 4, row a starts 4
  // accumulators after row a - 1.
  s.commit.output_tail_shape_alignment = p.n;
  return s;
}

// The register file: in slice (m, k), MAC row j holds B[k x K/2 + w][j].
template <typename T>
Buffer register_file(const Product& p, std::uint64_t slices, const std::vector<T>& b) {
  const auto& config = npu_config::global_config();
  // The vector covers the full register file of every slice, and whatever the loops leave
  // unwritten stays zero.
  std::vector<T> rf(config.register_file_size * slices / sizeof(T));
  // Elements from one MAC row to the next. The file is split evenly among the N rows, so the
  // stride depends on the file size and not on k_half; the weights fill only the start of each
  // share.
  const std::uint64_t row = config.register_file_size / p.n / sizeof(T);
  // With k_half = 32 and N = 4, slice 3, MAC row 2, lane 5 takes b[(1 x 32 + 5) x 4 + 2] = b[150],
  // which is B[37][2]. Slice 1 gets the same value, since only s % 2 selects the half.
  for (std::uint64_t s = 0; s < slices; ++s)
    for (std::uint64_t j = 0; j < p.n; ++j)
      for (std::uint64_t w = 0; w < p.k_half; ++w)
        rf[s * config.register_file_size / sizeof(T) + j * row + w] =
            b[((s % 2) * p.k_half + w) * p.n + j];
  return Buffer::from_vec(rf);
}

// The fed input: in slice (m, k), row a holds A[m x rows + a][k x K/2 ..].
template <typename T>
Buffer fed_rows(const Product& p, std::uint64_t slices, const std::vector<T>& a) {
  // Rows are packed without padding, in the layout of the feed buffer's input shape.
  std::vector<T> x(slices * p.rows * p.k_half);
  // With rows = 3 and k_half = 32, slice 3, row 1, lane 5 is x[(3 x 3 + 1) x 32 + 5] = x[325] and
  // takes a[(1 x 3 + 1) x 64 + 32 + 5] = a[293], which is A[4][37].
  for (std::uint64_t s = 0; s < slices; ++s)
    for (std::uint64_t r = 0; r < p.rows; ++r)
      for (std::uint64_t w = 0; w < p.k_half; ++w)
        x[(s * p.rows + r) * p.k_half + w] =
            a[((s / 2) * p.rows + r) * 2 * p.k_half + (s % 2) * p.k_half + w];
  return Buffer::from_vec(x);
}

// Takes bare buffers, so the caller answers for their layout: `rows` in the feed buffer's input
// shape, `rf` a full register file per slice. The first stage that fails ends the chain and its
// error is returned.
npu_utils::Result<npu_ir_common::Tensor> run(const Stages& s, const Buffer& rows,
                                             const Buffer& rf) {
  // The filter stream and the fed rows are independent of each other, but both must exist before
  // the engine runs.
  const auto filter = TRY(s.trf.execute(rf));
  const auto fed = TRY(s.feed.execute(rows));
  const auto acc = TRY(s.dpe.execute(fed.buffer(), filter.buffer()));
  const auto summed = TRY(s.gat.execute(acc.buffer()));
  return s.commit.execute_to_tensor(summed.buffer());
}

TEST_P(Chain, Int8MatrixProductIsBitExact) {
  Product p;
  p.k_half = npu_config::global_config().mac_width;
  // The zero point of 3 is what the reference sum subtracts from each element of A. The filter's
  // zero point is 0, so B enters the sum unchanged.
  p.type = *ElementType::int8_from_scale(3, 0.5);
  const ElementType filter_type = *ElementType::int8_from_scale(0, 1.0);
  const Stages s = chain_records(p, slices(), filter_type);
  const std::uint64_t m = slices() / 2 * p.rows;
  const std::uint64_t k = 2 * p.k_half;
  std::vector<std::int8_t> a(m * k);
  std::vector<std::int8_t> b(k * p.n);
  // The cast wraps modulo 256, so i = 4 gives 159, stored as -97. Since 37 and 53 are odd, each
  // sequence passes through all 256 values before it repeats, negative ones and extremes included.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::int8_t>(i * 37 + 11);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::int8_t>(i * 53 + 5);
  const Buffer rows = fed_rows(p, slices(), a);
  const Buffer rf = register_file(p, slices(), b);
  // Runs the same stages on the same buffers, with only the thread count changing between calls.
  auto once = [&](int threads) {
    return npu_utils::with_parallel_threads(threads, [&] { return run(s, rows, rf); });
  };
  const auto got = once(1);
  ASSERT_TRUE(got) << got.error().message();
  const BufferShape& out = layout_of(*got);
  const auto c = got->buffer().as_typed_slice<std::int32_t>();
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < p.n; ++j) {
      // Summed in 64 bits and cut to 32 only at the comparison, so the reference itself never
      // overflows while still wrapping the way an i32 accumulator does.
      std::int64_t sum = 0;
      for (std::uint64_t t = 0; t < k; ++t) sum += std::int64_t{a[i * k + t] - 3} * b[t * p.n + j];
      // Both slices of a pair must hold the complete sum, not just the first one.
      for (std::uint64_t half = 0; half < 2; ++half)
        ASSERT_EQ(c[element_offset(out, {i / p.rows, half, i % p.rows, 0, j})],
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)));
    }
  // The whole buffer is compared byte for byte, so a difference outside the elements checked above
  // would show as well.
  const auto again = once(4);
  ASSERT_TRUE(again);
  EXPECT_EQ(testing::bytes_of(again->buffer()), testing::bytes_of(got->buffer()));
}

// Keeps the upper half of the f32 bits, which is truncation and not rounding. It is exact when the
// lower 16 bits are zero, as for small integers: 3.0f is 0x40400000 and becomes 0x4040.
std::uint16_t chain_bf16(float f) {
  return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(f) >> 16);
}

TEST_P(Chain, Bfloat16MatrixProductIsExactOnSmallIntegers) {
  Product p;
  // Two-byte elements halve the lanes that fit a MAC row of mac_width bytes.
  p.k_half = npu_config::global_config().mac_width / 2;
  p.type = ElementType::bfloat16();
  const Stages s = chain_records(p, slices(), ElementType::bfloat16());
  const std::uint64_t m = slices() / 2 * p.rows;
  const std::uint64_t k = 2 * p.k_half;
  std::vector<std::uint16_t> a(m * k);
  std::vector<std::uint16_t> b(k * p.n);
  // Centres the remainder on zero: mod 9 gives -4 .. 4 and mod 7 gives -3 .. 3. The remainder
  // becomes an int before the subtraction, because an unsigned one would wrap below zero.
  auto small = [](std::size_t i, int mod) {
    return static_cast<float>(static_cast<int>(i % mod) - mod / 2);
  };
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = chain_bf16(small(i * 7, 9));
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = chain_bf16(small(i * 5, 7));
  const auto got = run(s, fed_rows(p, slices(), a), register_file(p, slices(), b));
  ASSERT_TRUE(got) << got.error().message();
  const BufferShape& out = layout_of(*got);
  const auto c = got->buffer().as_typed_slice<float>();
  auto value = [](std::uint16_t h) { return std::bit_cast<float>(std::uint32_t{h} << 16); };
  for (std::uint64_t i = 0; i < m; ++i)
    for (std::uint64_t j = 0; j < p.n; ++j) {
      // Each product is an integer of magnitude at most 4 x 3 = 12. While partial sums stay below
      // 2^24, f32 holds them exactly, so the order in which the hardware stages add cannot change
      // the result and equality is a fair check.
      float sum = 0;
      for (std::uint64_t t = 0; t < k; ++t) sum += value(a[i * k + t]) * value(b[t * p.n + j]);
      ASSERT_EQ(c[element_offset(out, {i / p.rows, 0, i % p.rows, 0, j})], sum) << i << " " << j;
    }
}

// The fetch side ahead of the chain: A's rows come from SRAM through the
// fetch sequencer and the fetch network; B's MAC rows lie in SRAM each
// followed by a flit the load drops (two flits per period, one valid) and
// reach the tensor register file through its row-group load.
struct Sram {
  // A in the layout fed_rows gives, which the fetch side is expected to deliver unchanged.
  Buffer rows;
  // B with twice the space per MAC row: k_half weights, then k_half filler elements.
  Buffer filter;
};

template <typename T>
Sram sram_of(const Product& p, std::uint64_t slices, const std::vector<T>& a,
             const std::vector<T>& b) {
  Sram s{fed_rows(p, slices, a), Buffer()};
  // Everything starts as filler and the loops overwrite only the first flit of each pair. In i8
  // the filler is 90, so a filler flit taken for weights would shift the sums.
  std::vector<T> f(slices * p.n * 2 * p.k_half, T(0x5A));
  // With N = 4 and k_half = 32, MAC row 2 of slice 1 starts at (4 + 2) x 64 = 384; its weights end
  // at 415 and filler follows up to 447.
  for (std::uint64_t sl = 0; sl < slices; ++sl)
    for (std::uint64_t j = 0; j < p.n; ++j)
      for (std::uint64_t w = 0; w < p.k_half; ++w)
        f[(sl * p.n + j) * 2 * p.k_half + w] = b[((sl % 2) * p.k_half + w) * p.n + j];
  s.filter = Buffer::from_vec(f);
  return s;
}

npu_utils::Result<npu_ir_common::Tensor> run_from_sram(const Stages& s, const Product& p,
                                                       std::uint64_t slices,
                                                       const ElementType& filter_type,
                                                       const Buffer& rows, const Buffer& filter) {
  const auto& config = npu_config::global_config();
  const std::vector<AxisTagSize> parts = {{label("m"), slices / 2}, {label("k"), 2}};
  // In bytes: mac_width x 1 for i8 and mac_width / 2 x 2 for bf16, so both types move flits of the
  // same size.
  const std::uint64_t flit = p.k_half * p.width;

  const FetchSequencer fetch =
      TRY(FetchSequencer::create(s.feed.input_shape, p.type, std::nullopt, std::nullopt));
  FetchNetwork network;
  network.input_shape = TRY(fetch.output_shape());
  network.element_type = p.type;
  network.flit_size = flit;
  const auto fetched = TRY(fetch.execute(std::span(&rows, 1)));
  const auto delivered = TRY(network.execute(fetched.buffer()));
  // The buffer goes on to run without its shape, and the feed buffer reads it by its own input
  // shape. A different layout would surface there as wrong numbers, so it is reported here by name
  // instead.
  if (layout_of(delivered) != s.feed.input_shape) {
    return npu_utils::fail("the fetch side delivers {}",
                           npu_ir_common::to_string(layout_of(delivered)));
  }

  LoadTensorRegisterFile load;
  load.mac_rows = p.n;
  LoadRegisterFile& l = load.load_register_file;
  // Per slice, N rows of 2 x k_half elements aligned to k_half, so each MAC row arrives as two
  // flits: weights first, filler second.
  l.fetch_network.input_shape =
      BufferShape(parts, {{label("j"), p.n}}, {{label("w"), 2 * p.k_half}}, p.k_half);
  l.fetch_network.element_type = filter_type;
  l.fetch_network.flit_size = flit;
  l.write_to_rf.input_shape = BufferShape(parts, {}, {}, 1);
  l.write_to_rf.element_type = filter_type;
  // The size counts the dropped flits too and equals one slice's share of the SRAM filter: N = 4
  // with 32-byte flits gives 256 bytes.
  l.write_to_rf.rf_size = p.n * 2 * flit;
  l.write_to_rf.write_flits_per_period = 2;
  l.write_to_rf.write_valid_flits_per_period = 1;
  l.write_to_rf.write_flit_size = flit;
  // Covers the whole register file of every slice, as register_file does, because the same
  // sequencer reads it in run. The load writes into this buffer in place.
  Buffer trf = TRY(Buffer::alloc(config.register_file_size * slices));
  TRY(load.execute(filter, trf));
  return run(s, delivered.buffer(), trf);
}

TEST_P(Chain, MatrixProductsFromSramThroughTheFetchSide) {
  const std::uint64_t mac = npu_config::global_config().mac_width;
  {
    Product p;
    p.k_half = mac;
    // A negative zero point this time: subtracting -2 is the + 2 in the reference sum.
    p.type = *ElementType::int8_from_scale(-2, 0.5);
    const ElementType filter_type = *ElementType::int8_from_scale(0, 1.0);
    const Stages s = chain_records(p, slices(), filter_type);
    const std::uint64_t m = slices() / 2 * p.rows;
    const std::uint64_t k = 2 * p.k_half;
    std::vector<std::int8_t> a(m * k);
    std::vector<std::int8_t> b(k * p.n);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::int8_t>(i * 41 + 7);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::int8_t>(i * 59 + 13);
    const auto sram = sram_of(p, slices(), a, b);
    auto once = [&](int threads) {
      return npu_utils::with_parallel_threads(threads, [&] {
        return run_from_sram(s, p, slices(), filter_type, sram.rows, sram.filter);
      });
    };
    const auto got = once(1);
    ASSERT_TRUE(got) << got.error().message();
    const BufferShape& out = layout_of(*got);
    const auto c = got->buffer().as_typed_slice<std::int32_t>();
    for (std::uint64_t i = 0; i < m; ++i)
      for (std::uint64_t j = 0; j < p.n; ++j) {
        std::int64_t sum = 0;
        for (std::uint64_t t = 0; t < k; ++t)
          sum += std::int64_t{a[i * k + t] + 2} * b[t * p.n + j];
        for (std::uint64_t half = 0; half < 2; ++half)
          ASSERT_EQ(c[element_offset(out, {i / p.rows, half, i % p.rows, 0, j})],
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)));
      }
    const auto again = once(4);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(testing::bytes_of(again->buffer()), testing::bytes_of(got->buffer()));
  }
  {
    Product p;
    p.k_half = mac / 2;
    p.type = ElementType::bfloat16();
    // Without this the flit would be computed as mac / 2 bytes, half of what k_half bf16 elements
    // occupy.
    p.width = 2;
    const Stages s = chain_records(p, slices(), ElementType::bfloat16());
    const std::uint64_t m = slices() / 2 * p.rows;
    const std::uint64_t k = 2 * p.k_half;
    std::vector<std::uint16_t> a(m * k);
    std::vector<std::uint16_t> b(k * p.n);
    auto small = [](std::size_t i, int mod) {
      return static_cast<float>(static_cast<int>(i % mod) - mod / 2);
    };
    // Values from -5 to 5 against weights from -3 to 3, so the f32 reference sum stays exact.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = chain_bf16(small(i * 5, 11));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = chain_bf16(small(i * 3, 7));
    const auto sram = sram_of(p, slices(), a, b);
    const auto got = run_from_sram(s, p, slices(), ElementType::bfloat16(), sram.rows, sram.filter);
    ASSERT_TRUE(got) << got.error().message();
    const BufferShape& out = layout_of(*got);
    const auto c = got->buffer().as_typed_slice<float>();
    auto value = [](std::uint16_t h) { return std::bit_cast<float>(std::uint32_t{h} << 16); };
    for (std::uint64_t i = 0; i < m; ++i)
      for (std::uint64_t j = 0; j < p.n; ++j) {
        float sum = 0;
        for (std::uint64_t t = 0; t < k; ++t) sum += value(a[i * k + t]) * value(b[t * p.n + j]);
        ASSERT_EQ(c[element_offset(out, {i / p.rows, 0, i % p.rows, 0, j})], sum) << i << " " << j;
      }
  }
}

// A 3 x 3 convolution with padding 1, two output channels (MAC rows) and
// the accumulators in column-major order: slice y computes output row y;
// its fed rows are the image rows y - 1 .. y + 1 of every channel, each
// repeated for the three column taps, which the feed buffer shifts by -1, 0
// and +1 (the front padding giving the left border); the register file
// holds each channel's weights for every lane; the engine contracts the
// rows, channels and taps in the head. In i8 (T = std::int8_t) against
// wrapping sums of a 64-bit loop, in bf16 (T = std::uint16_t, the bits) on
// small integers against exact f32 sums; on one thread and on four.
template <typename T>
void check_convolution(std::uint64_t h) {
  // The element type doubles as the switch: uint16_t stands for bf16 bits, int8_t for i8.
  constexpr bool kFloat = std::is_same_v<T, std::uint16_t>;
  const std::uint64_t w = 8;
  const std::uint64_t channels = 3;
  const std::uint64_t outs = 2;
  const ElementType type = kFloat ? ElementType::bfloat16() : *ElementType::int8_from_scale(0, 1.0);
  // Image and weights are kept as plain integers for both types, so one reference loop serves
  // both; stored() converts them only when a buffer is filled.
  std::vector<std::int64_t> image(channels * h * w);
  std::vector<std::int64_t> weights(outs * channels * 9);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] =
        kFloat ? static_cast<std::int64_t>(i * 5 % 9) - 4 : static_cast<std::int8_t>(i * 71 + 3);
  // In the i8 case the subtraction is unsigned and wraps for the first indices, but the cast to
  // eight bits restores the value: i = 0 gives -40.
  for (std::size_t i = 0; i < weights.size(); ++i)
    weights[i] =
        kFloat ? static_cast<std::int64_t>(i * 3 % 7) - 3 : static_cast<std::int8_t>(i * 29 - 40);
  auto stored = [](std::int64_t v) -> T {
    if constexpr (kFloat) {
      return chain_bf16(static_cast<float>(v));
    } else {
      return static_cast<T>(v);
    }
  };
  // Coordinates are signed so that -1 can be recognised. Anything outside the image reads as 0,
  // which is the padding, and with a zero point of 0 that stored zero also counts as zero.
  auto pixel = [&](std::int64_t c, std::int64_t y, std::int64_t x) -> std::int64_t {
    if (y < 0 || x < 0 || y >= static_cast<std::int64_t>(h) || x >= static_cast<std::int64_t>(w))
      return 0;
    return image[(static_cast<std::uint64_t>(c) * h + static_cast<std::uint64_t>(y)) * w +
                 static_cast<std::uint64_t>(x)];
  };

  FeedBuffer feed;
  feed.input_shape =
      BufferShape({{label("y"), h}}, {{label("ky"), 3}, {label("c"), channels}, {label("kx"), 3}},
                  {{label("x"), w}}, w);
  feed.element_type = type;
  // For a row x0 .. x7, tap 0 sees 0, x0 .. x6, tap 1 sees x0 .. x7, and tap 2 sees x1 .. x7
  // followed by the right border, which the reference counts as 0.
  feed.operations = {FeedBufferOperation::ZeroPadLeft{1}, FeedBufferOperation::Slice{0},
                     FeedBufferOperation::Slice{1}};
  feed.sliding = Sliding{w, {}, 1};
  feed.num_channels = 1;
  // Axis 2 among the in-slice axes is kx, the one whose three taps differ in shift.
  feed.initial_shift_dim = OptionInitialShiftDim(OptionInitialShiftDimSome{2});
  std::vector<T> rows(h * 9 * channels * w);
  // The row is written unshifted for every kx. For y = 0 and ky = 0 the image row is -1, so pixel
  // fills it with zeros; the last slice does the same for ky = 2.
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t ky = 0; ky < 3; ++ky)
      for (std::uint64_t c = 0; c < channels; ++c)
        for (std::uint64_t kx = 0; kx < 3; ++kx)
          for (std::uint64_t x = 0; x < w; ++x)
            rows[element_offset(feed.input_shape, {y, ky, c, kx, x})] =
                stored(pixel(static_cast<std::int64_t>(c), static_cast<std::int64_t>(y + ky) - 1,
                             static_cast<std::int64_t>(x)));

  // Weight (oc, c, ky, kx) at (ky x channels + c) x 3 + kx of MAC row oc,
  // the same for every lane.
  const auto& config = npu_config::global_config();
  const std::uint64_t lanes = config.mac_width / sizeof(T);
  TensorRegisterFileSequencer trf;
  trf.sequencer.element_type = type;
  trf.sequencer.source_shape = BufferShape({{label("y"), h}}, {}, {{label("x"), 1}}, 1);
  // The strides mirror the register layout: ky = 2, c = 1, kx = 0 lies at 2 x 9 + 1 x 3 + 0 = 21.
  // Stride 0 on x hands the same weight to every lane.
  trf.sequencer.projection =
      npu_ir::Projection(StridedShape({{label("ky"), 3, static_cast<std::int64_t>(3 * channels)},
                                       {label("c"), channels, 3},
                                       {label("kx"), 3, 1},
                                       {label("f"), 1, 0},
                                       {label("x"), lanes, 0}},
                                      0));
  trf.mac_rows = outs;
  const std::uint64_t rf_elements = config.register_file_size / sizeof(T);
  std::vector<T> rf(rf_elements * h);
  // Every slice receives the same weights, since each computes a different output row with one
  // kernel. The weights are indexed (oc, c, ky, kx) but stored (ky, c, kx): for oc = 1, c = 1, ky
  // = 2, kx = 0, weights[42] goes to offset 21 of MAC row 1.
  for (std::uint64_t s = 0; s < h; ++s)
    for (std::uint64_t oc = 0; oc < outs; ++oc)
      for (std::uint64_t ky = 0; ky < 3; ++ky)
        for (std::uint64_t c = 0; c < channels; ++c)
          for (std::uint64_t kx = 0; kx < 3; ++kx)
            rf[s * rf_elements + oc * (rf_elements / outs) + (ky * channels + c) * 3 + kx] =
                stored(weights[((oc * channels + c) * 3 + ky) * 3 + kx]);

  DotProductEngine dpe;
  dpe.input_element_type = type;
  dpe.filter_element_type = type;
  // Contracting ky, c and kx leaves x alone, so each lane accumulates its own output column. The
  // matrix product does the opposite and sums over the lanes.
  dpe.head_contraction_mode = HeadContractionMode::by_add({0, 1, 2});
  dpe.mac_rows = outs;
  dpe.acc_major_mode = AccMajorMode::ColMajor;

  auto convolve = [&](int threads) {
    return npu_utils::with_parallel_threads(
        threads, [&]() -> npu_utils::Result<npu_ir_common::Tensor> {
          const auto fed = TRY(feed.execute(Buffer::from_vec(rows)));
          const auto filter = TRY(trf.execute(Buffer::from_vec(rf)));
          // A copy per run, because the input shape is known only once the feed buffer has
          // produced its result.
          DotProductEngine e = dpe;
          e.input_shape = layout_of(fed);
          const auto acc = TRY(e.execute(fed.buffer(), filter.buffer()));
          // No contraction mode is set: slice y already holds complete sums for output row y.
          GlobalAdderTree gat;
          gat.input_shape = layout_of(acc);
          gat.element_type = acc.element_type();
          const auto summed = TRY(gat.execute(acc.buffer()));
          CommitUnit commit;
          commit.input_shape = layout_of(summed);
          commit.input_element_type = summed.element_type();
          commit.execution_context = ExecutionContext::main(false);
          // Rows are indexed by f and x and the tail by output channel, so a result is found at
          // {y, 0, x, oc}.
          commit.axis_info_map = {npu_ir::AxisInfo::Leaf{{label("f"), 1}, 0},
                                  npu_ir::AxisInfo::Leaf{{label("x"), w}, 1},
                                  npu_ir::AxisInfo::Leaf{{label("o"), outs}, 2}};
          commit.padding_info_map = {{0, 0}, {0, 0}, {0, 0}};
          commit.axis_order = {0, 1, 2};
          commit.num_in_slice_axes = 2;
          commit.output_tail_shape_alignment = outs;
          return commit.execute_to_tensor(summed.buffer());
        });
  };
  const auto out = convolve(1);
  ASSERT_TRUE(out) << out.error().message();
  using Acc = std::conditional_t<kFloat, float, std::int32_t>;
  // The type of `out` depends on T, so the `template` keyword is needed for the call to parse.
  const auto values = out->buffer().template as_typed_slice<Acc>();
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (std::uint64_t oc = 0; oc < outs; ++oc) {
        std::int64_t sum = 0;
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(channels); ++c)
          for (std::int64_t ky = 0; ky < 3; ++ky)
            for (std::int64_t kx = 0; kx < 3; ++kx)
              sum += pixel(c, static_cast<std::int64_t>(y) + ky - 1,
                           static_cast<std::int64_t>(x) + kx - 1) *
                     weights[((oc * channels + static_cast<std::uint64_t>(c)) * 3 +
                              static_cast<std::uint64_t>(ky)) *
                                 3 +
                             static_cast<std::uint64_t>(kx)];
        // The i8 sum wraps to 32 bits through uint32_t. The bf16 sum has at most 27 terms of
        // magnitude 12, or 324, and converts to f32 exactly.
        const Acc expected =
            kFloat ? static_cast<Acc>(sum) : static_cast<Acc>(static_cast<std::uint32_t>(sum));
        ASSERT_EQ(values[element_offset(layout_of(*out), {y, 0, x, oc})], expected)
            << y << " " << x << " " << oc;
      }
  const auto again = convolve(4);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(testing::bytes_of(again->buffer()), testing::bytes_of(out->buffer()));
}

// The slice count becomes the image height, one output row per slice.
TEST_P(Chain, Int8ConvolutionIsBitExact) {
  check_convolution<std::int8_t>(slices());
}

TEST_P(Chain, Bfloat16ConvolutionIsExactOnSmallIntegers) {
  check_convolution<std::uint16_t>(slices());
}

// Runs each TEST_P above once per preset; the fixture installs the preset before the body runs, so
// global_config() and slices() follow it.
INSTANTIATE_TEST_SUITE_P(Chips, Chain, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta
