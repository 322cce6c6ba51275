// Definition helpers of the shared vocabulary's codecs, for the .cpp files
// of this folder only: the bytes come from a descriptor or a hand-written
// reader, while the debug form is always the type's own (debug_fmt), so a
// decoded value prints exactly as the same value built in memory.
#pragma once

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-utils/src/printed.h"

// Read, write and equality from the type's Layout; debug form from its own
// debug_fmt. Use at global scope after the Layout.
#define NPU_WIRE_DEFINE_FROM_LAYOUT(...)                           \
  NPU_CODEC_CHECK_MIN_SIZE(__VA_ARGS__)                            \
  NPU_CODEC_DEFINE_READ_WRITE(__VA_ARGS__)                         \
  NPU_CODEC_DEFINE_DEBUG_BY(::npu_utils::write_debug, __VA_ARGS__) \
  NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::LayoutCodec<__VA_ARGS__>::equal, __VA_ARGS__)

// For hand-written codecs: the debug form from debug_fmt and equality from
// the type's operator== (read and write are defined by hand).
#define NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(...)                                                       \
  void npu_ir::codec::Codec<__VA_ARGS__>::debug(::npu_utils::Formatter& f, const __VA_ARGS__& v) { \
    ::npu_utils::write_debug(f, v);                                                                \
  }                                                                                                \
  bool npu_ir::codec::Codec<__VA_ARGS__>::equal(const __VA_ARGS__& a, const __VA_ARGS__& b) {      \
    return a == b;                                                                                 \
  }
