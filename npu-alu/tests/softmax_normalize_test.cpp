/*
 * Checks the integer softmax and the L1/L2 normalization against rows worked out by hand,
 * including their saturation, wrapping and error texts. The softmax tests share a fixture that
 * builds one 256-entry exponent table and passes a view of it to the kernel with each row. The
 * kernel takes no chip kind as an argument, so tests that depend on it install a global
 * configuration before the call. The normalization tests need no table and call their kernels
 * directly.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "npu-alu/src/quantization/normalize.h"
#include "npu-alu/src/quantization/softmax.h"
#include "npu-alu/tests/chip_kinds.h"
#include "npu-alu/tests/test_support.h"

namespace npu_alu {
namespace {

using npu_utils::nd::Array;

template <typename T>
Array<T> row_of(std::vector<T> values) {
  // The size is read before the vector is moved from; the order in which call arguments are
  // evaluated is not fixed.
  const std::size_t n = values.size();
  return Array<T>::from_vec({n}, std::move(values)).value();
}

using testing::elements;

class QuantizedSoftmax : public ::testing::Test {
 protected:
  std::vector<std::int32_t> table = softmax_exponent_table(0.0625, 1.0f);
  // Members initialize in declaration order, so the table must stay declared above this array. It
  // is copied, not moved, because ExponentTable reads the vector itself.
  Array<std::int32_t> table_array =
      Array<std::int32_t>::from_vec({256}, std::vector(table)).value();

  template <typename T>
  npu_utils::Result<Array<T>> run(std::vector<T> row, std::uint64_t bits = 8,
                                  std::int32_t pad = 0) {
    return quantized_softmax<T>(row_of(std::move(row)), table_array.view(), bits, pad);
  }
};

TEST_F(QuantizedSoftmax, ExponentTable) {
  ASSERT_EQ(table.size(), 256u);
  // The index is x - max modulo 256, so entry 0 is exp(0) = 1, held at 2^31 - 1 because 2^31 does
  // not fit in i32. Entry i > 0 stands for a difference of i - 256: entry 255 is one step of
  // 0.0625 below the maximum, entry 1 is 255 steps below.
  EXPECT_EQ(table[0], 2147483647);
  EXPECT_EQ(table[255], std::lround(std::exp(-0.0625) * 2147483648.0));
  EXPECT_EQ(table[254], std::lround(std::exp(-0.125) * 2147483648.0));
  EXPECT_EQ(table[128], std::lround(std::exp(-8.0) * 2147483648.0));
  EXPECT_EQ(table[1], 257);
}

TEST_F(QuantizedSoftmax, WorkedRows) {
  // exp(-0.0625) is about 0.939, so the shares are 1 / 1.939 = 0.516 and 0.484; times 256 they
  // give 132 and 124. The i8 form is the same less 128.
  EXPECT_EQ(elements(run<std::uint8_t>({1, 0}).value()), (std::vector<std::uint8_t>{132, 124}));
  EXPECT_EQ(elements(run<std::int8_t>({1, 0}).value()), (std::vector<std::int8_t>{4, -4}));
  // A lone element has share 1, which would be 256, so it saturates at the type's maximum.
  EXPECT_EQ(elements(run<std::uint8_t>({7}).value()), (std::vector<std::uint8_t>{255}));
  EXPECT_EQ(elements(run<std::int8_t>({7}).value()), (std::vector<std::int8_t>{127}));
  EXPECT_EQ(elements(run<std::uint8_t>({9, 9}).value()), (std::vector<std::uint8_t>{128, 128}));
  EXPECT_EQ(elements(run<std::int8_t>({9, 9}).value()), (std::vector<std::int8_t>{0, 0}));
  // Signed comparison for i8: -128 is far below 127 and reads entry 1.
  const auto signed_row = run<std::int8_t>({-128, 127}).value();
  EXPECT_EQ(signed_row.data()[1], 127);
  // Rows are the runs of the last axis.
  const auto two = Array<std::uint8_t>::from_vec({2, 2}, {1, 0, 9, 9}).value();
  EXPECT_EQ(elements(quantized_softmax<std::uint8_t>(two, table_array.view(), 8, 0).value()),
            (std::vector<std::uint8_t>{132, 124, 128, 128}));
  // A row of padding only: the sum is 0, the reciprocal taken as 0.
  EXPECT_EQ(elements(run<std::uint8_t>({5, 5, 5}, 8, 3).value()),
            (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(elements(run<std::int8_t>({5, 5, 5}, 8, 3).value()),
            (std::vector<std::int8_t>{-128, -128, -128}));
}

TEST_F(QuantizedSoftmax, SumAndExponentLimits) {
  // Each term equal to the maximum adds 2^19, the sum's format for one. 4096 of them make 2^31,
  // which wraps to the negative i32 in the message.
  EXPECT_EQ(run<std::uint8_t>(std::vector<std::uint8_t>(4096, 3)).error().message(),
            "sum_of_exps(-2147483648) should be non-negative");
  // 4095 terms still fit. Their sum is just under 2^12, so u = 11 and the exponent is 11 + 31 - 8
  // = 34; with 11 output bits it is 31, the largest accepted.
  EXPECT_EQ(run<std::uint8_t>(std::vector<std::uint8_t>(4095, 3)).error().message(),
            "exponent(34) should be less than bit_len(32)");
  EXPECT_TRUE(run<std::uint8_t>(std::vector<std::uint8_t>(4095, 3), 11));
  EXPECT_EQ(run<std::uint8_t>({1}, 32).error().message(),
            "exponent(18446744073709551615) should be less than bit_len(32)");
  // The two-axis form of lowered rows prints the same unsigned exponent.
  const std::vector<std::int32_t> no_padding{0};
  EXPECT_EQ(quantized_softmax_rows<std::uint8_t>(Array<std::uint8_t>::from_vec({1, 1}, {1}).value(),
                                                 table_array.view(), 32, no_padding)
                .error()
                .message(),
            "exponent(18446744073709551615) should be less than bit_len(32)");
  // A table shorter than the indices it is asked for.
  const auto short_table = Array<std::int32_t>::from_vec({2}, {1 << 30, 1 << 29}).value();
  // The maximum 10 reads entry 0, but 0 - 10 wraps to index 246, past the two entries.
  EXPECT_FALSE(
      quantized_softmax<std::uint8_t>(row_of<std::uint8_t>({0, 10}), short_table.view(), 8, 0));
}

TEST_F(QuantizedSoftmax, EveryChipKindGivesTheWorkedRow) {
  for (const auto kind : testing::kAllKinds) {
    npu_config::ScopedGlobalConfig config(testing::config_of_kind(kind));
    EXPECT_EQ(elements(run<std::uint8_t>({1, 0}).value()), (std::vector<std::uint8_t>{132, 124}));
  }
}

// E = u + 31 - output_bits modulo 2^64: the row [1] has u = 0.
TEST_F(QuantizedSoftmax, ExponentIsTakenModulo2To64) {
  // With u = 0 the exponent is 31 - output_bits: 32 gives -1, which wraps to 2^64 - 1, and 2^64 -
  // 1 gives 31 + 1 = 32, just over the limit.
  const struct {
    std::uint64_t output_bits;
    const char* message;
  } cases[] = {
      {32, "exponent(18446744073709551615) should be less than bit_len(32)"},
      {std::uint64_t{1} << 63, "exponent(9223372036854775839) should be less than bit_len(32)"},
      {~std::uint64_t{0}, "exponent(32) should be less than bit_len(32)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run<std::uint8_t>({1}, c.output_bits).error().message(), c.message) << c.output_bits;
  }
}

// Entries of 2^12 give terms of 1: the row [1, 0] sums to 2, below one in
// the sum's format, which the device's reciprocal does not take.
TEST_F(QuantizedSoftmax, OnlyAZeroSumHasItsReciprocalTakenAsZero) {
  const auto small =
      Array<std::int32_t>::from_vec({256}, std::vector<std::int32_t>(256, 4096)).value();
  for (const auto kind : testing::kAllKinds) {
    npu_config::ScopedGlobalConfig config(testing::config_of_kind(kind));
    // With 0 output bits full scale is 1, so each share of one half rounds up to 1.
    const auto row =
        quantized_softmax<std::uint8_t>(row_of<std::uint8_t>({1, 0}), small.view(), 0, 0);
    if (kind == npu_config::ArchitectureKind::TamrelB0) {
      // The sum 2 is 2^1 and one is 2^19, hence 1 - 19 = -18.
      EXPECT_EQ(row.error().message(), "num_bits_over_unit(-18) should be within 0..=31");
    } else {
      EXPECT_EQ(elements(row.value()), (std::vector<std::uint8_t>{1, 1}));
    }
    // A row of padding only sums to 0 on every kind.
    EXPECT_EQ(elements(run<std::uint8_t>({5, 5}, 8, 2).value()), (std::vector<std::uint8_t>{0, 0}));
  }
}

TEST(QuantizedNormalize, WorkedRows) {
  // The L1 norm is 3 + 1 = 4, and the i8 scale is 128: 3/4 gives 96 and -1/4 gives -32.
  EXPECT_EQ(
      elements(quantized_normalize<std::int8_t>(row_of<std::int8_t>({3, -1}), 0, 0, 1).value()),
      (std::vector<std::int8_t>{96, -32}));
  EXPECT_EQ(elements(quantized_normalize<std::int8_t>(row_of<std::int8_t>({1}), 0, 0, 2).value()),
            (std::vector<std::int8_t>{127}));
  // The L2 norm is 5: 0.6 x 128 = 76.8 rounds to 77 and 0.8 x 128 = 102.4 to 102. The u8 case
  // below has the same differences 3 and 4 from its zero point, shifted by the output offset 128.
  EXPECT_EQ(
      elements(quantized_normalize<std::int8_t>(row_of<std::int8_t>({3, 4}), 0, 0, 2).value()),
      (std::vector<std::int8_t>{77, 102}));
  EXPECT_EQ(
      elements(
          quantized_normalize<std::uint8_t>(row_of<std::uint8_t>({131, 132}), 128, 128, 2).value()),
      (std::vector<std::uint8_t>{205, 230}));
  // Every element equals the input zero point, so the norm is 0 and the output is the offset
  // alone, 300 clamped to 255.
  for (const std::uint64_t p : {1u, 2u})
    EXPECT_EQ(
        elements(
            quantized_normalize<std::uint8_t>(row_of<std::uint8_t>({7, 7, 7}), 7, 300, p).value()),
        (std::vector<std::uint8_t>{255, 255, 255}));
  for (const std::uint64_t p : {0u, 3u})
    EXPECT_EQ(quantized_normalize<std::int8_t>(row_of<std::int8_t>({1}), 0, 0, p).error().message(),
              fmt::format("l1/l2 normalization implemented only, but given p: {}", p));
}

TEST(QuantizedNormalize, NormSumsWrapLikeTheSequentialSum) {
  std::vector<std::int8_t> row(1000);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::int8_t>(i * 37);
  std::int32_t l1 = 0, l2 = 0;
  for (const auto x : row) {
    // The zero point is -5, so x - (-5) is x + 5. It is at most 132, and 1000 squares of that stay
    // far inside i32, so this reference sum cannot overflow.
    l1 += std::abs(x + 5);
    l2 += (x + 5) * (x + 5);
  }
  EXPECT_EQ(l1_norm_sum(-5, std::span<const std::int8_t>(row)), l1);
  EXPECT_EQ(l2_norm_sum(-5, std::span<const std::int8_t>(row)), l2);
  // Past the i32 range the L2 sum wraps and the row fails instead of stopping.
  std::vector<std::uint8_t> huge(40000, 255);
  // 40000 x 255^2 = 2601000000 exceeds 2^31 - 1 and wraps to a negative sum.
  EXPECT_FALSE(quantized_normalize<std::uint8_t>(row_of(huge), 0, 0, 2));
}

}  // namespace
}  // namespace npu_alu
