// The sample executable and its hand-written encoding.
#include "npu-ir/tests/program/sample_program.h"

#include <fmt/format.h>

#include "npu-config/src/config_binary.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir/src/common/operator/operator_kinds.h"

namespace npu_ir::testing {

// Holds the sample program twice, as a value built from the program types and as the bytes it
// should encode to. The two are independent apart from the chip configuration and the tensor map,
// which the byte version takes from their own encoders. A change to one therefore needs the
// matching change in the other, in field order. The builder's methods append to one buffer and
// return the builder, so a record reads as one chain of calls.
ByteBuilder& ByteBuilder::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}
// The lowest byte goes first, so 0x05060708 is appended as 08 07 06 05, whatever the byte order of
// the host.
ByteBuilder& ByteBuilder::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
ByteBuilder& ByteBuilder::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return *this;
}
// An eight-byte length, then the characters without a terminator: "s" takes nine bytes and an
// empty name eight.
ByteBuilder& ByteBuilder::str(std::string_view s) {
  u64(s.size());
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}
// No length is written, so a caller that needs one must put it first.
ByteBuilder& ByteBuilder::raw(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

Operator add_operator(std::string name, std::uint64_t lhs, std::uint64_t rhs, std::uint64_t out) {
  return Operator{std::move(name), OperatorOption(op::Add{{lhs}, {rhs}, {out}})};
}
Operator sigmoid_operator(std::string name, std::uint64_t in, std::uint64_t out) {
  return Operator{std::move(name), OperatorOption(op::Sigmoid{{in}, {out}})};
}

// Kind number 7 stands between the name and the three indexes. The step variant is left to the
// caller, since operators also occur in lists that have none.
void put_add(ByteBuilder& b, std::string_view name, std::uint64_t lhs, std::uint64_t rhs,
             std::uint64_t out) {
  b.str(name).u32(7).u64(lhs).u64(rhs).u64(out);
}
void put_sigmoid(ByteBuilder& b, std::string_view name, std::uint64_t in, std::uint64_t out) {
  b.str(name).u32(16).u64(in).u64(out);
}

npu_ir_common::TensorMap sample_tensors() {
  npu_ir_common::TensorMap m;
  // Inserted as 3, 1, 2, so the map is not filled in index order. The sizes differ as well, 4, 8
  // and 12 elements for t1, t2 and t3, which makes a mix-up visible.
  for (std::uint64_t i : {3u, 1u, 2u}) {
    auto t = npu_ir_common::Tensor::without_buffer(npu_ir_common::LabeledShape::new_1d(4 * i),
                                                   npu_ir_common::ElementType::float32());
    t.set_name(fmt::format("t{}", i));
    m.insert({i}, std::move(t));
  }
  return m;
}

Executable sample_executable() {
  Executable e;
  e.program_binary = {0xde, 0xad, 0xbe, 0xef, 0x00};
  e.description.word_0 = 0x0102030405060708;
  e.description.word_1 = 0xfffffffffffffffe;
  e.description.config = npu_config::tamrel_preset();
  // One value with the optional index and one without, so both lengths of the record occur.
  e.description.pair_map = {{{1, 2}, PairMapValue{3, 4, 0x05060708}},
                            {{6, 7}, PairMapValue{8, 9, std::nullopt}}};
  e.description.triple_map = {{{1, 2, 3}, 4}};
  // Three variants of different size: a step number, a pair, and one with no data.
  e.description.entries = {
      DescriptionEntry{0, 0, DescriptionEntryKind::Kind5, DescriptionEntryValue(std::uint64_t{1})},
      DescriptionEntry{0, 1, DescriptionEntryKind::Kind30,
                       DescriptionEntryValue(std::in_place_index<2>,
                                             std::tuple<std::uint64_t, std::uint8_t>{7, 8})},
      DescriptionEntry{0, 1, DescriptionEntryKind::Kind0,
                       DescriptionEntryValue(std::in_place_index<5>)}};

  LowLevelIr& l = e.low_level_ir;
  l.tensors = sample_tensors();
  l.inputs = {{1}};
  l.outputs = {{3}};
  l.static_tensors = {{2}};
  l.address_map = {{1, 0x1000}, {3, 0x2000}};

  Execution first;
  // One step of each sort, in an order other tests rely on when they look up steps by position.
  first.steps = {ExecutionStep(Load{{1}, 0x40}), ExecutionStep(add_operator("net/add", 1, 2, 3)),
                 ExecutionStep::barrier(), ExecutionStep(Store{0x80, {3}})};
  // The two executions fill different maps and leave the others empty, so maps written in the
  // wrong order would not match.
  first.value_map_0 = {{1, 10}};
  first.flag_map = {{0, ExecutionStepFlag::Flag2}, {1, ExecutionStepFlag::Flag0}};
  first.value_map_3 = {{9, 0xffffffff}};
  Execution second;
  second.steps = {ExecutionStep(sigmoid_operator("net/act", 3, 3))};
  second.value_map_1 = {{2, 20}};
  second.value_map_2 = {{3, 30}};
  l.pe_executions = {PeExecution{{first, second}, {{0, 1}}}};
  // The empty name covers a string of length zero.
  l.external_operators = {sigmoid_operator("", 2, 2)};
  return e;
}

std::vector<std::uint8_t> sample_executable_bytes() {
  ByteBuilder b;
  // program_binary
  b.u64(5).u8(0xde).u8(0xad).u8(0xbe).u8(0xef).u8(0x00);
  // description
  b.u64(0x0102030405060708).u64(0xfffffffffffffffe);
  b.raw(npu_config::encode_config(npu_config::tamrel_preset()));
  // Two pairs. The first has key (1, 2), bytes 3 and 4, then tag 1 and the index; the second ends
  // with tag 0 and no index.
  b.u64(2).u64(1).u64(2).u8(3).u8(4).u8(1).u32(0x05060708);
  b.u64(6).u64(7).u8(8).u8(9).u8(0);
  b.u64(1).u64(1).u64(2).u64(3).u64(4);
  b.u64(3);
  // PE 0, execution 0, kind 5, variant 0, step 1. The next two entries differ in length because
  // their variants hold a pair and nothing.
  b.u64(0).u64(0).u32(5).u32(0).u64(1);
  b.u64(0).u64(1).u32(30).u32(2).u64(7).u8(8);
  b.u64(0).u64(1).u32(0).u32(5);
  // low_level_ir: tensors (their own codec is the oracle here), lists
  b.raw(codec::encode(sample_tensors()));
  b.u64(1).u64(1);
  b.u64(1).u64(3);
  b.u64(1).u64(2);
  b.u64(2).u64(1).u64(0x1000).u64(3).u64(0x2000);
  // one PE execution with two executions
  b.u64(1).u64(2);
  // first: load, add, barrier, store
  b.u64(4);
  // Variant 1 is a load, with the tensor before the number.
  b.u32(1).u64(1).u64(0x40);
  b.u32(0);
  put_add(b, "net/add", 1, 2, 3);
  b.u32(3);
  // Variant 2 is a store, with the number before the tensor, the reverse of a load.
  b.u32(2).u64(0x80).u64(3);
  // Map keys take eight bytes and values four. The order is value_map_0, flag_map, then
  // value_map_1, 2 and 3, each with a count even when empty.
  b.u64(1).u64(1).u32(10);
  b.u64(2).u64(0).u32(2).u64(1).u32(0);
  b.u64(0);
  b.u64(0);
  b.u64(1).u64(9).u32(0xffffffff);
  // second: one operator
  b.u64(1);
  b.u32(0);
  put_sigmoid(b, "net/act", 3, 3);
  // Here value_map_0 and flag_map are the empty ones, and value_map_3 closes the execution with
  // another zero.
  b.u64(0);
  b.u64(0);
  b.u64(1).u64(2).u32(20);
  b.u64(1).u64(3).u32(30);
  b.u64(0);
  // pe_value_map
  b.u64(1).u64(0).u32(1);
  // external operators
  b.u64(1);
  put_sigmoid(b, "", 2, 2);
  return b.take();
}

}  // namespace npu_ir::testing
