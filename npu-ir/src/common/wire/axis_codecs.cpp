// Wire codecs of axis labels, axis positions, axis tags, tagged axis entries,
// axis-size maps and commit axis descriptions.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "npu-ir/src/common/wire/wire_define.h"

using namespace std::string_view_literals;
namespace common = npu_ir_common;

namespace npu_ir::codec {

template <>
struct Layout<common::Axis> {
  static constexpr std::string_view name = "Axis";
  static constexpr std::array variants = {
      "Width"sv,      "Height"sv,      "Channel"sv,      "Batch"sv,      "Group"sv,
      "WidthOuter"sv, "HeightOuter"sv, "ChannelOuter"sv, "BatchOuter"sv, "GroupOuter"sv};
};
static_assert(Layout<common::Axis>::variants.size() == common::kAxisCount);

template <>
struct Layout<common::AxisTagSize> {
  static constexpr std::string_view name = "AxisTagSize";
  static constexpr auto fields = std::tuple{field("tag", &common::AxisTagSize::tag),
                                            field("size", &common::AxisTagSize::size)};
};

// The stride is signed in memory; its eight bytes are the same either way.
template <>
struct Layout<common::AxisTagSizeStride> {
  static constexpr std::string_view name = "AxisTagSizeStride";
  static constexpr auto fields = std::tuple{field("tag", &common::AxisTagSizeStride::tag),
                                            field("size", &common::AxisTagSizeStride::size),
                                            field("stride", &common::AxisTagSizeStride::stride)};
};

template <>
struct Layout<AxisInfoLeaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields = std::tuple{field("axis_tag_size", &AxisInfoLeaf::axis_tag_size),
                                            field("origin", &AxisInfoLeaf::origin)};
};
template <>
struct Layout<AxisInfoMerged> {
  static constexpr std::string_view name = "Merged";
  static constexpr auto fields =
      std::tuple{field("outer", &AxisInfoMerged::outer), field("inner", &AxisInfoMerged::inner),
                 field("axis_tag_size", &AxisInfoMerged::axis_tag_size)};
};
template <>
struct Layout<AxisInfo> {
  static constexpr std::string_view name = "AxisInfo";
  static constexpr std::array variants = {struct_variant("Leaf"), struct_variant("Merged")};
};

}  // namespace npu_ir::codec

NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::Axis)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::AxisTagSize)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::AxisTagSizeStride)
NPU_CODEC_DEFINE(npu_ir::AxisInfo)

void npu_ir::debug_fmt(npu_utils::Formatter& f, const AxisInfo& a) {
  codec::Codec<AxisInfo>::debug(f, a);
}

namespace npu_ir {
NPU_COPIES_DEFINE(AxisInfo)
}  // namespace npu_ir

// AxisIndex: one byte; every value is a position (checked where it is used).
npu_ir::codec::DecodeResult<common::AxisIndex> npu_ir::codec::Codec<common::AxisIndex>::read(
    Reader& r) {
  return common::AxisIndex(TRY(r.read_u8()));
}
void npu_ir::codec::Codec<common::AxisIndex>::write(Writer& w, const common::AxisIndex& v) {
  w.put_u8(v.value());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::AxisIndex)

// AxisTagLabel: a string; a decoded label owns its text.
npu_ir::codec::DecodeResult<common::AxisTagLabel> npu_ir::codec::Codec<common::AxisTagLabel>::read(
    Reader& r) {
  return common::AxisTagLabel::owned(TRY(r.read_string()));
}
void npu_ir::codec::Codec<common::AxisTagLabel>::write(Writer& w, const common::AxisTagLabel& v) {
  w.put_string(v.text());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::AxisTagLabel)

// AxisTag: 0 None; 1 Label { inner }; 2 LabelStride { label, stride }.
npu_ir::codec::DecodeResult<common::AxisTag> npu_ir::codec::Codec<common::AxisTag>::read(
    Reader& r) {
  switch (TRY(r.read_variant_index(3))) {
    case 0:
      return common::AxisTag::none();
    case 1:
      return common::AxisTag::with_label(TRY(codec::read<common::AxisTagLabel>(r)));
    default: {
      common::AxisTagLabel label = TRY(codec::read<common::AxisTagLabel>(r));
      const std::uint64_t stride = TRY(r.read_fixed<std::uint64_t>());
      return common::AxisTag::label_stride(std::move(label), stride);
    }
  }
}
void npu_ir::codec::Codec<common::AxisTag>::write(Writer& w, const common::AxisTag& v) {
  w.put_variant_index(static_cast<std::uint32_t>(v.kind()));
  if (v.is_none()) return;
  w.put_string(v.label_text());
  if (const auto stride = v.stride()) w.put_fixed(*stride);
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::AxisTag)

// AxisSizeMap: count, then (Axis, size) per entry, inserted in order: a
// repeated axis keeps its first position and takes the last size. The map
// holds at most ten axes, so nothing is reserved ahead.
npu_ir::codec::DecodeResult<common::AxisSizeMap> npu_ir::codec::Codec<common::AxisSizeMap>::read(
    Reader& r) {
  const std::uint64_t n = TRY(r.read_count());
  common::AxisSizeMap out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const common::Axis axis = TRY(codec::read<common::Axis>(r));
    const std::uint64_t size = TRY(r.read_fixed<std::uint64_t>());
    out.insert(axis, size);
  }
  return out;
}
void npu_ir::codec::Codec<common::AxisSizeMap>::write(Writer& w, const common::AxisSizeMap& v) {
  w.put_count(v.len());
  for (const auto& [axis, size] : v.entries()) {
    codec::write(w, axis);
    w.put_fixed(size);
  }
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::AxisSizeMap)
