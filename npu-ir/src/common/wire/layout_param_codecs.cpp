// Wire codecs of the parameters that window operators and layout changes
// carry: axis re-layout steps, paddings, height-width pairs, clipping ranges
// and the pad value.
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "npu-ir/src/common/wire/wire_define.h"

using namespace std::string_view_literals;
namespace common = npu_ir_common;

namespace npu_ir::codec {

template <>
struct Layout<common::AxisOperations> {
  static constexpr std::string_view name = "AxisOperations";
  static constexpr auto fields = std::tuple{field("inner", &common::AxisOperations::inner)};
};

template <>
struct Layout<common::Padding> {
  static constexpr std::string_view name = "Padding";
  static constexpr auto fields = std::tuple{
      field("top", &common::Padding::top), field("left", &common::Padding::left),
      field("bottom", &common::Padding::bottom), field("right", &common::Padding::right)};
};

template <>
struct Layout<common::HeightWidth> {
  static constexpr std::string_view name = "HeightWidth";
  static constexpr auto fields = std::tuple{field("height", &common::HeightWidth::height),
                                            field("width", &common::HeightWidth::width)};
};

template <>
struct Layout<common::Clipping> {
  static constexpr std::string_view name = "Clipping";
  static constexpr auto fields =
      std::tuple{field("min", &common::Clipping::min), field("max", &common::Clipping::max)};
};

template <>
struct Layout<common::PadValue> {
  static constexpr std::string_view name = "PadValue";
  static constexpr std::array variants = {"Zero"sv, "Min"sv};
};

static_assert(plain_form_matches_layout<common::Padding>());
static_assert(plain_form_matches_layout<common::HeightWidth>());
static_assert(plain_form_matches_layout<common::Clipping>());

}  // namespace npu_ir::codec

NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::AxisOperations)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::Padding)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::HeightWidth)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::Clipping)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::PadValue)

namespace {

using Op = common::AxisOperation;
constexpr std::size_t kAxisOperationKinds = std::variant_size_v<decltype(Op::op)>;
static_assert(kAxisOperationKinds == 7);

// The six steps of two numbers: read and written as (first, second).
template <typename Step>
npu_ir::codec::DecodeResult<Op> read_pair(npu_ir::codec::Reader& r) {
  const std::uint64_t first = TRY(r.read_fixed<std::uint64_t>());
  const std::uint64_t second = TRY(r.read_fixed<std::uint64_t>());
  return Op{Step{first, second}};
}

}  // namespace

// AxisOperation: the index (0 Pad, 1 Split, 2 Permute, 3 Slice, 4 Merge,
// 5 Tile, 6 Untile, the order of the C++ variant), then two numbers, or the
// permutation for Permute.
npu_ir::codec::DecodeResult<Op> npu_ir::codec::Codec<Op>::read(Reader& r) {
  switch (TRY(r.read_variant_index(kAxisOperationKinds))) {
    case 0:
      return read_pair<Op::Pad>(r);
    case 1:
      return read_pair<Op::Split>(r);
    case 2:
      return Op{Op::Permute{TRY(codec::read<std::vector<std::uint64_t>>(r))}};
    case 3:
      return read_pair<Op::Slice>(r);
    case 4:
      return read_pair<Op::Merge>(r);
    case 5:
      return read_pair<Op::Tile>(r);
    default:
      return read_pair<Op::Untile>(r);
  }
}
void npu_ir::codec::Codec<Op>::write(Writer& w, const Op& v) {
  w.put_variant_index(static_cast<std::uint32_t>(v.op.index()));
  std::visit(
      [&](const auto& step) {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, Op::Permute>) {
          codec::write(w, step.permutation);
        } else {
          // Aggregates of two numbers: their first field, then the second.
          const auto& [first, second] = step;
          w.put_fixed(std::uint64_t{first});
          w.put_fixed(std::uint64_t{second});
        }
      },
      v.op);
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::AxisOperation)
