// Table-driven messages over two small sample types: every value kind,
// merging, packed and single repeated numbers, oneofs, unknown fields, the
// nesting budget, borrowed bytes, encoding and the debug form.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "npu-utils/src/protobuf/field_specs.h"
#include "npu-utils/src/protobuf/message.h"
#include "npu-utils/tests/hex_bytes.h"

namespace npu_utils::protobuf::sample {

struct Leaf {
  std::int32_t small = 0;
  std::string text;
  Bytes data;
  std::vector<std::int64_t> numbers;
  std::vector<float> reals;
  double precise = 0;
  std::vector<std::string> words;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

struct Tree {
  std::string name;
  Nested<Tree> child;
  std::vector<Leaf> leaves;
  std::variant<std::monostate, std::int64_t, std::string, Leaf> choice;
  std::uint64_t big = 0;
  bool flag = false;
  Nested<Leaf> leaf;
  friend bool operator==(const Tree&, const Tree&) = default;
};

const MessageSpec& proto_spec(std::type_identity<Leaf>);
const MessageSpec& proto_spec(std::type_identity<Tree>);

const MessageSpec& proto_spec(std::type_identity<Leaf>) {
  static constexpr FieldSpec fields[] = {
      field<&Leaf::small>(1, "small"), field<&Leaf::text>(2, "text"),
      field<&Leaf::data>(3, "data"),   field<&Leaf::numbers>(4, "numbers"),
      field<&Leaf::reals>(5, "reals"), field<&Leaf::precise>(6, "precise"),
      field<&Leaf::words>(7, "words"),
  };
  static constexpr MessageSpec spec{"Leaf", fields};
  return spec;
}

const MessageSpec& proto_spec(std::type_identity<Tree>) {
  static constexpr FieldSpec fields[] = {
      field<&Tree::name>(1, "name"),       field<&Tree::child>(2, "child"),
      field<&Tree::leaves>(3, "leaves"),   oneof<&Tree::choice, 1>(4, "count"),
      oneof<&Tree::choice, 2>(5, "label"), oneof<&Tree::choice, 3>(6, "picked"),
      field<&Tree::big>(7, "big"),         field<&Tree::flag>(8, "flag"),
      field<&Tree::leaf>(9, "leaf"),
  };
  static constexpr MessageSpec spec{"Tree", fields};
  return spec;
}

namespace {

using npu_utils::testing::hex;

WireResult<Tree> decode_tree(std::string_view text, DecodeOptions options = {}) {
  const auto bytes = hex(text);
  return decode_message<Tree>(bytes, options);
}

TEST(Message, DecodesEveryValueKind) {
  // Leaf: small = -2 (ten-byte varint), text "ab", data 01 02, numbers 1 and
  // 300 packed then 5 single, reals 1.0, precise 2.0, words "x" and "".
  const std::string leaf =
      "08 fe ff ff ff ff ff ff ff ff 01  12 02 61 62  1a 02 01 02  22 03 01 ac 02  20 05"
      "  2d 00 00 80 3f  31 00 00 00 00 00 00 00 40  3a 01 78  3a 00";
  auto tree = decode_tree("0a 01 74  1a 2d " + leaf + "  38 80 80 80 80 80 80 80 80 80 01  40 02");
  ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
  EXPECT_EQ(tree->name, "t");
  ASSERT_EQ(tree->leaves.size(), 1u);
  const Leaf& l = tree->leaves[0];
  EXPECT_EQ(l.small, -2);
  EXPECT_EQ(l.text, "ab");
  EXPECT_EQ(l.data, Bytes(hex("01 02")));
  EXPECT_FALSE(l.data.is_borrowed());
  EXPECT_EQ(l.numbers, (std::vector<std::int64_t>{1, 300, 5}));
  EXPECT_EQ(l.reals, std::vector<float>{1.0f});
  EXPECT_EQ(l.precise, 2.0);
  EXPECT_EQ(l.words, (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(tree->big, 0x8000000000000000u);
  EXPECT_TRUE(tree->flag);
  EXPECT_FALSE(tree->child.has_value());
  EXPECT_EQ(tree->choice.index(), 0u);
}

TEST(Message, EmptyInputIsAnEmptyMessage) {
  auto tree = decode_tree("");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*tree, Tree{});
}

TEST(Message, LaterOccurrencesReplaceScalarsAndMergeMessages) {
  // name "a" then "b"; leaf {small 1, numbers [1]} then {text "z", numbers [2]}.
  auto tree = decode_tree("0a 01 61  0a 01 62  4a 04 08 01 20 01  4a 05 12 01 7a 20 02");
  ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
  EXPECT_EQ(tree->name, "b");
  ASSERT_TRUE(tree->leaf.has_value());
  EXPECT_EQ(tree->leaf->small, 1);
  EXPECT_EQ(tree->leaf->text, "z");
  EXPECT_EQ(tree->leaf->numbers, (std::vector<std::int64_t>{1, 2}));
  // An empty occurrence still makes the message present.
  auto present = decode_tree("4a 00");
  ASSERT_TRUE(present.has_value());
  EXPECT_TRUE(present->leaf.has_value());
}

TEST(Message, OneofAlternatives) {
  // The same alternative twice: the message merges.
  auto merged = decode_tree("32 02 08 01  32 02 12 00  32 03 22 01 07");
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->choice.index(), 3u);
  EXPECT_EQ(std::get<3>(merged->choice).small, 1);
  EXPECT_EQ(std::get<3>(merged->choice).numbers, std::vector<std::int64_t>{7});
  // Another alternative replaces it whole; the last one read wins.
  auto replaced = decode_tree("32 02 08 01  20 05  2a 01 71");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->choice, (decltype(Tree::choice){std::in_place_index<2>, "q"}));
  auto back = decode_tree("2a 01 71  32 02 08 03");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::get<3>(back->choice).small, 3);
  // A held alternative at its absent value is written and read back.
  Tree zero;
  zero.choice.emplace<1>(0);
  EXPECT_EQ(encode_message(zero), hex("20 00"));
  EXPECT_EQ(*decode_message<Tree>(encode_message(zero)), zero);
}

TEST(Message, UnknownFieldsAreSkipped) {
  // Fields 15 (varint), 16 (bytes), 17 (group with a nested field), 18 (fixed32).
  auto tree = decode_tree("78 05  82 01 01 00  8b 01 08 01 8c 01  95 01 01 02 03 04  0a 01 6e");
  ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
  EXPECT_EQ(tree->name, "n");
}

TEST(Message, MalformedInput) {
  struct Case {
    std::string_view bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {"0a", "invalid varint"},
      {"0a 05 61", "buffer underflow"},
      {"08 01", "invalid wire type: Varint (expected LengthDelimited)"},
      {"0b 0c", "invalid wire type: StartGroup (expected LengthDelimited)"},
      {"3d 00 00 00 00", "invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"0a 01 ff", "invalid string value: data is not UTF-8 encoded"},
      {"0a 02 c3 28", "invalid string value: data is not UTF-8 encoded"},
      // A nested message whose last field runs past its length.
      {"1a 02 12 02 61 62", "delimited length exceeded"},
      // A nested field longer than the whole input.
      {"1a 02 12 09", "buffer underflow"},
      // A packed run that ends inside a varint, or inside a float.
      {"1a 04 22 01 80 01", "delimited length exceeded"},
      {"1a 06 2a 02 00 00 00 00", "delimited length exceeded"},
      {"1a 04 2a 02 00 00", "buffer underflow"},
      {"1a 04 2a 02 00", "buffer underflow"},
      {"1a 03 2a 01 00", "buffer underflow"},
      // An end-group key of an unread field outside any group; of a listed
      // field it is a wrong wire type.
      {"7c", "unexpected end group tag"},
      {"0c", "invalid wire type: EndGroup (expected LengthDelimited)"},
      {"00", "invalid tag value: 0"},
      {"0a 01 61 00", "invalid tag value: 0"},
      {"0e", "invalid wire type value: 6"},
      {"80 80 80 80 10", "invalid key value: 4294967296"},
      {"1a 02 31 00", "buffer underflow"},
  };
  for (const Case& c : cases) {
    auto tree = decode_tree(c.bytes);
    ASSERT_FALSE(tree.has_value()) << c.bytes;
    EXPECT_EQ(tree.error().description(), c.error) << c.bytes;
  }
}

TEST(Message, ErrorsNameTheirPath) {
  auto tree = decode_tree("12 05 1a 03 12 01 ff");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().to_string(),
            "Tree.child: Tree.leaves: Leaf.text: invalid string value: data is not UTF-8 encoded");
}

// A chain of `depth` children below the top-level tree, the last one holding
// `innermost` (hex).
std::vector<std::uint8_t> chain(int depth, std::vector<std::uint8_t> innermost) {
  std::vector<std::uint8_t> body = std::move(innermost);
  for (int i = 0; i < depth; ++i) {
    std::vector<std::uint8_t> outer;
    WireWriter(outer).length_delimited(2, body);
    body = std::move(outer);
  }
  return body;
}

TEST(Message, NestingBudget) {
  // Top level has 100: a message 100 levels below holds plain fields.
  const auto name = hex("0a 01 61");
  EXPECT_TRUE(decode_message<Tree>(chain(100, name)).has_value());
  // One message level more, or any unread field at level 100, is refused.
  EXPECT_EQ(decode_message<Tree>(chain(101, {})).error().description(), "recursion limit reached");
  EXPECT_EQ(decode_message<Tree>(chain(100, hex("78 01"))).error().description(),
            "recursion limit reached");
  EXPECT_TRUE(decode_message<Tree>(chain(99, hex("78 01"))).has_value());
  // A smaller budget moves the boundary.
  EXPECT_TRUE(decode_message<Tree>(chain(3, name), {}, 3).has_value());
  EXPECT_FALSE(decode_message<Tree>(chain(4, name), {}, 3).has_value());
}

TEST(Message, BorrowedBytes) {
  const auto bytes = hex("32 03 1a 01 09");
  auto tree = decode_message<Tree>(bytes, DecodeOptions{.borrow_bytes = true});
  ASSERT_TRUE(tree.has_value());
  const Bytes& b = std::get<3>(tree->choice).data;
  EXPECT_TRUE(b.is_borrowed());
  EXPECT_EQ(b.view().data(), bytes.data() + 4);
  EXPECT_FALSE(b.to_owned().is_borrowed());
  EXPECT_EQ(b.to_owned(), b);
}

Tree sample_tree() {
  Tree t;
  t.name = "root";
  Tree child;
  child.name = "kid";
  child.flag = true;
  t.child = child;
  Leaf full;
  full.small = -7;
  full.text = "é";
  full.data = Bytes(hex("00 ff"));
  full.numbers = {-1, 0, 1LL << 40};
  full.reals = {-0.0f, 1.5f};
  full.precise = -0.0;
  full.words = {"", "w"};
  t.leaves = {full, Leaf{}};
  t.choice.emplace<2>("label");
  t.big = ~std::uint64_t{0};
  t.leaf = Leaf();
  t.leaf->small = 3;
  return t;
}

TEST(Message, EncodesAndDecodesBack) {
  const Tree t = sample_tree();
  const auto bytes = encode_message(t);
  EXPECT_EQ(bytes.size(), encoded_size(t));
  auto back = decode_message<Tree>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, t);
  // -0.0 keeps its sign through the round trip.
  EXPECT_TRUE(std::signbit(back->leaves[0].reals[0]));
  EXPECT_TRUE(std::signbit(back->leaves[0].precise));
  // Absent scalars are left out; repeated numbers are packed; negative
  // 32-bit values take ten bytes.
  EXPECT_EQ(encode_message(Tree{}), std::vector<std::uint8_t>{});
  Tree holder;
  holder.leaf = Leaf();
  holder.leaf->small = -1;
  holder.leaf->numbers = {1, 2};
  EXPECT_EQ(encode_message(holder), hex("4a 0f 08 ff ff ff ff ff ff ff ff ff 01 22 02 01 02"));
}

TEST(Message, DebugFormShowsEveryField) {
  Tree t;
  t.name = "x";
  t.leaf = Leaf();
  t.leaf->small = 1;
  t.leaf->data = Bytes(hex("02"));
  t.choice.emplace<1>(4);
  Formatter f;
  debug_message(f, t);
  EXPECT_EQ(f.take(),
            "Tree { name: \"x\", child: None, leaves: [], count: Some(4), label: None, picked: "
            "None, big: 0, flag: false, leaf: Some(Leaf { small: 1, text: \"\", data: [2], "
            "numbers: [], reals: [], precise: 0.0, words: [] }) }");
}

}  // namespace
}  // namespace npu_utils::protobuf::sample
