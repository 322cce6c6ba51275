// Operator kinds that hold records of other parts of the IR (pass programs,
// tensor-unit commands, ATen and primitive operators, nested graphs): the
// kind's own fields around the nested record, in order, and the nested
// record consumed whole.
#include <gtest/gtest.h>

#include <functional>

#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/dfg/graph.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-ir/src/tu_ops/tamrel/command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-ir/src/tu_ops/virtual_tu/virtual_tensor_unit.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/operator/wire_bytes.h"

namespace npu_ir {
namespace {

using namespace op_testing;
using codec::Reader;
using codec::testing::expect_prefixes_fail;
using codec::testing::to_hex;

// The nested records' own encodings of their default values.
const Bytes kCorvantaCommand = codec::encode(tu_ops::corvanta::Command{});
// These bytes come from the codecs, so the cases below pin only the outer fields. A change to a
// nested layout alters both sides alike and does not show up in this file.
const Bytes kTamrelCommand = codec::encode(tu_ops::tamrel::Command{});
const Bytes kTuContraction = codec::encode(tu_ops::TuContraction{});
const Bytes kTensorUnit = codec::encode(tu_ops::corvanta::TensorUnit{});
const Bytes kVirtualTensorUnit = codec::encode(tu_ops::virtual_tu::VirtualTensorUnit{});
const Bytes kPassOps = codec::encode(vector_ops::PassOps{});
const Bytes kSubGraph = codec::encode(SubGraph{});
const Bytes kAten = codec::encode(npu_ir_common::AtenOperator{});

// One encoded operator and the test of its decoded form. The bytes must be the complete encoding,
// because they are also compared with the result of encoding again.
struct Case {
  std::string_view what;
  Bytes bytes;
  std::function<void(const OperatorOption&)> check;
};

// Each encoding starts with the kind, followed by the fields in wire order. An optional is u8(1)
// and its value, or u8(0) alone; a list is a u64 count and its items, so u64(0) is an empty list.
std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back(
      {"CorvantaCommand",
       cat({kind(124), tensors({1}), u8(1), u64(2), tensors({3}), tensors({4}), tensors({5}), u8(1),
            u64(6), u8(0), u8(1), u64(7), u8(1), u64(8), tensors({9}), kCorvantaCommand}),
       [](const OperatorOption& o) {
         // The values 1 to 9 rise in wire order, so two swapped fields of the same type would be
         // noticed. The lone u8(0) between 6 and 7 is the absent branch_log.
         const auto& c = o.as<op::CorvantaCommand>();
         EXPECT_EQ(idx(c.sram_inputs[0]), 1u);
         EXPECT_EQ(idx(*c.trf), 2u);
         EXPECT_EQ(idx(c.vrfs[0]), 3u);
         EXPECT_EQ(idx(c.lookup_table[0]), 4u);
         EXPECT_EQ(idx(c.custom_snoop_bitmap[0]), 5u);
         EXPECT_EQ(idx(*c.vacc), 6u);
         EXPECT_FALSE(c.branch_log.has_value());
         EXPECT_EQ(idx(*c.vrf_cache_scratchpad), 7u);
         EXPECT_EQ(idx(*c.shared_output), 8u);
         EXPECT_EQ(idx(c.outputs[0]), 9u);
       }});
  // The first u8(0) is the spec's absent transfer mode. What follows is a full operator with its
  // own kind, 124, so the option is read recursively.
  out.push_back({"CorvantaCommandSpec around a CorvantaCommand",
                 cat({kind(125), u8(0), kind(124), u64(0), u8(0), u64(0), u64(0), u64(0), u8(0),
                      u8(0), u8(0), u8(0), tensors({3}), kCorvantaCommand}),
                 [](const OperatorOption& o) {
                   const auto& s = o.as<op::CorvantaCommandSpec>();
                   EXPECT_FALSE(s.trf_mode.has_value());
                   EXPECT_EQ(s.inner->name(), "CorvantaCommand");
                 }});
  out.push_back({"TamrelCommand",
                 cat({kind(123), tensors({1, 2}), u8(1), u64(3), u64(4), kTamrelCommand}),
                 [](const OperatorOption& o) {
                   const auto& c = o.as<op::TamrelCommand>();
                   EXPECT_EQ(c.inputs.size(), 2u);
                   EXPECT_EQ(idx(*c.trf), 3u);
                   EXPECT_EQ(idx(c.output), 4u);
                 }});
  // Here the nested record sits between outer fields. If it consumed a byte too many or too few,
  // the values 5 to 9 after it would come out wrong.
  out.push_back({"LowLevelTuContraction",
                 cat({kind(127), u64(1), u64(2), u8(1), u64(3), u64(4), kTuContraction, u64(5),
                      u64(6), u64(1), u32(0), u64(7), u64(8), u64(9)}),
                 [](const OperatorOption& o) {
                   const auto& c = o.as<op::LowLevelTuContraction>();
                   EXPECT_EQ(idx(c.filter), 2u);
                   EXPECT_EQ(idx(*c.bias_opt), 3u);
                   EXPECT_EQ(idx(c.output), 4u);
                   EXPECT_EQ(c.tail_padding, (std::tuple<std::uint64_t, std::uint64_t>{5, 6}));
                   // Guards the element access on the next line. A fatal assertion only leaves
                   // this lambda, so the remaining checks of the case still run.
                   ASSERT_EQ(c.slidings.size(), 1u);
                   EXPECT_EQ(std::get<1>(c.slidings[0]),
                             (std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{7, 8, 9}));
                 }});
  // The two u64(2) differ in meaning: the first is the output tensor, the second the number of
  // tensor units that follow.
  out.push_back({"LowLevelTuOps",
                 cat({kind(114), tensors({1}), u64(2), u64(2), kTensorUnit, kTensorUnit}),
                 [](const OperatorOption& o) {
                   const auto& t = o.as<op::LowLevelTuOps>();
                   EXPECT_EQ(idx(t.output), 2u);
                   EXPECT_EQ(t.inner.size(), 2u);
                 }});
  // After output 2 comes a count of 1 and a single pair, pass id 3 with tensor 4, then the nested
  // program.
  out.push_back({"LowLevelPassOps",
                 cat({kind(112), tensors({1}), u64(2), u64(1), u64(3), u64(4), kPassOps}),
                 [](const OperatorOption& o) {
                   const auto& p = o.as<op::LowLevelPassOps>();
                   ASSERT_EQ(p.scratchpads.size(), 1u);
                   EXPECT_EQ(std::get<0>(p.scratchpads[0]).value, 3u);
                   EXPECT_EQ(idx(std::get<1>(p.scratchpads[0])), 4u);
                 }});
  out.push_back({"SubGraph", cat({kind(126), tensors({1}), tensors({2, 3}), kSubGraph}),
                 [](const OperatorOption& o) {
                   const auto& s = o.as<op::SubGraph>();
                   EXPECT_EQ(s.outputs.size(), 2u);
                 }});
  out.push_back({"Aten", cat({kind(130), tensors({1}), tensors({2}), kAten}),
                 [](const OperatorOption& o) { EXPECT_EQ(idx(o.as<op::Aten>().outputs[0]), 2u); }});
  // The u32(12) selects the primitive, which must report itself as Reduce; the last two values
  // belong to that primitive.
  out.push_back(
      {"Primitive reduce", cat({kind(128), tensors({1}), u64(2), u32(12), u64(0), u32(4)}),
       [](const OperatorOption& o) { EXPECT_EQ(o.as<op::Primitive>().inner->name(), "Reduce"); }});
  // Both inputs are part of the encoding, although inputs() reports none for this kind.
  out.push_back({"VirtualTensorUnit", cat({kind(138), tensors({1, 2}), u64(3), kVirtualTensorUnit}),
                 [](const OperatorOption& o) {
                   EXPECT_EQ(o.name(), "VirtualTensorUnit");
                   EXPECT_EQ(idx(o.as<op::VirtualTensorUnit>().output), 3u);
                 }});
  return out;
}

// Takes each case through decoding, the field checks, encoding again, copying and truncation. A
// failed decode ends the test, because the later steps need the value.
TEST(OperatorNestedRecords, FieldsAroundTheNestedRecord) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    Reader r{std::span<const std::uint8_t>(c.bytes)};
    auto v = codec::read<OperatorOption>(r);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    // Decoding could succeed and still leave bytes unread, which would shift whatever came next in
    // a larger record.
    EXPECT_EQ(r.position(), c.bytes.size());
    c.check(*v);
    // Comparing as hex makes a mismatch readable in the failure output.
    EXPECT_EQ(to_hex(codec::encode(*v)), to_hex(c.bytes));
    // Some kinds hold a whole operator or graph inside, so a copy has to carry that content along
    // and compare equal.
    const OperatorOption copy = *v;
    EXPECT_TRUE(copy == *v);
    expect_prefixes_fail<OperatorOption>(c.bytes);
  }
}

// An index error inside the nested record must reach the caller unchanged. The valid indices are 0
// to 16, so 17 is the first bad one. The bytes end right after it, which means the index has to be
// rejected before more is read; otherwise the error would be an unexpected end.
TEST(OperatorNestedRecords, NestedIndexErrors) {
  auto primitive = codec::decode<OperatorOption>(cat({kind(128), tensors({}), u64(2), u32(17)}));
  ASSERT_FALSE(primitive.has_value());
  EXPECT_EQ(primitive.error().message(),
            "invalid value: integer `17`, expected variant index 0 <= i < 17");
}

}  // namespace
}  // namespace npu_ir
