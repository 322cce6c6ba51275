// Codecs of `AtenOperator` (the 4-byte variant index, then the variant's
// record, through the tables of the ATen family codec files) and of its
// parameter types `AtenScalar`, `AtenKind`, `AtenDevice` and `TensorOptions`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "npu-ir/src/common/aten/aten_codec_entries.h"
#include "npu-ir/src/common/aten/aten_layouts.h"
#include "npu-utils/src/invariant.h"

namespace common = npu_ir_common;
using namespace std::string_view_literals;

namespace npu_ir::codec {

// 0 None, 1 Int(i64), 2 Float(f64), 3 Bool(bool).
template <>
struct Layout<common::AtenScalar> {
  static constexpr std::string_view name = "AtenScalar";
  static constexpr std::array variants = {unit_variant("None"), tuple_variant("Int"),
                                          tuple_variant("Float"), tuple_variant("Bool")};
};

template <>
struct Layout<common::AtenKind> {
  static constexpr std::string_view name = "AtenKind";
  // A name's position is its variant index: "Uint8" is 0, "Int" is 3, "Bool" is 11 and "BFloat16"
  // is 15. Inserting a name in the middle renumbers the ones after it.
  static constexpr std::array variants = {
      "Uint8"sv, "Int8"sv,   "Int16"sv,       "Int"sv,          "Int64"sv,         "Half"sv,
      "Float"sv, "Double"sv, "ComplexHalf"sv, "ComplexFloat"sv, "ComplexDouble"sv, "Bool"sv,
      "QInt8"sv, "QUInt8"sv, "QInt32"sv,      "BFloat16"sv};
  // Catches a kind added on one side only. Two swapped names leave the size unchanged, so the
  // order has to be checked by hand.
  static_assert(variants.size() == common::kAtenKindCount);
};

// 0 Cpu, 1 Cuda(u64 ordinal), 2 Mps, 3 Vulkan.
template <>
struct Layout<common::AtenDevice> {
  static constexpr std::string_view name = "AtenDevice";
  static constexpr std::array variants = {unit_variant("Cpu"), tuple_variant("Cuda"),
                                          unit_variant("Mps"), unit_variant("Vulkan")};
};

template <>
struct Layout<common::TensorOptions> {
  static constexpr std::string_view name = "TensorOptions";
  // Tuple order is byte order: kind comes first, then device.
  static constexpr auto fields = std::tuple{field("kind", &common::TensorOptions::kind),
                                            field("device", &common::TensorOptions::device)};
};

}  // namespace npu_ir::codec

// The parameter types' codecs read through their named readers (below).
#define NPU_VELKOPS_DEFINE_READ_BY(reader, ...)                    \
  NPU_CODEC_CHECK_MIN_SIZE(__VA_ARGS__)                            \
  NPU_CODEC_DEFINE_READ_BY(reader, __VA_ARGS__)                    \
  NPU_CODEC_DEFINE_DEBUG_BY(::npu_utils::write_debug, __VA_ARGS__) \
  NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::equal_by_operator, __VA_ARGS__)

// These expansions need the Layout specialisations above them. AtenDevice has no named reader, so
// it takes the plain macro and is read straight from its Layout.
NPU_VELKOPS_DEFINE_READ_BY(npu_ir::aten_codec::read_aten_scalar, npu_ir_common::AtenScalar)
NPU_VELKOPS_DEFINE_READ_BY(npu_ir::aten_codec::read_aten_kind, npu_ir_common::AtenKind)
NPU_VELKOPS_DEFINE(npu_ir_common::AtenDevice)
NPU_VELKOPS_DEFINE_READ_BY(npu_ir::aten_codec::read_tensor_options, npu_ir_common::TensorOptions)

namespace npu_ir::aten_codec {
namespace {

using CodecTable = std::array<const AtenCodecEntry*, common::kAtenOperatorCount>;

// Every variant exactly once, by index.
CodecTable gather_codecs() {
  // Value-initialised, so a null slot means that no family has claimed that index yet; both checks
  // below rely on this.
  CodecTable table{};
  for (std::span<const AtenCodecEntry> family :
       {arithmetic_codecs(), activation_codecs(), comparison_codecs(), reduction_codecs(),
        neural_network_codecs(), creation_codecs(), shape_and_index_codecs()}) {
    for (const AtenCodecEntry& e : family) {
      // The range test comes first because it guards the table access after it. With 136 variants,
      // index 135 is the last accepted, and a second entry for an index already filled stops here.
      NPU_ENSURE(e.index < common::kAtenOperatorCount && table[e.index] == nullptr,
                 "ATen variant codec listed twice or out of range");
      // The pointer stays valid because the family tables are arrays with static storage; the
      // spans only view them.
      table[e.index] = &e;
    }
  }
  // A variant that no family lists stops the first use of any ATen codec, not just the use of that
  // variant.
  for (const AtenCodecEntry* e : table) NPU_ENSURE(e != nullptr, "ATen variant without a codec");
  return table;
}

const AtenCodecEntry& codec_of(std::uint32_t index) {
  // Built on the first call and then shared; initialisation of a function-local static is
  // thread-safe.
  static const CodecTable table = gather_codecs();
  // The array access below is unchecked, so the bound is tested here. The slot itself needs no
  // null test, since gather_codecs() has already ruled out gaps.
  NPU_ENSURE(index < common::kAtenOperatorCount, "ATen variant out of range");
  return *table[index];
}

}  // namespace

codec::DecodeResult<common::AtenOperator> read_aten_operator(codec::Reader& r) {
  // A failed enter returns before the guard exists. Once constructed, the guard lives until the
  // function returns, so it also covers the read of the variant's record.
  TRY(r.enter());
  codec::Nested nested(r);
  // The count gives the reader its bound, and a failure here is returned as a decode error. The
  // range check in codec_of() is an invariant instead.
  const std::uint32_t index = TRY(r.read_variant_index(common::kAtenOperatorCount));
  return codec_of(index).read(r);
}

codec::DecodeResult<common::AtenScalar> read_aten_scalar(codec::Reader& r) {
  // Goes to LayoutCodec directly: Codec<AtenScalar>::read is defined through this function, so
  // calling it here would recurse without end. The two readers below follow the same rule.
  return codec::LayoutCodec<common::AtenScalar>::read(r);
}

codec::DecodeResult<common::TensorOptions> read_tensor_options(codec::Reader& r) {
  return codec::LayoutCodec<common::TensorOptions>::read(r);
}

codec::DecodeResult<common::AtenKind> read_aten_kind(codec::Reader& r) {
  return codec::LayoutCodec<common::AtenKind>::read(r);
}

}  // namespace npu_ir::aten_codec

npu_ir::codec::DecodeResult<common::AtenOperator> npu_ir::codec::Codec<common::AtenOperator>::read(
    Reader& r) {
  return aten_codec::read_aten_operator(r);
}
void npu_ir::codec::Codec<common::AtenOperator>::write(Writer& w, const common::AtenOperator& v) {
  // The index must precede the record, because read_aten_operator() picks the entry from it. Both
  // lines use v.index(), so the entry's as<R>() matches the variant held.
  w.put_variant_index(v.index());
  aten_codec::codec_of(v.index()).write(w, v);
}
void npu_ir::codec::Codec<common::AtenOperator>::debug(npu_utils::Formatter& f,
                                                       const common::AtenOperator& v) {
  npu_utils::write_debug(f, v);
}
bool npu_ir::codec::Codec<common::AtenOperator>::equal(const common::AtenOperator& a,
                                                       const common::AtenOperator& b) {
  // Equality and the debug form use the operator's own definitions and do not go through the codec
  // table.
  return a == b;
}
