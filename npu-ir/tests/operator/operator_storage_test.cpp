// Where an operator keeps its parts: kind records of up to the option's
// inline size inside it (plain data, and records owning lists, bytes or a
// nested option) and the others on the heap, names of up to 47 bytes inside
// the name. Copies, moves, swaps and assignments between every pair of the
// forms keep each record and name, end each record once, and the wire form
// does not depend on any of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/tests/stop_text.h"

namespace npu_ir {
namespace {

using npu_ir_common::TensorIndex;

static_assert(OperatorOption::held_inline<op::Conv2d>);
static_assert(OperatorOption::held_inline<op::AveragePool2d>);
static_assert(OperatorOption::held_inline<op::Reshape>);
static_assert(OperatorOption::held_inline<op::IsaInstruction>);
static_assert(OperatorOption::held_inline<op::CorvantaCommandSpec>);
static_assert(!OperatorOption::held_inline<op::CorvantaCommand>);
// The table pointer and the record's bytes, nothing else: the size of every
// step of a program.
static_assert(sizeof(OperatorOption) == sizeof(void*) + OperatorOption::kInlineBytes);
static_assert(sizeof(OperatorName) == sizeof(std::size_t) + OperatorName::kInlineCapacity + 1);

bool inside(const OperatorOption& option) {
  const auto* at = static_cast<const unsigned char*>(option.record());
  const auto* begin = reinterpret_cast<const unsigned char*>(&option);
  return at >= begin && at < begin + sizeof(OperatorOption);
}

using npu_utils::testing::stop_text;

// Plain records, records owning storage (one with a nested option) and a heap
// record, with fields that tell them apart.
std::vector<OperatorOption> samples() {
  op::Conv2d conv;
  conv.input = TensorIndex{1};
  conv.output = TensorIndex{2};
  conv.groups = 3;
  conv.clipping = npu_ir_common::Clipping{-1.0, 6.0};
  op::IsaInstruction isa;
  isa.inputs = {TensorIndex{4}, TensorIndex{5}};
  isa.output = TensorIndex{6};
  isa.instructions.buffer = npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>{1, 2, 3});
  op::CorvantaCommandSpec spec;
  spec.inner = OperatorOption(op::Reshape{TensorIndex{7}, TensorIndex{8}});
  op::CorvantaCommand command;
  command.sram_inputs = {TensorIndex{11}, TensorIndex{12}};
  command.outputs = {TensorIndex{13}};
  command.vacc = TensorIndex{14};
  return {OperatorOption(conv), OperatorOption(op::Reshape{TensorIndex{9}, TensorIndex{10}}),
          OperatorOption(isa), OperatorOption(spec), OperatorOption(command)};
}

TEST(OperatorOptionStorage, RecordsUpToTheInlineSizeLiveInsideTheOption) {
  const std::vector<OperatorOption> options = samples();
  const bool expected[] = {true, true, true, true, false};
  for (std::size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(inside(options[i]), expected[i]) << options[i].name();
    const OperatorOption copy = options[i];
    EXPECT_EQ(inside(copy), expected[i]) << options[i].name();
    EXPECT_NE(copy.record(), options[i].record()) << "copies are deep";
  }
  EXPECT_TRUE(inside(OperatorOption()));
  // A kind read field by field (a short count) is made where a whole read
  // makes it.
  const auto bytes = codec::encode(samples()[0]);
  auto decoded = codec::decode<OperatorOption>(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(inside(*decoded));
  EXPECT_TRUE(*decoded == samples()[0]);
}

TEST(OperatorOptionStorage, CopiesMovesAndSwapsBetweenBothForms) {
  const std::vector<OperatorOption> originals = samples();
  for (std::size_t i = 0; i < originals.size(); ++i) {
    for (std::size_t j = 0; j < originals.size(); ++j) {
      SCOPED_TRACE(fmt::format("{} and {}", originals[i].name(), originals[j].name()));
      OperatorOption a = originals[i];
      OperatorOption b = originals[j];
      swap(a, b);
      EXPECT_TRUE(a == originals[j]);
      EXPECT_TRUE(b == originals[i]);

      // Move assignment swaps: the source keeps the target's old record.
      a = std::move(b);
      EXPECT_TRUE(a == originals[i]);
      EXPECT_TRUE(b == originals[j]);

      a = b;
      EXPECT_TRUE(a == originals[j]);
      EXPECT_TRUE(b == originals[j]);

      OperatorOption moved(std::move(a));
      EXPECT_TRUE(moved == originals[j]);
      EXPECT_EQ(stop_text([&] { (void)a.kind(); }), "operator option without a kind");
      // A moved-from option may be assigned, then used again.
      a = originals[i];
      EXPECT_TRUE(a == originals[i]);
      OperatorOption empty(std::move(moved));
      swap(moved, a);  // one side without a record
      EXPECT_TRUE(moved == originals[i]);
      EXPECT_EQ(stop_text([&] { (void)a.kind(); }), "operator option without a kind");
    }
  }
}

TEST(OperatorOptionStorage, AssignmentsToItselfAndFromItsOwnParts) {
  for (const OperatorOption& original : samples()) {
    SCOPED_TRACE(original.name());
    OperatorOption a = original;
    const OperatorOption& same = a;
    a = same;
    EXPECT_TRUE(a == original);
    a = std::move(a);
    EXPECT_TRUE(a == original);
    swap(a, a);
    EXPECT_TRUE(a == original);
  }
  // An option assigned its own nested option (copied first, then released).
  OperatorOption spec = samples()[3];
  spec = *spec.as<op::CorvantaCommandSpec>().inner;
  EXPECT_TRUE(spec == OperatorOption(op::Reshape{TensorIndex{7}, TensorIndex{8}}));
  EXPECT_TRUE(inside(spec));
}

// A record owning storage moves with it (no copy of its lists or bytes) and
// is ended exactly once, wherever it was held: the holders of its bytes drop
// back to the one outside.
TEST(OperatorOptionStorage, OwnedStorageMovesAndEndsOnce) {
  const npu_ir_common::Buffer words =
      npu_ir_common::Buffer::from_vec(std::vector<std::uint8_t>{7, 8, 9});
  op::IsaInstruction isa;
  // More inputs than the list holds inside: its heap block must move too.
  isa.inputs = {TensorIndex{1}, TensorIndex{2}, TensorIndex{3},
                TensorIndex{4}, TensorIndex{5}, TensorIndex{6}};
  isa.instructions.buffer = words;
  op::CorvantaCommand command;
  command.sram_inputs = {TensorIndex{4}};
  {
    std::vector<OperatorOption> list;
    list.emplace_back(isa);
    isa = op::IsaInstruction{};
    ASSERT_EQ(words.holder_count(), 2u);
    const TensorIndex* inputs = list[0].as<op::IsaInstruction>().inputs.data();
    // Growth moves every option of the list.
    for (int i = 0; i < 40; ++i)
      list.emplace_back(i % 2 == 0 ? OperatorOption(command) : OperatorOption(op::Reshape{}));
    EXPECT_EQ(list[0].as<op::IsaInstruction>().inputs.data(), inputs);
    EXPECT_EQ(list[0].as<op::IsaInstruction>().instructions.buffer.data(), words.data());
    OperatorOption moved(std::move(list[0]));
    EXPECT_EQ(moved.as<op::IsaInstruction>().inputs.data(), inputs);
    swap(moved, list[1]);
    list[1] = std::move(list[2]);  // the moved-from side now holds the record
    EXPECT_EQ(list[2].as<op::IsaInstruction>().inputs.data(), inputs);
    list.erase(list.begin() + 1);
    EXPECT_EQ(list[1].as<op::IsaInstruction>().inputs.data(), inputs);
    list.push_back(list[1]);  // a deep copy holds the bytes too
    EXPECT_NE(list.back().as<op::IsaInstruction>().inputs.data(), inputs);
    EXPECT_EQ(words.holder_count(), 3u);
    list[1] = OperatorOption(op::Reshape{});
    EXPECT_EQ(words.holder_count(), 2u);
  }
  EXPECT_EQ(words.holder_count(), 1u);
}

// Texts on both sides of the inline capacity, and one holding a NUL byte.
const std::string kNames[] = {
    "",
    "a",
    "model/block_1/layer_2/op",
    std::string(OperatorName::kInlineCapacity, 'x'),
    std::string(OperatorName::kInlineCapacity + 1, 'y'),
    "model/" + std::string(200, 'z') + "/op",
    std::string("nul\0inside", 10),
};

TEST(OperatorName, HoldsItsTextInEitherForm) {
  for (const std::string& text : kNames) {
    SCOPED_TRACE(text.size());
    const OperatorName name(text);
    EXPECT_EQ(name.size(), text.size());
    EXPECT_EQ(name.view(), text);
    EXPECT_EQ(std::string(name), text);
    EXPECT_EQ(name.str(), text);
    EXPECT_EQ(name.c_str()[text.size()], '\0');
    EXPECT_EQ(name.empty(), text.empty());
    EXPECT_TRUE(name == text);
    EXPECT_TRUE(name == std::string_view(text));
    EXPECT_TRUE(text == name);
    EXPECT_EQ(fmt::format("{}", name), text);
    EXPECT_EQ(name + "/x", text + "/x");
    EXPECT_EQ("x/" + name, "x/" + text);
    EXPECT_EQ(std::hash<OperatorName>{}(name), std::hash<std::string_view>{}(text));

    OperatorName copy = name;
    EXPECT_TRUE(copy == name);
    OperatorName moved(std::move(copy));
    EXPECT_TRUE(moved == name);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.c_str()[0], '\0');
    copy = text;
    EXPECT_TRUE(copy == name);
  }
  EXPECT_TRUE(OperatorName("a") < OperatorName("b"));
  EXPECT_TRUE(OperatorName("ab") > "a");
  EXPECT_FALSE(OperatorName("a") == "ab");
  const OperatorName path("net/block/op");
  EXPECT_EQ(path.find('/'), 3u);
  EXPECT_EQ(path.rfind('/'), 9u);
  EXPECT_EQ(path.substr(4, 5), "block");
  EXPECT_TRUE(path.starts_with("net/"));
  EXPECT_TRUE(path.ends_with("/op"));
}

// Every length to one past the inline capacity, each byte distinct: a short
// text is copied in overlapping pieces, which must cover it whole.
TEST(OperatorName, KeepsEveryByteAtEveryLength) {
  for (std::size_t n = 0; n <= OperatorName::kInlineCapacity + 1; ++n) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + i);
    const OperatorName name(text);
    EXPECT_EQ(name.view(), text) << n;
    EXPECT_EQ(name.c_str()[n], '\0') << n;
  }
}

TEST(OperatorName, AssignmentsBetweenBothForms) {
  for (const std::string& from : kNames) {
    for (const std::string& to : kNames) {
      SCOPED_TRACE(fmt::format("{} over {}", from.size(), to.size()));
      OperatorName a(to);
      a = OperatorName(from);
      EXPECT_EQ(a.view(), from);
      OperatorName b(to);
      const OperatorName source(from);
      b = source;
      EXPECT_EQ(b.view(), from);
      OperatorName c(to);
      c = from;
      EXPECT_EQ(c.view(), from);
      c += to;
      EXPECT_EQ(c.view(), from + to);
    }
    OperatorName self(from);
    const OperatorName& same = self;
    self = same;
    EXPECT_EQ(self.view(), from);
    self = std::move(self);
    EXPECT_EQ(self.view(), from);
    // A part of its own text.
    if (!from.empty()) {
      self = self.view().substr(1);
      EXPECT_EQ(self.view(), from.substr(1));
    }
    self.clear();
    EXPECT_TRUE(self.empty());
  }
}

TEST(OperatorName, WireFormIsAString) {
  for (const std::string& text : kNames) {
    SCOPED_TRACE(text.size());
    const Operator op{text, OperatorOption(op::Reshape{TensorIndex{1}, TensorIndex{2}})};
    const auto bytes = codec::encode(op);
    EXPECT_EQ(codec::encode(text),
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8 + text.size()));
    auto decoded = codec::decode<Operator>(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->name.view(), text);
    EXPECT_TRUE(*decoded == op);
  }
  // A name fails as any string does.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {2, 0, 0, 0, 0, 0, 0, 0, 0xc3, 0x28},  // not UTF-8
      {9, 0, 0, 0, 0, 0, 0, 0, 'a'},         // past the end
  };
  for (const auto& bytes : bad) {
    auto as_string = codec::decode<std::string>(bytes);
    auto as_operator = codec::decode<Operator>(bytes);
    ASSERT_FALSE(as_string.has_value());
    ASSERT_FALSE(as_operator.has_value());
    EXPECT_EQ(as_operator.error().message(), as_string.error().message());
  }
}

}  // namespace
}  // namespace npu_ir
