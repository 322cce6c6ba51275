// Codecs of the operator parameter types: unit enumerations as their 4-byte
// index, `BroadcastType` with the snoop bitmap of its `Custom` variant, pad
// pairs and general paddings as two u64, instruction bytes as a byte sequence.
#include "npu-ir/src/common/operator/operator_params.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;

namespace npu_ir::codec {

// In each Layout below, a name's place in `variants` is the index it stands for, so the order is
// part of the encoding. Inserting or moving a name changes what already encoded programs decode
// to; a new one goes at the end, in step with its enumeration.
template <>
struct Layout<BroadcastMode> {
  static constexpr std::array variants = {"Broadcast"sv, "Directcast"sv};
};
template <>
struct Layout<DepthSpaceMode> {
  static constexpr std::array variants = {"ColumnRowDepth"sv, "DepthColumnRow"sv};
};
template <>
struct Layout<CoordinateTransformationMode> {
  // Counted from zero: "HalfPixel" is index 0, "AlignCorners" index 2 and "TfCropAndResize" index
  // 4.
  static constexpr std::array variants = {"HalfPixel"sv, "PytorchHalfPixel"sv, "AlignCorners"sv,
                                          "Asymmetric"sv, "TfCropAndResize"sv};
};
template <>
struct Layout<ResizeMode> {
  static constexpr std::array variants = {"Nearest"sv, "Linear"sv, "Cubic"sv};
};
template <>
struct Layout<NearestMode> {
  static constexpr std::array variants = {"RoundPreferFloor"sv, "RoundPreferCeil"sv, "Floor"sv,
                                          "Ceil"sv};
};
template <>
struct Layout<ScatterReduction> {
  // "None" is a variant like the others, encoded as index 0, and not an absent value.
  static constexpr std::array variants = {"None"sv, "Add"sv, "Mul"sv};
};
template <>
struct Layout<LayoutConversionType> {
  static constexpr std::array variants = {"Implicit"sv, "Transparent"sv, "Attribute"sv,
                                          "Terminate"sv};
};
template <>
struct Layout<TrfMode> {
  static constexpr std::array variants = {"FirstHalf"sv, "SecondHalf"sv, "Full"sv};
};
template <>
struct Layout<ActivationFunction> {
  // With a single variant the index is still encoded, and 0 is its one valid value.
  static constexpr std::array variants = {"Gelu"sv};
};

template <>
struct Layout<npu_ir_common::GeneralPadding> {
  static constexpr std::string_view name = "GeneralPadding";
  // The tuple's order is the order of the fields in the encoding: `begin`, then `end`. Both are
  // u64, so swapping them would still decode, with the two ends exchanged.
  static constexpr auto fields = std::tuple{field("begin", &npu_ir_common::GeneralPadding::begin),
                                            field("end", &npu_ir_common::GeneralPadding::end)};
};

}  // namespace npu_ir::codec

// These follow the Layout specializations because C++ wants an explicit specialization declared
// before the first use that would instantiate it.
NPU_CODEC_DEFINE(npu_ir::BroadcastMode)
NPU_CODEC_DEFINE(npu_ir::DepthSpaceMode)
NPU_CODEC_DEFINE(npu_ir::CoordinateTransformationMode)
NPU_CODEC_DEFINE(npu_ir::ResizeMode)
NPU_CODEC_DEFINE(npu_ir::NearestMode)
NPU_CODEC_DEFINE(npu_ir::ScatterReduction)
NPU_CODEC_DEFINE(npu_ir::LayoutConversionType)
NPU_CODEC_DEFINE(npu_ir::TrfMode)
NPU_CODEC_DEFINE(npu_ir::ActivationFunction)
NPU_CODEC_DEFINE(npu_ir_common::GeneralPadding)

// A pad pair is two u64, first then second; it prints as "(first, second)".
npu_ir::codec::DecodeResult<npu_ir::PadPair> npu_ir::codec::Codec<npu_ir::PadPair>::read(
    Reader& r) {
  // Each TRY returns the reader's error at once, so input that ends after the first number gives
  // an error and no half-filled pair.
  const std::uint64_t first = TRY(r.read_fixed<std::uint64_t>());
  const std::uint64_t second = TRY(r.read_fixed<std::uint64_t>());
  return PadPair{first, second};
}
void npu_ir::codec::Codec<npu_ir::PadPair>::write(Writer& w, const PadPair& v) {
  // Same order as `read`: the pair (1, 2) is written as 1, then 2, in 16 bytes. Nothing in the
  // encoding tells the two numbers apart but their place.
  w.put_fixed(v.first);
  w.put_fixed(v.second);
}
void npu_ir::codec::Codec<npu_ir::PadPair>::debug(npu_utils::Formatter& f, const PadPair& v) {
  f.write(fmt::format("({}, {})", v.first, v.second));
}
bool npu_ir::codec::Codec<npu_ir::PadPair>::equal(const PadPair& a, const PadPair& b) {
  return a == b;
}

// The bytes are read once, into storage the reader's arena carves, and
// handed to the buffer, which adopts them.
npu_ir::codec::DecodeResult<npu_ir::InstructionBytes>
npu_ir::codec::Codec<npu_ir::InstructionBytes>::read(Reader& r) {
  return InstructionBytes{npu_ir_common::Buffer::from_vec(TRY(r.read_carved_byte_vector()))};
}
void npu_ir::codec::Codec<npu_ir::InstructionBytes>::write(Writer& w, const InstructionBytes& v) {
  const auto bytes = v.buffer.as_slice();
  // The cast changes only the element type to the one the writer takes; the element count passes
  // through unchanged as the byte count.
  w.put_byte_vector(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
void npu_ir::codec::Codec<npu_ir::InstructionBytes>::debug(npu_utils::Formatter& f,
                                                           const InstructionBytes& v) {
  npu_ir_common::debug_fmt(f, v.buffer);
}
bool npu_ir::codec::Codec<npu_ir::InstructionBytes>::equal(const InstructionBytes& a,
                                                           const InstructionBytes& b) {
  const auto x = a.buffer.as_slice();
  const auto y = b.buffer.as_slice();
  // Both ends are given, so lengths count too: three bytes never equal four that begin with the
  // same three, and two empty buffers are equal. Contents are compared, so separate buffers with
  // the same bytes match.
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The variant index, then for `Custom` its snoop bitmap tensor.
npu_ir::codec::DecodeResult<npu_ir::BroadcastType>
npu_ir::codec::Codec<npu_ir::BroadcastType>::read(Reader& r) {
  // The bound 3 is the number of variants, so the default case stands for index 2 alone. A further
  // variant needs both a higher bound and its own case; with only the bound raised, its index
  // would be read as `Custom`.
  switch (TRY(r.read_variant_index(3))) {
    case 0:
      return BroadcastType(BroadcastDirect{});
    case 1:
      return BroadcastType(BroadcastTranspose{});
    default:
      return BroadcastType(BroadcastCustom{TRY(codec::read<TensorIndex>(r))});
  }
}
void npu_ir::codec::Codec<npu_ir::BroadcastType>::write(Writer& w, const BroadcastType& v) {
  // A valueless variant's index() is variant_npos, which the cast below would turn into
  // 0xFFFFFFFF, an index `read` has no variant for.
  NPU_ENSURE(!v.valueless_by_exception(), "broadcast type without a value");
  // The index comes from the order of the alternatives in the variant type, which therefore has to
  // match the cases in `read`: direct 0, transpose 1, custom 2.
  w.put_variant_index(static_cast<std::uint32_t>(v.index()));
  // The other two alternatives carry no data, so their encoding ends with the index.
  if (const auto* custom = std::get_if<BroadcastCustom>(&v)) {
    codec::write(w, custom->snoop_bitmap);
  }
}
void npu_ir::codec::Codec<npu_ir::BroadcastType>::debug(npu_utils::Formatter& f,
                                                        const BroadcastType& v) {
  if (std::holds_alternative<BroadcastDirect>(v)) {
    f.write("Direct");
  } else if (std::holds_alternative<BroadcastTranspose>(v)) {
    f.write("Transpose");
  } else {
    npu_utils::DebugStruct s(f, "Custom");
    s.field("snoop_bitmap", Debugged<TensorIndex>{std::get<BroadcastCustom>(v).snoop_bitmap});
    s.finish();
  }
}
bool npu_ir::codec::Codec<npu_ir::BroadcastType>::equal(const BroadcastType& a,
                                                        const BroadcastType& b) {
  // std::variant compares the alternatives first and the held values only when these agree, so a
  // direct broadcast never equals a transposed one.
  return a == b;
}
