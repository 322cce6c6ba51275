// Hostile input: cut encodings, counts far beyond the input, deep nesting.
#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/codec/sample_types.h"

namespace npu_ir::codec {
namespace {

using namespace sample;
using testing::expect_prefixes_fail;
using testing::hex;

const std::string kEof = "io error: unexpected end of file";
using NameMap = std::map<std::uint64_t, std::string>;

TEST(Robustness, EveryStrictPrefixFails) {
  Mixed m;
  m.d = 3;
  m.e = "text";
  m.f = {1, 2, 3};
  m.i = Determined{{1, 2}};
  m.j = {Step(std::in_place_index<0>, Point{1, 2}), Step(std::in_place_index<2>),
         Step(std::in_place_index<3>, std::uint8_t{4})};
  m.k = {{1, 2}};
  m.l = Color::Blue;
  expect_prefixes_fail<Mixed>(encode(m));

  Expr e(std::in_place_index<1>,
         Add{std::make_unique<Expr>(Leaf{1}), std::make_unique<Expr>(Leaf{2})});
  expect_prefixes_fail<Expr>(encode(e));

  Tables t;
  t.by_key = {{1, 1}, {2, 2}};
  t.names = {"a", "bc"};
  expect_prefixes_fail<Tables>(encode(t));
}

TEST(Robustness, HostileCountsFailWithoutLargeAllocations) {
  // 2^40 elements declared, two present.
  EXPECT_EQ(decode<std::vector<std::uint64_t>>(hex("00 00 00 00 00 01 00 00"
                                                   "01 00 00 00 00 00 00 00"
                                                   "02 00 00 00 00 00 00 00"))
                .error()
                .message(),
            kEof);
  EXPECT_EQ(
      decode<std::vector<std::uint8_t>>(hex("ff ff ff ff ff ff ff ff 01 02")).error().message(),
      kEof);
  EXPECT_EQ(decode<std::string>(hex("ff ff ff ff ff ff ff ff 61")).error().message(), "io error: ");
  EXPECT_EQ(decode<NameMap>(hex("ff ff ff ff ff ff ff 7f 01")).error().message(), kEof);
  EXPECT_EQ(decode<std::vector<Mixed>>(hex("ff ff ff ff ff ff ff ff 00")).error().message(), kEof);
  EXPECT_EQ(decode<std::vector<std::vector<std::string>>>(
                hex("ff ff ff ff 00 00 00 00 ff ff ff ff 00 00 00 00"))
                .error()
                .message(),
            kEof);
}

TEST(Robustness, ReservationIsBoundedByMemoryAndInput) {
  const std::vector<std::uint8_t> big(4 << 20, 0);
  const Reader r(big);
  // At most 1 MiB of elements ahead of reading them.
  EXPECT_EQ(r.reservation(std::uint64_t{1} << 40, 8, 8), 131072u);
  EXPECT_EQ(r.reservation(std::uint64_t{1} << 40, 1, 1), 1048576u);
  EXPECT_EQ(r.reservation(std::uint64_t{1} << 40, 32, 12), 32768u);
  EXPECT_EQ(r.reservation(10, 8, 8), 10u);
  // Never more elements than the remaining input can hold.
  const std::vector<std::uint8_t> small(16, 0);
  const Reader s(small);
  EXPECT_EQ(s.reservation(std::uint64_t{1} << 40, 8, 8), 2u);
  EXPECT_EQ(s.reservation(std::uint64_t{1} << 40, 8, 3), 5u);
  EXPECT_EQ(s.reservation(std::uint64_t{1} << 40, 0, 0), 16u);
}

// A chain of `adds` nested Add nodes down the left side, each with a leaf on the right.
std::vector<std::uint8_t> left_chain(std::size_t adds) {
  std::vector<std::uint8_t> out;
  const auto add = hex("01 00 00 00");
  const auto leaf = hex("00 00 00 00 07 00 00 00");
  for (std::size_t i = 0; i < adds; ++i) out.insert(out.end(), add.begin(), add.end());
  for (std::size_t i = 0; i <= adds; ++i) out.insert(out.end(), leaf.begin(), leaf.end());
  return out;
}

TEST(Robustness, NestingDepthIsBounded) {
  // Each Add takes two levels (the enumeration and its record); the last
  // Expr with its Leaf two more.
  const auto at_limit = left_chain((Reader::kDefaultMaxDepth - 2) / 2);
  EXPECT_TRUE(decode<Expr>(at_limit).has_value());
  const auto past_limit = left_chain(Reader::kDefaultMaxDepth / 2);
  EXPECT_EQ(decode<Expr>(past_limit).error().message(), "nesting deeper than 128 levels");
  // Far deeper than any stack would allow without the bound.
  const auto hostile = left_chain(1'000'000);
  EXPECT_EQ(decode<Expr>(hostile).error().message(), "nesting deeper than 128 levels");

  const auto bytes = left_chain(3);
  Reader tight(bytes, 7);
  EXPECT_EQ(read<Expr>(tight).error().message(), "nesting deeper than 7 levels");
  Reader enough(bytes, 8);
  ASSERT_TRUE(read<Expr>(enough).has_value());
  EXPECT_EQ(enough.depth(), 0u);
  EXPECT_EQ(enough.remaining(), 0u);
}

TEST(Robustness, DepthIsRestoredAfterErrors) {
  const auto bytes = hex("01 00 00 00 00 00 00 00 07 00 00 00 05 00 00 00");
  Reader r(bytes);
  EXPECT_FALSE(read<Expr>(r).has_value());
  EXPECT_EQ(r.depth(), 0u);
}

}  // namespace
}  // namespace npu_ir::codec
