// Operator parameter types: their encodings, the bounds of their indices and
// their debug forms.
#include <gtest/gtest.h>

#include "npu-ir/src/common/operator/operator_params.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/operator/wire_bytes.h"

namespace npu_ir {
namespace {

using namespace op_testing;
using codec::debug_string;
using codec::decode;
using codec::encode;

// Forms without data print as their bare name, pairs as a tuple, and a form with data as its name
// with the fields in braces.
TEST(OperatorParams, DebugForms) {
  EXPECT_EQ(debug_string(PadPair{0, 3}), "(0, 3)");
  EXPECT_EQ(debug_string(BroadcastType(BroadcastDirect{})), "Direct");
  EXPECT_EQ(debug_string(BroadcastType(BroadcastTranspose{})), "Transpose");
  // The index is formatted by its own debug_string, so this pins the text around it and not the
  // form of a tensor index.
  EXPECT_EQ(debug_string(BroadcastType(BroadcastCustom{TensorIndex{7}})),
            "Custom { snoop_bitmap: " + debug_string(TensorIndex{7}) + " }");
  EXPECT_EQ(debug_string(DepthSpaceMode::DepthColumnRow), "DepthColumnRow");
  EXPECT_EQ(debug_string(ActivationFunction::Gelu), "Gelu");
  EXPECT_EQ(debug_string(CoordinateTransformationMode::TfCropAndResize), "TfCropAndResize");
  EXPECT_EQ(debug_string(NearestMode::RoundPreferCeil), "RoundPreferCeil");
  EXPECT_EQ(debug_string(ScatterReduction::None), "None");
  EXPECT_EQ(debug_string(LayoutConversionType::Terminate), "Terminate");
  EXPECT_EQ(debug_string(TrfMode::SecondHalf), "SecondHalf");
  EXPECT_EQ(debug_string(BroadcastMode::Directcast), "Directcast");
}

// A choice is written as a u32 index and numbers as u64 without names or padding. The indices are
// fixed by the format: Transpose is 1 and Custom is 2, so reordering the alternatives would break
// stored data.
TEST(OperatorParams, Encodings) {
  EXPECT_EQ(encode(PadPair{1, 2}), cat({u64(1), u64(2)}));
  EXPECT_EQ(encode(BroadcastType(BroadcastCustom{TensorIndex{9}})), cat({u32(2), u64(9)}));
  EXPECT_EQ(encode(BroadcastType(BroadcastTranspose{})), u32(1));
  EXPECT_EQ(encode(ResizeMode::Cubic), u32(2));
  EXPECT_EQ(encode(npu_ir_common::GeneralPadding{3, 4}), cat({u64(3), u64(4)}));
  // Decoding is tested from the same literal bytes, so an error made alike in both directions
  // cannot cancel out.
  auto cubic = decode<ResizeMode>(u32(2));
  ASSERT_TRUE(cubic.has_value());
  EXPECT_EQ(*cubic, ResizeMode::Cubic);
  auto custom = decode<BroadcastType>(cat({u32(2), u64(5)}));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(*custom, BroadcastType(BroadcastCustom{TensorIndex{5}}));
  auto pair = decode<PadPair>(cat({u64(7), u64(8)}));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(*pair, (PadPair{7, 8}));
  // PadPair has no count or tag, so cutting it anywhere must end in an error and not in a pair
  // with a default half.
  codec::testing::expect_prefixes_fail<PadPair>(cat({u64(7), u64(8)}));
  codec::testing::expect_prefixes_fail<BroadcastType>(cat({u32(2), u64(5)}));
}

// Each index tried equals the number of variants, the smallest value that must fail. Adding a
// variant makes it valid, so the matching line then has to move up by one.
TEST(OperatorParams, IndexBounds) {
  // Gives a plain string for both outcomes. An unexpected success shows as "decoded" in the
  // mismatch, and error() is not called on a result that holds a value.
  auto error_of = [](auto result) {
    return result.has_value() ? std::string("decoded") : result.error().message();
  };
  EXPECT_EQ(error_of(decode<ResizeMode>(u32(3))),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(error_of(decode<CoordinateTransformationMode>(u32(5))),
            "invalid value: integer `5`, expected variant index 0 <= i < 5");
  EXPECT_EQ(error_of(decode<NearestMode>(u32(4))),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(error_of(decode<ScatterReduction>(u32(3))),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(error_of(decode<DepthSpaceMode>(u32(2))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(error_of(decode<BroadcastMode>(u32(2))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // This type is a set of alternatives with data, not a plain enum, but its index is bounded in
  // the same way.
  EXPECT_EQ(error_of(decode<BroadcastType>(u32(3))),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(error_of(decode<LayoutConversionType>(u32(4))),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(error_of(decode<TrfMode>(u32(3))),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // There is a single variant, so 0 is the only index accepted.
  EXPECT_EQ(error_of(decode<ActivationFunction>(u32(1))),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  // A pair has no index to reject: the first number is read and the second is missing, so the
  // error comes from the reader.
  EXPECT_EQ(error_of(decode<PadPair>(u64(1))), "io error: unexpected end of file");
}

}  // namespace
}  // namespace npu_ir
