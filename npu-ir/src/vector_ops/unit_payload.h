// The codec of an empty payload record (the payload of a unit variant such
// as `WriteVrf` or `None`): no bytes. For the .cpp files of pass records only;
// the enumeration's descriptor prints the variant name itself.
#pragma once

#include <cstddef>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir::codec {

template <typename T>
struct UnitPayloadCodec {
  static constexpr std::size_t min_size = 0;
  static DecodeResult<T> read(Reader&) { return T{}; }
  static void write(Writer&, const T&) {}
  static void debug(npu_utils::Formatter&, const T&) {}
  static bool equal(const T&, const T&) { return true; }
};

}  // namespace npu_ir::codec

// Use inside namespace npu_ir::codec, before the enumeration's descriptor.
#define NPU_UNIT_PAYLOAD(...) \
  template <>                 \
  struct Codec<__VA_ARGS__> : UnitPayloadCodec<__VA_ARGS__> {}
