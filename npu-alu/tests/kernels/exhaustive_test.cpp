// Every 8-bit input of the 8-bit maps and every bf16 pattern of the bf16
// maps against reference values computed independently by
// tests/kernels/oracle.py (Python integers, NumPy float32, math, the C
// library's expf).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/float_maps.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-alu/src/quantization/operand_maps.h"

namespace npu_alu {
namespace {

namespace nd = npu_utils::nd;
using npu_utils::bf16;

// The oracle's lines for each map (its name and arguments), as numbers, from
// one interpreter; a map the oracle did not finish has no values.
std::vector<std::vector<std::uint64_t>> oracle(const std::vector<std::string>& maps) {
  std::string command = std::string(OSKAVEL_TEST_PYTHON) + " " + OSKAVEL_KERNEL_ORACLE;
  for (std::size_t i = 0; i < maps.size(); ++i) command += (i == 0 ? " " : " -- ") + maps[i];
  std::vector<std::vector<std::uint64_t>> values(maps.size());
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return values;
  std::vector<std::uint64_t> block;
  std::size_t done = 0;
  char line[64];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr && done < maps.size()) {
    if (std::string_view(line) == "end\n") {
      values[done++] = std::move(block);
      block.clear();
    } else {
      block.push_back(std::stoull(line, nullptr, 16));
    }
  }
  return values;
}

template <typename T>
std::vector<T> all_bytes() {
  std::vector<T> v(256);
  for (int c = 0; c < 256; ++c)
    v[static_cast<std::size_t>(c)] = std::bit_cast<T>(static_cast<std::uint8_t>(c));
  return v;
}

std::vector<bf16> all_bf16() {
  std::vector<bf16> v(65536);
  for (std::uint32_t h = 0; h < 65536; ++h) v[h] = bf16::from_bits(static_cast<std::uint16_t>(h));
  return v;
}

template <typename T>
nd::View<T> view_of(const std::vector<T>& v) {
  return *nd::View<T>::from_shape(v, {v.size()});
}

template <typename T>
std::uint64_t bits(T x) {
  if constexpr (sizeof(T) == 1) return std::bit_cast<std::uint8_t>(x);
  if constexpr (sizeof(T) == 2) return std::bit_cast<std::uint16_t>(x);
  if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(x);
  if constexpr (sizeof(T) == 8) return std::bit_cast<std::uint64_t>(x);
}

// Compares element by element, naming the first few inputs that differ.
template <typename T>
void expect_matches(const nd::Array<T>& got, const std::vector<std::uint64_t>& want,
                    const std::string& what) {
  ASSERT_EQ(want.size(), got.len()) << what << ": the oracle did not run";
  int reported = 0;
  std::size_t k = 0;
  for (const T& x : got.view()) {
    if (bits(x) != want[k] && reported++ < 5)
      ADD_FAILURE() << what << " at input " << k << ": 0x" << std::hex << bits(x) << " != 0x"
                    << want[k];
    ++k;
  }
}

TEST(ExhaustiveMaps, EightBitInputs) {
  const auto i8 = all_bytes<std::int8_t>();
  const auto u8 = all_bytes<std::uint8_t>();
  // i8 -> i8 with a factor of 0.75, offsets and clipping bounds (the last two).
  const auto want = oracle({"widen_i8", "widen_u8", "abs_diff_i8 127", "abs_diff_u8 128", "f8_e4",
                            "f8_e5", "requantize_i8 3 -5 1610612736 0 -100 90",
                            "requantize_i8 -128 7 1518500250 -3 -128 127"});
  expect_matches(widen_to_i32(view_of(i8)), want[0], "widen_to_i32<i8>");
  expect_matches(widen_to_i32(view_of(u8)), want[1], "widen_to_i32<u8>");
  expect_matches(abs_diff_zero_point(view_of(i8), 127), want[2], "abs_diff_zero_point<i8>");
  expect_matches(abs_diff_zero_point(view_of(u8), 128), want[3], "abs_diff_zero_point<u8>");
  expect_matches(widen_f8_e4_to_f32(view_of(all_bytes<npu_utils::f8_e4>())), want[4],
                 "widen_f8_e4_to_f32");
  expect_matches(widen_f8_e5_to_f32(view_of(all_bytes<npu_utils::f8_e5>())), want[5],
                 "widen_f8_e5_to_f32");
  const RequantParams p{3, -5, 1610612736, 0};
  expect_matches(*requantize_map(view_of(i8), p, OutputBounds<std::int8_t>{-100, 90}), want[6],
                 "requantize_map<i8, i8>");
  const RequantParams shifted{-128, 7, 1518500250, -3};
  expect_matches(*requantize_map(view_of(i8), shifted, OutputBounds<std::int8_t>{-128, 127}),
                 want[7], "requantize_map shifted");
}

TEST(ExhaustiveMaps, Bf16Inputs) {
  const auto h = all_bf16();
  // The last: the bf16 activation over every bf16 value taken as an f64.
  const auto want = oracle({"bf16_widen", "bf16_canonical", "bf16_add_epsilon_sqrt 0.001",
                            "bf16_scaled_exponential 0.75", "bf16_activation"});
  expect_matches(widen_bf16_to_f32(view_of(h)), want[0], "widen_bf16_to_f32");
  expect_matches(widen_bf16_to_f32_canonical(view_of(h)), want[1], "widen_bf16_to_f32_canonical");
  expect_matches(add_epsilon_sqrt(view_of(h), 0.001f), want[2], "add_epsilon_sqrt<bf16>");
  expect_matches(scaled_exponential(view_of(h), 0.75f), want[3], "scaled_exponential<bf16>");
  nd::Array<double> values = widen_f32_to_f64(widen_bf16_to_f32(view_of(h)).view());
  activation_map_in_place(values, UnaryRule::Bf16Gelu);
  expect_matches(values, want[4], "bf16 activation");
}

}  // namespace
}  // namespace npu_alu
