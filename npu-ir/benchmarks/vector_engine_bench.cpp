// The vector engine's quantised add over 1 M pairs against a direct loop
// of the same arithmetic (two multiply_by_quantized_multiplier calls a
// pair, the lane parameters read from the register blocks), on the
// second-generation chip.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/requant_params.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"

namespace npu_ir::tu_ops::corvanta {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;

// Must be a multiple of kChunk and kAccess, as input and registers are laid out in whole chunks
// and whole blocks.
constexpr std::size_t kPairs = 1 << 20;
constexpr std::size_t kChunk = 8;   // sram_access_width of the chip
constexpr std::size_t kAccess = 8;  // ve_max_access_width

struct Data {
  std::vector<std::int32_t> input;  // left and right chunks interleaved
  std::vector<std::int32_t> reg;    // blocks of five rows per access width
};

Data data() {
  // Zero points 0, 0 and 3 with scales 0.05, 0.02 and 0.06. The same numbers return in the
  // quantization parameters of BM_VectorEngineQuantizedAdd, and the 3 also in the baseline's last
  // addition; change them together.
  const auto p = *npu_alu::SumRequantParams::new_add(0, 0, 3, 0.05, 0.02, 0.06);
  Data d;
  d.input.resize(2 * kPairs);
  for (std::size_t i = 0; i < d.input.size(); ++i) {
    // Values run from -255 to 255: i = 1 gives 7919 % 511 = 254, stored as -1.
    d.input[i] = static_cast<std::int32_t>((i * 7919) % 511) - 255;
  }
  d.reg.resize(kPairs * 5);
  for (std::size_t k = 0; k < kPairs; ++k) {
    // Each block holds 5 rows of 8 lanes, 40 values. Pair 13 is lane 5 of the block at 40, so its
    // five parameters are at 45, 53, 61, 69 and 77.
    const std::size_t j = k % kAccess, block = (k - j) * 5;
    d.reg[block + j] = p.left_shift;
    d.reg[block + kAccess + j] = p.rhs_multiplier;
    d.reg[block + 2 * kAccess + j] = p.rhs_shift;
    d.reg[block + 3 * kAccess + j] = p.output_multiplier;
    d.reg[block + 4 * kAccess + j] = p.output_shift;
  }
  return d;
}

// Adds in unsigned arithmetic, where overflow wraps modulo 2^32; overflow of a signed addition
// would be undefined.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
// Shifts the unsigned pattern and keeps only the low five bits of the count, since a shift by 32
// or more is undefined.
std::int32_t shl(std::int32_t x, std::int32_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)
                                   << (static_cast<std::uint32_t>(n) & 31u));
}

void BM_Baseline_QuantizedAddDirect(benchmark::State& state) {
  const Data d = data();
  for (auto _ : state) {
    // Allocated inside the timed loop, so the allocation and zero fill count towards the baseline.
    std::vector<std::int32_t> out(kPairs);
    for (std::size_t k = 0; k < kPairs; ++k) {
      const std::size_t j = k % kAccess, block = (k - j) * 5;
      // Left and right chunks of 8 alternate, so pair 13 reads its left value at 16 + 5 = 21 and
      // its right one kChunk later, at 29.
      const std::size_t left = (k / kChunk) * 2 * kChunk + k % kChunk;
      const std::int32_t s0 = d.reg[block + j];
      const std::int32_t u = npu_alu::multiply_by_quantized_multiplier(
          shl(d.input[left + kChunk], s0), d.reg[block + kAccess + j],
          static_cast<std::int8_t>(d.reg[block + 2 * kAccess + j]));
      // The left operand takes only a shift, one less than the right one's, while the right
      // operand also goes through a multiplier to reach the common scale. In real numbers, left
      // 100 is 5.0 and right 50 is 1.0; the sum 6.0 divided by 0.06, plus the zero point 3, is
      // 103.
      const std::int32_t v = wrap_add(shl(d.input[left], s0 - 1), u);
      out[k] = wrap_add(npu_alu::multiply_by_quantized_multiplier(
                            v, d.reg[block + 3 * kAccess + j],
                            static_cast<std::int8_t>(d.reg[block + 4 * kAccess + j])),
                        3);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPairs));
}

void BM_VectorEngineQuantizedAdd(benchmark::State& state) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta"));
  const Data d = data();
  VectorEngine ve;
  ve.operation = VeOperation::ContractionByAdd;
  // 131072 x 2 x 8 covers the 2097152 input values, with the pair axis between chunk number and
  // lane to match the interleaving in data().
  ve.input_shape =
      BufferShape({}, {{AxisTag::label("k"), kPairs / kChunk}, {AxisTag::label("pair"), 2}},
                  {{AxisTag::label("w"), kChunk}}, kChunk);
  ve.element_type = ElementType::int32_unit_scale();
  ve.group_size = 1;
  npu_ir_common::QuantizationInfo two;
  // Each range is the real value of the codes -128 and 127: -6.4 to 6.35 on the left, -2.56 to
  // 2.54 on the right. The output's zero point shifts its range to -7.86 to 7.44.
  two.quantization_parameters = {{-128 * 0.05, 127 * 0.05}, {-128 * 0.02, 127 * 0.02}};
  npu_ir_common::QuantizationInfo one;
  one.quantization_parameters = {{(-128 - 3) * 0.06, (127 - 3) * 0.06}};
  ve.quantization_parameters = OptionQuantizationParameters::Some{
      ElementType(ElementKind::Int8, two), {}, ElementType(ElementKind::Int8, one)};
  // One flat axis of five values per pair, the whole of Data::reg.
  ve.register_file = OptionRegisterFileSome{
      BufferShape({}, {}, {{AxisTag::label("r"), kPairs * 5}}, 1), ElementType::int32_unit_scale()};
  const Buffer input = Buffer::from_slice(std::span<const std::int32_t>(d.input));
  const Buffer reg = Buffer::from_slice(std::span<const std::int32_t>(d.reg));
  for (auto _ : state) {
    auto out = ve.execute(input, std::vector<Buffer>{reg});
    if (!out) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPairs));
}

BENCHMARK(BM_Baseline_QuantizedAddDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorEngineQuantizedAdd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta
