// Shorthands for the codec descriptors of the tensor-unit records; include
// only in the .cpp files that define those codecs.
#pragma once

#include <array>
#include <string_view>
#include <tuple>

#include "npu-ir/src/codec/layout.h"

// A field named like its data member.
#define TU_FIELD(T, member) ::npu_ir::codec::field(#member, &T::member)

// A record (or struct-variant payload) printed as NAME with the given fields.
#define TU_RECORD(T, NAME, ...)                             \
  template <>                                               \
  struct npu_ir::codec::Layout<T> {                         \
    static constexpr std::string_view name = NAME;          \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

// An enumeration: unit names for a C++ enum, VariantInfo entries otherwise.
#define TU_VARIANTS(T, NAME, ...)                         \
  template <>                                             \
  struct npu_ir::codec::Layout<T> {                       \
    static constexpr std::string_view name = NAME;        \
    static constexpr std::array variants = {__VA_ARGS__}; \
  }

// A named option enumeration over OptionEnum<SOME>: `None`, or `Some` with
// the fields of SOME.
#define TU_OPTION(T, NAME, SOME, ...)                         \
  TU_RECORD(SOME, "Some", __VA_ARGS__);                       \
  TU_VARIANTS(T, NAME, ::npu_ir::codec::unit_variant("None"), \
              ::npu_ir::codec::struct_variant("Some"));       \
  NPU_CODEC_DEFINE(T)

// As NPU_CODEC_DEFINE, for a record whose debug form adds computed fields and
// is written by hand beside it.
#define TU_CODEC_DEFINE_EXCEPT_DEBUG(...)  \
  NPU_CODEC_DEFINE_READ_WRITE(__VA_ARGS__) \
  NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::LayoutCodec<__VA_ARGS__>::equal, __VA_ARGS__)
