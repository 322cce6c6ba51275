// Tensors, their origins and memory kinds, and tensor maps on the wire.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/wire/wire_bytes.h"

namespace npu_ir::codec {
namespace {

using namespace npu_ir_common;
using namespace wire_test;
using testing::error_of;
using testing::expect_prefixes_fail;
using testing::to_hex;

// UnlabeledShape [2], Uint8 with no parameters, bytes 07 09, "t", origin
// Unknown, no memory kind.
Bytes small_tensor_bytes(std::string_view name, std::uint8_t first_byte) {
  // The name and first data byte vary so that tensors in a map can be told apart. The last two
  // values, origin and memory-kind indices, are 4 bytes each, and a test below cuts off the final
  // one.
  return cat(u32(5), u64(1), u64(2), u32(1), u64(0), u64(0), u64(2), u8(first_byte), u8(9),
             str(name), u32(2), u32(0));
}

TEST(TensorWire, FieldsInOrder) {
  // The tensor starts without data, then gets its two bytes and its name, so that it equals what
  // small_tensor_bytes("t", 7) describes.
  Tensor t = Tensor::without_buffer(UnlabeledShape{{2}},
                                    ElementType(ElementKind::Uint8, QuantizationInfo{}));
  t.buffer_mut() = Buffer::from_vec(std::vector<std::uint8_t>{7, 9});
  t.set_name("t");
  const Bytes bytes = small_tensor_bytes("t", 7);
  EXPECT_EQ(to_hex(encode(t)), to_hex(bytes));
  auto d = decode<Tensor>(bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, t);
  EXPECT_EQ(d->buffer().len(), 2u);
  // The buffer adopts the decoded bytes' own storage, held alone, aligned for
  // typed views of any element width.
  EXPECT_EQ(d->buffer().storage_len(), 2u);
  EXPECT_TRUE(d->buffer().is_unique());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d->buffer().data()) % alignof(std::uint64_t), 0u);
  EXPECT_EQ(debug_string(*d), npu_utils::debug(t));
  EXPECT_EQ(to_string(*d), to_string(t));
  expect_prefixes_fail<Tensor>(bytes);

  // Every optional part present: an origin with sources and a memory kind.
  t.set_source(TensorOrigin::some(
      {TensorSource::onnx("x"), TensorSource::tflite(1, 2), TensorSource::pytorch("n", 3)}));
  t.set_buffer_type(BufferType::VAcc);
  // Origin index 0 is followed by a count of 3, and each source begins with its own index: 0 and a
  // name, 1 and two numbers, 2 with a name and a number. The final pair is the option index 1 and
  // memory kind 6.
  const Bytes full = cat(u32(5), u64(1), u64(2), u32(1), u64(0), u64(0), u64(2), u8(7), u8(9),
                         str("t"), u32(0), u64(3), u32(0), str("x"), u32(1), u64(1), u64(2), u32(2),
                         str("n"), u64(3), u32(1), u32(6));
  EXPECT_EQ(to_hex(encode(t)), to_hex(full));
  EXPECT_EQ(decode<Tensor>(full), t);
  expect_prefixes_fail<Tensor>(full);
}

TEST(TensorWire, EmptyBufferDecodesAsAnEmptyBuffer) {
  // The bytes come from the encoder itself, so this is a pure round trip. A tensor built without a
  // buffer must compare equal to one decoded with a buffer of length 0.
  const Tensor t = Tensor::without_buffer(UnlabeledShape{{2}}, ElementType::float32());
  const Bytes bytes = encode(t);
  auto d = decode<Tensor>(bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->buffer().len(), 0u);
  EXPECT_EQ(*d, t);
}

TEST(TensorWire, OriginsAndMemoryKinds) {
  // Two equal sources are kept once.
  const Bytes twice = cat(u32(0), u64(2), u32(0), str("a"), u32(0), str("a"));
  auto o = decode<TensorOrigin>(twice);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->tensor_uids().size(), 1u);
  // An empty set is a set; three bytes cannot hold the 4-byte index.
  EXPECT_EQ(debug_string(*decode<TensorOrigin>(cat(u32(0), u64(0)))), "Some { tensor_uids: {} }");
  Bytes three = u32(0);
  three.pop_back();
  EXPECT_EQ(error_of<TensorOrigin>(three), "io error: unexpected end of file");
  // Indices 1 and 2 have no payload, so four bytes are the whole origin.
  EXPECT_EQ(decode<TensorOrigin>(u32(1)), TensorOrigin::none());
  EXPECT_EQ(decode<TensorOrigin>(u32(2)), TensorOrigin::unknown());
  EXPECT_EQ(error_of<TensorOrigin>(u32(3)),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(error_of<TensorSource>(u32(3)),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(debug_string(*decode<TensorSource>(cat(u32(1), u64(0), u64(5)))),
            "Tflite { subgraph: 0, tensor: 5 }");

  for (std::uint32_t i = 0; i < kBufferTypeCount; ++i) {
    EXPECT_EQ(encode(*buffer_type_from_index(i)), u32(i));
  }
  EXPECT_EQ(debug_string(BufferType::VAcc), "VAcc");
  // VAcc is the last kind, index 6, so 7 is the first one refused.
  EXPECT_EQ(error_of<BufferType>(u32(7)),
            "invalid value: integer `7`, expected variant index 0 <= i < 7");
  // The memory kind of a tensor is a 4-byte-index option.
  Bytes bad_option = small_tensor_bytes("t", 7);
  // Drops the 4-byte index of the absent memory kind so that other endings can be appended to an
  // otherwise valid tensor.
  bad_option.resize(bad_option.size() - 4);
  EXPECT_EQ(error_of<Tensor>(cat(bad_option, u32(2))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // Option index 1 is valid and announces a kind; the 7 and its range in the message show that the
  // kind itself was refused, not the option.
  EXPECT_EQ(error_of<Tensor>(cat(bad_option, u32(1), u32(7))),
            "invalid value: integer `7`, expected variant index 0 <= i < 7");
}

TEST(TensorWire, TensorMapIsOrderedByIndexAndKeepsTheLastOfARepeat) {
  // The keys arrive as 5, 2, 5. Both entries for 5 are read in full, and the later one replaces
  // the earlier.
  const Bytes bytes = cat(u64(3), u64(5), small_tensor_bytes("five", 1), u64(2),
                          small_tensor_bytes("two", 2), u64(5), small_tensor_bytes("again", 3));
  auto m = decode<TensorMap>(bytes);
  ASSERT_TRUE(m.has_value());
  // Must be fatal, because the iterator below is dereferenced twice.
  ASSERT_EQ(m->size(), 2u);
  auto it = m->begin();
  EXPECT_EQ(it->first.value, 2u);
  EXPECT_EQ(it->second.name(), "two");
  ++it;
  EXPECT_EQ(it->first.value, 5u);
  EXPECT_EQ(it->second.name(), "again");
  // The data byte 3 belongs to "again", so the whole tensor was replaced and not just its name.
  EXPECT_EQ(it->second.buffer().as_slice()[0], std::byte{3});
  expect_prefixes_fail<TensorMap>(bytes);

  // Written back in index order.
  const Bytes sorted =
      cat(u64(2), u64(2), small_tensor_bytes("two", 2), u64(5), small_tensor_bytes("again", 3));
  // Encoding does not reproduce the input: three entries with a repeat become two, sorted by
  // index.
  EXPECT_EQ(to_hex(encode(*m)), to_hex(sorted));
  EXPECT_EQ(debug_string(*m), npu_utils::debug(*m));
  // An empty map is just its zero count, and a TensorIndex is a bare u64 with nothing around it.
  EXPECT_EQ(encode(TensorMap()), u64(0));
  EXPECT_EQ(encode(TensorIndex{7}), u64(7));
}

}  // namespace
}  // namespace npu_ir::codec
