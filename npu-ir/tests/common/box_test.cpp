// The owning box of recursive IR values: deep copies, value equality, a
// codec that is the held value's codec, and the moved-from guard.
#include "npu-ir/src/common/box.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/codec/layout.h"
#include "npu-utils/src/invariant.h"

namespace box_test {

// A tree whose children sit in boxes, the way a sub-graph sits in an operator.
struct Node {
  std::uint32_t value = 0;
  // Node is still incomplete at this point. The box owns its value through indirection, which is
  // what lets a Node contain further Nodes and still have a finite size.
  std::vector<npu_ir::Box<Node>> children;
  std::optional<npu_ir::Box<Node>> next;
  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace box_test

NPU_CODEC_DECLARE(box_test::Node);

// Stands between the declaring and the defining macro, so that the Layout is known where the codec
// of Node is defined.
template <>
struct npu_ir::codec::Layout<box_test::Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto fields = std::tuple{field("value", &box_test::Node::value),
                                            field("children", &box_test::Node::children),
                                            field("next", &box_test::Node::next)};
};
NPU_CODEC_DEFINE(box_test::Node)

namespace box_test {
namespace {

using npu_ir::Box;
namespace codec = npu_ir::codec;

// Builds 1 with the children 2 and 7 and with 9 as next; 2 has a child 7 of its own. leaf is
// copied into two boxes, so the two 7s are separate nodes.
Node sample() {
  Node leaf{7, {}, std::nullopt};
  Node mid{2, {Box(leaf)}, std::nullopt};
  return Node{1, {Box(mid), Box(leaf)}, Box(Node{9, {}, std::nullopt})};
}

TEST(Box, CopiesAreDeepAndCompareByValue) {
  Box<Node> a(sample());
  Box<Node> b = a;
  EXPECT_TRUE(a == b);
  EXPECT_NE(&a.get(), &b.get());
  // Writes two boxes deep through b; a still reads 2 there, so the nested boxes were copied too
  // and not shared.
  b->children[0]->value = 3;
  EXPECT_EQ(a->children[0]->value, 2u);
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(codec::equal(a, b));
}

TEST(Box, DefaultBoxHoldsDefaultValue) {
  Box<Node> a;
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->value, 0u);
  EXPECT_TRUE(a->children.empty());
}

TEST(Box, AssigningOwnDescendantStaysValid) {
  Box<Node> a(sample());
  const Node expected = a->children[0].get();
  // The source lives inside the tree that the assignment replaces. Destroying the old value before
  // taking the new one would read freed memory, and expected is a copy made beforehand for
  // comparison.
  a = a->children[0];
  EXPECT_TRUE(*a == expected);
}

TEST(Box, MoveAssignmentKeepsBothFilled) {
  Box<Node> a(Node{1, {}, std::nullopt});
  Box<Node> b(Node{2, {}, std::nullopt});
  a = std::move(b);
  EXPECT_EQ(a->value, 2u);
  // Unlike move construction, tested next, move assignment leaves the source holding some value;
  // which one is not checked.
  ASSERT_TRUE(b.has_value());  // NOLINT: checking the moved-from state on purpose
}

TEST(Box, MovedFromBoxStopsInsteadOfDereferencingNull) {
  Box<Node> a(Node{1, {}, std::nullopt});
  Box<Node> b(std::move(a));
  EXPECT_EQ(b->value, 1u);
  EXPECT_FALSE(a.has_value());  // NOLINT
  EXPECT_THROW((void)a.get(), npu_utils::InvariantViolation);
  // Assigning gives it a value again.
  a = Node{5, {}, std::nullopt};
  EXPECT_EQ(a->value, 5u);
}

TEST(Box, CodecIsTheHeldValuesCodec) {
  const Node n = sample();
  EXPECT_EQ(codec::encode(Box<Node>(n)), codec::encode(n));
  // value 1, two children (2 [7], 7), next Some(9).
  const std::vector<std::uint8_t> bytes = codec::encode(n);
  // A childless node takes 4 + 8 + 1 = 13 bytes: value, child count and the tag of next. Node 2
  // takes 26, and the whole is 4 + 8 + 26 + 13 + 1 + 13 = 65.
  EXPECT_EQ(bytes.size(), 4 + 8 + (4 + 8 + (4 + 8 + 1) + 1) + (4 + 8 + 1) + 1 + (4 + 8 + 1));
  auto back = codec::decode<Box<Node>>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(*back == Box<Node>(n));
  EXPECT_EQ(codec::debug_string(*back),
            "Node { value: 1, children: [Node { value: 2, children: [Node { value: 7, children: "
            "[], next: None }], next: None }, Node { value: 7, children: [], next: None }], next: "
            "Some(Node { value: 9, children: [], next: None }) }");
  // Tries the cuts from 0 to 64 bytes; none may pass for a shorter tree.
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    EXPECT_FALSE(codec::decode<Box<Node>>(std::span(bytes).first(k)).has_value()) << k;
  }
}

}  // namespace
}  // namespace box_test
