// Values a damaged or hostile program can hold decode as they are, and then
// print without stopping: the printed forms are what a diagnostic shows
// first, so they must hold for any decoded value.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/tests/wire/wire_bytes.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::codec {
namespace {

using namespace npu_ir_common;
using namespace wire_test;

// Feeds hand-assembled encodings with extreme contents through decode, encode, the printers and
// validate(). Each shape from odd_shapes() must decode, re-encode to the same bytes and print. It
// is then joined with each entry of odd_element_types() into a tensor encoding that must decode
// and answer queries without an InvariantViolation. The `what` text of a case names the failing
// shape through SCOPED_TRACE.
struct Case {
  std::string what;
  Bytes shape;
};

// The entry count comes first, then a 4-byte axis index and an 8-byte size, so the result is 20
// bytes.
Bytes one_entry_map(std::uint32_t axis, std::uint64_t size) {
  return cat(u64(1), u32(axis), u64(size));
}

std::vector<Case> odd_shapes() {
  const Bytes empty_map = u64(0);
  const Bytes huge = u64(~std::uint64_t{0});
  // The fixed part that follows a lowered filter's map: a 4-byte layout index, twelve u64 fields,
  // four flag bytes and two more u64 fields, 120 bytes in all.
  Bytes filter_tail = u32(1);
  for (int i = 0; i < 12; ++i) filter_tail = cat(filter_tail, u64(0));
  filter_tail = cat(filter_tail, u8(1), u8(1), u8(1), u8(1), u64(0), u64(0));
  return {
      {"labeled, empty", cat(u32(0), empty_map, u8(0), u8(0))},
      {"labeled, huge sizes", cat(u32(0), u64(2), u32(0), huge, u32(1), huge, u8(0), u8(0))},
      {"lowered activation, all partitions", cat(u32(1), one_entry_map(3, 2), u64(1), u64(1))},
      {"lowered activation, huge last axis",
       cat(u32(1), one_entry_map(0, ~std::uint64_t{0}), u64(0), u64(3))},
      {"lowered filter, empty, all zero", cat(u32(2), empty_map, filter_tail)},
      {"lowered bias, empty", cat(u32(3), empty_map, u64(0), u64(0), u64(0), u8(1))},
      {"lowered table, empty", cat(u32(4), empty_map)},
      {"unlabeled, huge", cat(u32(5), u64(2), huge, huge)},
      {"dynamic, undetermined", cat(u32(6), u32(0), u64(256))},
      {"projection, alignment 0", cat(u32(7), u64(1), u64(4), i64(-3), tag_none(), i64(-1), u64(0),
                                      u64(0), u64(0), u64(0), u64(0))},
      {"buffer, alignment 0",
       cat(u32(8), u64(1), tag_label("H"), u64(3), u64(0), u64(1), tag_label("W"), huge, u64(0))},
      {"buffer, empty", cat(u32(8), u64(0), u64(0), u64(0), u64(7))},
      {"tagged, huge", cat(u32(9), u64(2), tag_none(), huge, tag_none(), huge)},
      {"strided, negative strides and offset",
       cat(u32(10), u64(1), tag_label_stride("", 0), huge, i64(-1), i64(-5))},
  };
}

// The last entry is a plain kind, which has no lists after its index; the others carry a parameter
// list and an axis list.
std::vector<Bytes> odd_element_types() {
  return {
      cat(u32(1), u64(0), u64(0)),                                         // no parameters
      cat(u32(2), u64(1), u64(0), u64(0), u64(3), u8(9), u8(9), u8(255)),  // repeated far axes
      cat(u32(12), u64(1), u64(0x7ff8000000000000), u64(0xfff0000000000000), u64(0)),  // NaN, -inf
      u32(9),
  };
}

TEST(DecodedRobustness, OddShapesAndTensorsPrint) {
  for (const auto& c : odd_shapes()) {
    SCOPED_TRACE(c.what);
    auto shape = decode<TensorShape>(c.shape);
    ASSERT_TRUE(shape.has_value()) << shape.error().message();
    // Equal bytes show that decoding kept the odd values and did not normalise or clamp them.
    EXPECT_EQ(encode(*shape), c.shape);
    try {
      EXPECT_FALSE(to_string(*shape).empty());
      EXPECT_FALSE(debug_string(*shape).empty());
      EXPECT_FALSE(debug_string(*shape, true).empty());
    } catch (const npu_utils::InvariantViolation& e) {
      ADD_FAILURE() << "printing stopped: " << e.what();
    }
    for (const auto& et : odd_element_types()) {
      // Shape, element type, three data bytes, name, origin index 2 and memory-kind index 0. The
      // buffer length need not agree with the shape, since decoding must succeed for every
      // combination.
      const Bytes tensor = cat(c.shape, et, u64(3), u8(1), u8(2), u8(3), str("t"), u32(2), u32(0));
      auto t = decode<Tensor>(tensor);
      ASSERT_TRUE(t.has_value()) << t.error().message();
      try {
        EXPECT_FALSE(to_string(*t).empty());
        EXPECT_FALSE(debug_string(*t).empty());
        (void)t->validate();  // an error or not, but no stop
      } catch (const npu_utils::InvariantViolation& e) {
        // Catching here turns the exception into a recorded failure, so the remaining combinations
        // still run.
        ADD_FAILURE() << "tensor query stopped: " << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace npu_ir::codec
