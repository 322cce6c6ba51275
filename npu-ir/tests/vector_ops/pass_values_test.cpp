// Values, comparisons and operation codes shared by both pass program
// families: bytes, enumeration limits and text forms.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "npu-ir/src/vector_ops/pass_op_codes.h"
#include "npu-ir/src/vector_ops/pass_values.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir::vector_ops {
namespace {

using codec::debug_string;
using codec::decode;
using codec::encode;
using codec::testing::hex;
using codec::testing::to_hex;

// The first four bytes select the kind, 0 for integer and 1 for float, and the other four hold the
// little-endian payload. For example, 1.5f has the bit pattern 0x3fc00000 and is stored as 00 00
// c0 3f.
TEST(PassValues, ValuesAreAnIndexAndFourBytes) {
  EXPECT_EQ(to_hex(encode(PassValue::from_i32(-2))), "00 00 00 00 fe ff ff ff");
  EXPECT_EQ(to_hex(encode(PassValue::from_f32(1.5f))), "01 00 00 00 00 00 c0 3f");
  auto back = decode<PassValue>(hex("01 00 00 00 00 00 c0 3f"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, PassValue::from_f32(1.5f));
  EXPECT_EQ(debug_string(PassValue::from_i32(-2)), "PoI32 { v: -2 }");
  EXPECT_EQ(debug_string(PassValue::from_f32(1.5f)), "PoF32 { v: 1.5 }");
}

// Floats print without an exponent and with the fewest digits that identify them: 1e20f gives a 1
// and twenty zeros, although the nearest float is not exactly that number. A whole number has no
// decimal point, so the letter alone tells 1f from 1i.
TEST(PassValues, TextFormsCarryTheKindLetter) {
  const struct {
    PassValue v;
    const char* text;
  } cases[] = {
      {PassValue::from_i32(3), "3i"},
      {PassValue::from_i32(std::numeric_limits<std::int32_t>::min()), "-2147483648i"},
      {PassValue::from_f32(1.0f), "1f"},
      {PassValue::from_f32(-0.5f), "-0.5f"},
      {PassValue::from_f32(1e20f), "100000000000000000000f"},
      {PassValue::from_f32(1e-7f), "0.0000001f"},
      {PassValue::from_f32(std::numeric_limits<float>::quiet_NaN()), "NaNf"},
      {PassValue::from_f32(-std::numeric_limits<float>::infinity()), "-inff"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.v), c.text);
  // Formatting through fmt must give the same text as `to_string`.
  EXPECT_EQ(fmt::format("{}", PassValue::from_i32(7)), "7i");
}

// The display text is built from an operator and the value's short form, while the debug text uses
// the variant name and the nested value. The unsigned comparisons wrap the boundary in abs() to
// stay distinct from the signed ones. Debug output keeps the fraction, so 1.0f is 1f in one and
// 1.0 in the other.
TEST(PassValues, ComparisonTextsAndDebugForms) {
  const struct {
    InputCmp cmp;
    const char* display;
    const char* debug;
  } cases[] = {
      {InputCmp::NotEqual{PassValue::from_i32(1)}, "!= 1i",
       "NotEqual { boundary: PoI32 { v: 1 } }"},
      {InputCmp::LessOrEqual{PassValue::from_f32(2.5f)}, "<= 2.5f",
       "LessOrEqual { boundary: PoF32 { v: 2.5 } }"},
      {InputCmp::GreaterOrEqual{PassValue::from_i32(-1)}, ">= -1i",
       "GreaterOrEqual { boundary: PoI32 { v: -1 } }"},
      {InputCmp::LessOrEqualUnsigned{PassValue::from_i32(5)}, "<= abs(5i)",
       "LessOrEqualUnsigned { boundary: PoI32 { v: 5 } }"},
      {InputCmp::GreaterOrEqualUnsigned{PassValue::from_f32(1.0f)}, ">= abs(1f)",
       "GreaterOrEqualUnsigned { boundary: PoF32 { v: 1.0 } }"},
      {InputCmp::True{}, "true", "True"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.cmp), c.display);
    EXPECT_EQ(debug_string(c.cmp), c.debug);
  }
}

TEST(PassValues, OnlyTrueComparesWithoutBoundary) {
  // Indices 0 to 4 carry the 8-byte boundary, index 5 nothing.
  for (std::uint8_t i = 0; i < 5; ++i) {
    // Twelve bytes: the comparison index i, index 0 for an integer boundary, then the value 9. The
    // same tail fits the first five comparisons because they share one payload layout.
    std::vector<std::uint8_t> bytes = {i, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
    auto cmp = decode<InputCmp>(bytes);
    ASSERT_TRUE(cmp.has_value()) << int(i);
    // The in-memory alternative has to sit at the position of its wire index, so the variant's
    // alternatives cannot be reordered without changing the format.
    EXPECT_EQ(cmp->index(), i);
    EXPECT_EQ(encode(*cmp), bytes);
    codec::testing::expect_prefixes_fail<InputCmp>(bytes);
  }
  EXPECT_EQ(encode(InputCmp(InputCmp::True{})), hex("05 00 00 00"));
  EXPECT_EQ(*decode<InputCmp>(hex("05 00 00 00")), InputCmp(InputCmp::True{}));
}

// The wrapper adds no bytes around its list. The total is 8 for the count, 20 for the first
// declaration (id 8, comparison 4, boundary 8) and 12 for the second, which has no boundary. Id 2
// stands before id 1 to show that the order is kept.
TEST(PassValues, BranchDeclarationsAreTheirSequence) {
  const BranchDecls decls{
      {BranchDecl{BranchId{2}, InputCmp::GreaterOrEqual{PassValue::from_i32(5)}},
       BranchDecl{BranchId{1}, InputCmp::True{}}}};
  const auto bytes =
      hex("02 00 00 00 00 00 00 00"                                      // two declarations
          "02 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 05 00 00 00"  // 2: >= 5i
          "01 00 00 00 00 00 00 00 05 00 00 00");                        // 1: true
  EXPECT_EQ(to_hex(encode(decls)), to_hex(bytes));
  EXPECT_EQ(*decode<BranchDecls>(bytes), decls);
  codec::testing::expect_prefixes_fail<BranchDecls>(bytes);
  EXPECT_EQ(to_string(decls), "2: >= 5i, 1: true");
  // The separator is a parameter. The call above leaves it out and gets a comma and a space.
  EXPECT_EQ(to_string(decls, "\n"), "2: >= 5i\n1: true");
  EXPECT_EQ(debug_string(decls),
            "BranchDecls { decls: [BranchDecl { id: BranchId(2), cmp: GreaterOrEqual { boundary: "
            "PoI32 { v: 5 } } }, BranchDecl { id: BranchId(1), cmp: True }] }");
}

// The three rules have payloads of different sizes: a counted list of 8-byte ids, a single 8-byte
// id, or one bitmap byte. The index has to be read first to know how much follows.
TEST(PassValues, ValidityRulesAndPlacements) {
  EXPECT_EQ(to_hex(encode(ValidBranchIds(ValidBranchIds::ValidBranch{{BranchId{3}}}))),
            "00 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00");
  EXPECT_EQ(to_hex(encode(ValidBranchIds(ValidBranchIds::ValidGroup{GroupId{4}}))),
            "01 00 00 00 04 00 00 00 00 00 00 00");
  // Every bitmap byte decodes unchanged.
  auto bitmap = decode<ValidBranchIds>(hex("02 00 00 00 ff"));
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_EQ(*bitmap, ValidBranchIds(ValidBranchIds::ValidBitmap{255}));
  EXPECT_EQ(debug_string(*bitmap), "ValidBitmap { bitmap: 255 }");
  EXPECT_EQ(debug_string(ValidBranchIds(ValidBranchIds::ValidGroup{GroupId{4}})),
            "ValidGroup { id: GroupId(4) }");

  // Automatic placement is the index alone, while a custom one adds an 8-byte base: 4096 is
  // 0x1000, stored as 00 10 and six zeros.
  EXPECT_EQ(to_hex(encode(RhsAllocType(RhsAllocType::Auto{}))), "00 00 00 00");
  EXPECT_EQ(to_hex(encode(RhsAllocType(RhsAllocType::Custom{4096}))),
            "01 00 00 00 00 10 00 00 00 00 00 00");
  EXPECT_EQ(debug_string(RhsAllocType(RhsAllocType::Auto{})), "Auto");
  EXPECT_EQ(debug_string(RhsAllocType(RhsAllocType::Custom{4096})), "Custom { base: 4096 }");
  EXPECT_EQ(to_hex(encode(PassValueType::Float32)), "01 00 00 00");
}

// Four of these codes are the last of their enumeration, for example 0x19 = 25 for the 26 binary
// operations. An enumerator inserted earlier in the list would shift them and fail here, before
// stored programs change their meaning.
TEST(PassValues, OperationCodesAreTheirIndices) {
  EXPECT_EQ(to_hex(encode(BinaryOp::AddF)), "0e 00 00 00");
  EXPECT_EQ(to_hex(encode(BinaryOp::AbsMaxI)), "19 00 00 00");
  EXPECT_EQ(to_hex(encode(UnaryOp::NegF)), "09 00 00 00");
  EXPECT_EQ(to_hex(encode(GlobalReduceOp::GlobalReduceMinF)), "07 00 00 00");
  EXPECT_EQ(to_hex(encode(LocalReduceOp::LocalReduceMinF)), "05 00 00 00");
  EXPECT_EQ(*decode<BinaryOp>(hex("12 00 00 00")), BinaryOp::MinF);
  EXPECT_EQ(name_of(BinaryOp::ArithRightShiftRound), "ArithRightShiftRound");
  EXPECT_EQ(name_of(BinaryOp::AbsMaxI), "AbsMaxI");
  EXPECT_EQ(name_of(UnaryOp::Sigmoid), "Sigmoid");
  EXPECT_EQ(name_of(LocalReduceOp::LocalReduceMaxF), "LocalReduceMaxF");
  EXPECT_EQ(name_of(GlobalReduceOp::GlobalReduceAddFxpSat), "GlobalReduceAddFxpSat");
  EXPECT_EQ(name_of(TernaryOp::FmaF), "FmaF");
  EXPECT_EQ(name_of(ConcatMode::Buffering), "Buffering");
  EXPECT_EQ(name_of(StoreMode::Snoop), "Snoop");
  EXPECT_EQ(debug_string(UnaryOp::Erf), "Erf");
}

// The first index past each enumeration fails with its expectation text.
TEST(PassValues, IndicesPastTheVariantsFail) {
  using Decoder = std::function<std::string(const std::vector<std::uint8_t>&)>;
  // Turns a type into a decoder with one common signature, so that unrelated types fit in one
  // table. `std::type_identity` carries the type as an argument without needing a value of it.
  auto msg = []<typename T>(std::type_identity<T>) -> Decoder {
    return [](const std::vector<std::uint8_t>& bytes) {
      auto r = decode<T>(bytes);
      // Unexpected success becomes the word "decoded", which then shows up in the failed
      // comparison in place of an error message.
      return r ? std::string("decoded") : r.error().message();
    };
  };
  // `count` serves twice: it is the number of variants and also the smallest invalid index. Adding
  // a variant to one of these types means raising its count here.
  const struct {
    Decoder decode;
    std::uint8_t count;
  } cases[] = {
      {msg(std::type_identity<TernaryOp>{}), 1},
      {msg(std::type_identity<BinaryOp>{}), 26},
      {msg(std::type_identity<UnaryOp>{}), 10},
      {msg(std::type_identity<LocalReduceOp>{}), 6},
      {msg(std::type_identity<GlobalReduceOp>{}), 8},
      {msg(std::type_identity<ConcatMode>{}), 2},
      {msg(std::type_identity<StoreMode>{}), 2},
      {msg(std::type_identity<PassValue>{}), 2},
      {msg(std::type_identity<PassValueType>{}), 2},
      {msg(std::type_identity<InputCmp>{}), 6},
      {msg(std::type_identity<RhsAllocType>{}), 2},
      {msg(std::type_identity<ValidBranchIds>{}), 3},
  };
  for (const auto& c : cases) {
    // Eleven zero bytes follow the count, enough that the index itself must cause the error and
    // not a lack of input. For the binary operations, the input starts with 26 and the message
    // must name 26 both as the value and as the limit.
    const std::vector<std::uint8_t> bytes = {c.count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(c.decode(bytes), fmt::format("invalid value: integer `{}`, expected variant index "
                                           "0 <= i < {}",
                                           c.count, c.count));
  }
}

}  // namespace
}  // namespace npu_ir::vector_ops
