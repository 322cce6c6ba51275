// The contraction side on the "corvanta" chip (64 slices, MAC rows of 64
// bytes), one thread:
// - an i8 3 x 3 convolution, 64 to 64 channels on 56 x 56 (padding 1), as
//   the tensor unit runs it: the register-file sequencer delivers the
//   filter to every row, the dot-product engine multiplies the fed rows
//   (one per output position, tap and slice; 64 channels each) with it,
//   contracting channels in the tail and taps in the head; against a naive
//   i64 loop over the same multiply-adds and against
//   npu_alu::quantized_conv2d on the same operands; composed with the feed
//   buffer ahead and the adder tree and the commit behind;
// - the commit unit placing 25 MiB (in-slice axes exchanged, 32-byte runs)
//   against memcpy of as many bytes;
// - the float path per 64-byte bf16 row pair against a plain 32-lane f32
//   dot product.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "npu-alu/benchmarks/conv3x3_baselines.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

// Named: the benchmarks of this folder share a unity unit.
namespace contraction_bench {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;

constexpr std::size_t kSide = 56;
constexpr std::size_t kChannels = 64;
constexpr std::size_t kTaps = 9;
constexpr std::size_t kSlices = 64;
// The division has to be exact: 56 x 56 = 3136 pixels over 64 slices gives 49. fed_rows sizes its
// vector with this count but loops over all the pixels, so a side such as 57 (3249 pixels, 50 x 64
// = 3200 places) would make it write past the end.
constexpr std::size_t kPositions = kSide * kSide / kSlices;  // 49 per slice

AxisTag tag(const char* s) {
  return AxisTag::label(s);
}

// The output channel is the outermost filter axis, so the 9 x 64 = 576 weights of one output
// channel lie together and register_file can copy them with a single memcpy.
struct Operands {
  std::vector<std::int8_t> image;   // [56, 56, 64]
  std::vector<std::int8_t> filter;  // [64 out, 3, 3, 64 in]
};

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid and the convolution benchmarks all start from the same bytes.
const Operands& operands() {
  static const Operands o = [] {
    Operands x;
    x.image.resize(kSide * kSide * kChannels);
    x.filter.resize(kChannels * kTaps * kChannels);
    // The cast wraps modulo 256, which spreads the values over the whole i8 range: i = 4 gives
    // 149, stored as -107. The factor is odd, so 256 consecutive elements take 256 different
    // values.
    for (std::size_t i = 0; i < x.image.size(); ++i)
      x.image[i] = static_cast<std::int8_t>(i * 37 + 1);
    for (std::size_t i = 0; i < x.filter.size(); ++i)
      x.filter[i] = static_cast<std::int8_t>(i * 53 + 7);
    return x;
  }();
  return o;
}

// The fed rows: slice s, position q (output pixel s x 49 + q), tap t: the
// 64 input channels under that tap, zero (the zero point) outside.
Buffer fed_rows() {
  const Operands& o = operands();
  // The zero fill is the padding of the convolution: the loop below skips taps that fall outside
  // the image and relies on their rows already being zero.
  std::vector<std::int8_t> rows(kSlices * kPositions * kTaps * kChannels, 0);
  for (std::size_t pixel = 0; pixel < kSide * kSide; ++pixel) {
    const std::size_t y = pixel / kSide, x = pixel % kSide;
    for (std::size_t t = 0; t < kTaps; ++t) {
      // Tap t stands at row t / 3 and column t % 3 of the window, and the 1 taken off centres it
      // on the pixel. The cast comes before the subtraction so that the border gives -1 and not a
      // huge unsigned value. Pixel 0 with tap 0 gives (-1, -1) and is skipped, with tap 4 it gives
      // (0, 0).
      const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(y + t / 3) - 1;
      const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(x + t % 3) - 1;
      if (sy < 0 || sx < 0 || sy >= static_cast<std::ptrdiff_t>(kSide) ||
          sx >= static_cast<std::ptrdiff_t>(kSide))
        continue;
      // Since pixel = s x 49 + q, the row number pixel x 9 + t is already in slice, position, tap
      // order, the order records() declares to the engine. Pixel 50 is slice 1, position 1, and
      // its tap 4 is row 454, starting at byte 29056.
      std::memcpy(
          rows.data() + (pixel * kTaps + t) * kChannels,
          o.image.data() +
              (static_cast<std::size_t>(sy) * kSide + static_cast<std::size_t>(sx)) * kChannels,
          kChannels);
    }
  }
  return Buffer::from_vec(rows);
}

// The register file of every slice: MAC row j holds output channel j's
// weights tap after tap.
Buffer register_file() {
  const Operands& o = operands();
  // The size comes from the global configuration, so the caller's ScopedGlobalConfig must already
  // be in place.
  const std::uint64_t size = npu_config::global_config().register_file_size;
  std::vector<std::int8_t> rf(size * kSlices, 0);
  // Distance in bytes between the starts of two MAC rows. It must be at least the 576 bytes copied
  // into each, which asks for a register file of 36864 bytes or more per slice; with less, channel
  // j + 1 would overwrite the end of channel j. What lies beyond the 576 bytes stays zero.
  const std::uint64_t row = size / kChannels;
  for (std::size_t s = 0; s < kSlices; ++s)
    for (std::size_t j = 0; j < kChannels; ++j)
      std::memcpy(rf.data() + s * size + j * row, o.filter.data() + j * kTaps * kChannels,
                  kTaps * kChannels);
  return Buffer::from_vec(rf);
}

// The two records describe the same loop nest: the sequencer's output is the engine's filter
// operand, so its projection has to list the same head and tail axes as the engine's input_shape.
// Change them together.
struct Records {
  cv::TensorRegisterFileSequencer trf;
  cv::DotProductEngine dpe;
};

Records records() {
  const ElementType i8 = *ElementType::int8_from_scale(0, 1.0);
  Records r;
  r.trf.sequencer.element_type = i8;
  r.trf.sequencer.source_shape = BufferShape({{tag("s"), kSlices}}, {}, {{tag("c"), 1}}, 1);
  // Each axis is given as tag, size and stride in bytes of the register file row. Stride 0 on q
  // rereads the same weights for each of the 49 positions, t steps over 64 channels and c over
  // one. Tap 2, channel 5 is thus read at 2 x 64 + 5 = 133 for whichever q, matching the tap after
  // tap layout of register_file().
  r.trf.sequencer.projection =
      npu_ir::Projection(StridedShape({{tag("q"), kPositions, 0},
                                       {tag("t"), kTaps, static_cast<std::int64_t>(kChannels)},
                                       {tag("c"), kChannels, 1}},
                                      0));
  // One MAC row per output channel. The engine below gets the same number, and register_file()
  // divides its bytes by it as well.
  r.trf.mac_rows = kChannels;
  r.dpe.input_shape =
      BufferShape({{tag("s"), kSlices}}, {{tag("q"), kPositions}, {tag("t"), kTaps}},
                  {{tag("c"), kChannels}}, kChannels);
  r.dpe.input_element_type = i8;
  r.dpe.filter_element_type = i8;
  // Together the two contractions leave one accumulator per position and output channel, the sum
  // of 9 x 64 = 576 products. A product is at most 128 x 128 = 16384 in magnitude, so a sum stays
  // within 9437184, which needs 25 signed bits.
  r.dpe.head_contraction_mode = cv::HeadContractionMode::by_add({1});
  r.dpe.tail_contraction_mode =
      cv::TailContractionMode{cv::TailContractionMode::ContractionByAdd{1}};
  r.dpe.mac_rows = kChannels;
  r.dpe.acc_major_mode = cv::AccMajorMode::ColMajor;
  return r;
}

// The filter is delivered again in each iteration, so the time covers sequencer and engine;
// BM_ConvolutionEngineAlone leaves the delivery out, and the difference between the two is the
// sequencer's share.
void BM_ConvolutionThroughTheEngine(benchmark::State& state) {
  // Has to come before register_file(), which reads the configuration, and stays in force until
  // the function returns.
  const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name("corvanta"));
  const Records r = records();
  const Buffer rows = fed_rows();
  const Buffer rf = register_file();
  // The early returns in the body leave only this lambda, so the statement after the call is still
  // reached when a stage fails.
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      auto filter = r.trf.execute(rf);
      if (!filter) return state.SkipWithError(filter.error().message().c_str());
      auto acc = r.dpe.execute(rows, filter->buffer());
      if (!acc) return state.SkipWithError(acc.error().message().c_str());
      benchmark::DoNotOptimize(acc->buffer().data());
    }
  });
  // 56 x 56 x 9 x 64 x 64 = 115605504 per iteration. Taps outside the image are counted too,
  // because the engine is fed their zero rows like the others.
  state.counters["MACs"] = static_cast<double>(kSide * kSide * kTaps * kChannels * kChannels);
}

// The whole contraction side: the rows through the feed buffer (one
// unshifted window of the 64 channels per row), the register-file sequencer,
// the engine, the adder tree (no slices folded) and the commit placing the
// accumulators in a new tensor.
void BM_ConvolutionComposed(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name("corvanta"));
  const ElementType i8 = *ElementType::int8_from_scale(0, 1.0);
  Records r = records();
  cv::FeedBuffer feed;
  // From here on each stage takes its input shape from the output_shape() of the stage before it,
  // so the statements must stay in pipeline order. A shape that does not fit is reported before
  // any timing starts.
  feed.input_shape = r.dpe.input_shape;
  feed.element_type = i8;
  feed.operations = {npu_ir::tu_ops::FeedBufferOperation::Slice{0}};
  feed.sliding = npu_ir::tu_ops::Sliding{kChannels, {}, 1};
  feed.num_channels = 1;
  auto fed_shape = feed.output_shape();
  if (!fed_shape) return state.SkipWithError(fed_shape.error().message().c_str());
  // The feed's shape replaces the one set by records(), and with it the old projection no longer
  // fits. The new one adds the window axis with stride 0, as an axis of size 1 never advances, and
  // the bytes read from the register file stay the same.
  r.dpe.input_shape = *fed_shape;
  // The feed's window axis (size 1) between the taps and the channels.
  r.trf.sequencer.projection =
      npu_ir::Projection(StridedShape({{tag("q"), kPositions, 0},
                                       {tag("t"), kTaps, static_cast<std::int64_t>(kChannels)},
                                       {tag("f"), 1, 0},
                                       {tag("c"), kChannels, 1}},
                                      0));
  auto acc_shape = r.dpe.output_shape();
  if (!acc_shape) return state.SkipWithError(acc_shape.error().message().c_str());
  cv::GlobalAdderTree gat;
  gat.input_shape = *acc_shape;
  gat.element_type = r.dpe.output_element_type();
  auto summed_shape = gat.output_shape();
  if (!summed_shape) return state.SkipWithError(summed_shape.error().message().c_str());
  cv::CommitUnit commit;
  commit.input_shape = *summed_shape;
  commit.input_element_type = gat.element_type;
  commit.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
  // Only the axes that survive the contraction are listed: position, window and the 64 output
  // channels. The taps and input channels were summed away in the engine.
  commit.axis_info_map = {npu_ir::AxisInfo::Leaf{{tag("q"), kPositions}, 0},
                          npu_ir::AxisInfo::Leaf{{tag("f"), 1}, 1},
                          npu_ir::AxisInfo::Leaf{{tag("o"), kChannels}, 2}};
  commit.padding_info_map = {{0, 0}, {0, 0}, {0, 0}};
  // The identity order, so the axes keep their sequence; BM_CommitPlacement is the one that
  // exchanges them.
  commit.axis_order = {0, 1, 2};
  commit.num_in_slice_axes = 2;
  commit.output_tail_shape_alignment = kChannels;
  const Buffer rows = fed_rows();
  const Buffer rf = register_file();
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      // TRY returns from the function around it, so the stages are wrapped in a lambda that
      // returns a Result. An error from any of them then arrives at the single check below.
      auto run = [&]() -> npu_utils::Result<npu_ir_common::Tensor> {
        const auto fed = TRY(feed.execute(rows));
        const auto filter = TRY(r.trf.execute(rf));
        const auto acc = TRY(r.dpe.execute(fed.buffer(), filter.buffer()));
        const auto summed = TRY(gat.execute(acc.buffer()));
        return commit.execute_to_tensor(summed.buffer());
      };
      auto out = run();
      if (!out) return state.SkipWithError(out.error().message().c_str());
      benchmark::DoNotOptimize(out->buffer().data());
    }
  });
}

void BM_ConvolutionEngineAlone(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name("corvanta"));
  const Records r = records();
  const Buffer rows = fed_rows();
  // Delivered once, ahead of the loop and outside the single-thread scope, so none of its cost is
  // timed.
  const auto filter = r.trf.execute(register_file());
  if (!filter) return state.SkipWithError(filter.error().message().c_str());
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      auto acc = r.dpe.execute(rows, filter->buffer());
      if (!acc) return state.SkipWithError(acc.error().message().c_str());
      benchmark::DoNotOptimize(acc->buffer().data());
    }
  });
}

// Takes the image and filter in their original layout, without the rows of fed_rows(), and needs
// no chip configuration in this function.
void BM_ConvolutionNaiveLoop(benchmark::State& state) {
  const Operands& o = operands();
  npu_alu::bench::time_naive_conv3x3<std::int64_t>(state, o.image, o.filter, kSide, kChannels);
}

void BM_ConvolutionQuantizedConv2d(benchmark::State& state) {
  const Operands& o = operands();
  npu_alu::bench::time_quantized_conv3x3(state, o.image, o.filter, kSide, kChannels);
}

// ---- commit placement ----

constexpr std::uint64_t kA = 64;
constexpr std::uint64_t kB = 200;
constexpr std::uint64_t kRun = 32;
// 64 x 64 x 200 x 32 = 26214400 bytes, exactly 25 MiB.
constexpr std::size_t kCommitBytes = kSlices * kA * kB * kRun;  // 25 MiB

void BM_MemcpyCommittedBytes(benchmark::State& state) {
  std::vector<std::uint8_t> from(kCommitBytes, 7);
  auto to = Buffer::alloc(kCommitBytes).value();
  for (auto _ : state) {
    // The destination is allocated once and reused, as in BM_CommitPlacement, so neither figure
    // includes allocating the output.
    std::memcpy(to.as_mut_slice().data(), from.data(), kCommitBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCommitBytes));
}

void BM_CommitPlacement(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name("corvanta"));
  cv::CommitUnit u;
  u.input_shape = BufferShape({{tag("s"), kSlices}}, {{tag("a"), kA}, {tag("b"), kB}},
                              {{tag("c"), kRun}}, kRun);
  u.input_element_type = *ElementType::int8_from_scale(0, 1.0);
  u.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
  u.axis_info_map = {npu_ir::AxisInfo::Leaf{{tag("a"), kA}, 0},
                     npu_ir::AxisInfo::Leaf{{tag("b"), kB}, 1},
                     npu_ir::AxisInfo::Leaf{{tag("c"), kRun}, 2}};
  u.padding_info_map = {{0, 0}, {0, 0}, {0, 0}};
  // Puts b outside a and leaves the 32-byte run innermost. Within a slice, run (a, b) moves from
  // place a x 200 + b to place b x 64 + a: run (1, 0) goes from 200 to 1, and run (0, 1) from 1 to
  // 64.
  u.axis_order = {1, 0, 2};
  u.num_in_slice_axes = 2;
  // Equal to the run length, and the paddings above are zero, so the output needs no more than the
  // kCommitBytes allocated for it.
  u.output_tail_shape_alignment = kRun;
  const Buffer input = Buffer::from_vec(std::vector<std::uint8_t>(kCommitBytes, 7));
  auto output = Buffer::alloc(kCommitBytes).value();
  for (auto _ : state) {
    auto done = u.execute(input, output);
    if (!done) return state.SkipWithError(done.error().message().c_str());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCommitBytes));
}

// ---- float rows ----

constexpr std::uint64_t kFloatRows = 64 * 256;

void BM_FloatPathRows(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig scoped(*npu_config::Config::from_name("corvanta"));
  cv::DotProductEngine e;
  // 16384 rows over 64 slices are 256 per slice, each of 32 bf16 values, that is 64 bytes.
  e.input_shape =
      BufferShape({{tag("s"), kSlices}}, {{tag("r"), kFloatRows / kSlices}}, {{tag("c"), 32}}, 32);
  e.input_element_type = ElementType::bfloat16();
  e.filter_element_type = ElementType::bfloat16();
  e.tail_contraction_mode = cv::TailContractionMode{cv::TailContractionMode::ContractionByAdd{1}};
  std::vector<std::uint16_t> x(kFloatRows * 32);
  // 0x3F80 is 1.0 in bf16 and the low seven bits are the fraction, so i % 64 steps by 1/128 from
  // 1.0 to 1.4921875. BM_PlainF32Dots builds the same values in f32.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::uint16_t>(0x3F80 + i % 64);
  const Buffer b = Buffer::from_vec(x);
  npu_utils::with_parallel_threads(1, [&] {
    for (auto _ : state) {
      // The same buffer serves as both operands, so each row is multiplied with itself, as in the
      // plain loop's sum of squares.
      auto acc = e.execute(b, b);
      if (!acc) return state.SkipWithError(acc.error().message().c_str());
      benchmark::DoNotOptimize(acc->buffer().data());
    }
  });
  // An item is one row, hence one dot product of 32 lanes, in both float benchmarks.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFloatRows));
}

void BM_PlainF32Dots(benchmark::State& state) {
  std::vector<float> x(kFloatRows * 32);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0f + static_cast<float>(i % 64) / 128.0f;
  std::vector<float> out(kFloatRows);
  for (auto _ : state) {
    for (std::size_t r = 0; r < kFloatRows; ++r) {
      float sum = 0;
      for (std::size_t l = 0; l < 32; ++l) sum += x[r * 32 + l] * x[r * 32 + l];
      out[r] = sum;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFloatRows));
}

}  // namespace contraction_bench

BENCHMARK(contraction_bench::BM_ConvolutionThroughTheEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(contraction_bench::BM_ConvolutionComposed)->Unit(benchmark::kMillisecond);
BENCHMARK(contraction_bench::BM_ConvolutionEngineAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(contraction_bench::BM_ConvolutionNaiveLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(contraction_bench::BM_ConvolutionQuantizedConv2d)->Unit(benchmark::kMillisecond);
BENCHMARK(contraction_bench::BM_MemcpyCommittedBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(contraction_bench::BM_CommitPlacement)->Unit(benchmark::kMicrosecond);
BENCHMARK(contraction_bench::BM_FloatPathRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(contraction_bench::BM_PlainF32Dots)->Unit(benchmark::kMicrosecond);
