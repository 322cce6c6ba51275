// Codecs of `PassOp` and of the payload records it shares with `VePassOp`.
#include "npu-ir/src/vector_ops/pass_op.h"

#include <array>
#include <string_view>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/vector_ops/pass_op_unit_payload.h"

namespace vo = npu_ir::vector_ops;
namespace po = npu_ir::vector_ops::pass_op;

namespace npu_ir::codec {

// Describes the twelve pass operations for the codecs: one layout per payload record, pairing each
// printed field name with its member pointer, then one layout for the variant that holds them. The
// payload layouts list the fields in the order the structs declare them. The codec definitions
// come last, because a template specialization has to be declared before the first use that would
// instantiate it.
template <>
struct Layout<po::Ternary> {
  static constexpr std::string_view name = "Ternary";
  static constexpr auto fields =
      std::tuple{field("op", &po::Ternary::op), field("position", &po::Ternary::position)};
};
template <>
struct Layout<po::Binary> {
  static constexpr std::string_view name = "Binary";
  static constexpr auto fields =
      std::tuple{field("op", &po::Binary::op), field("position", &po::Binary::position),
                 field("acc_proceed_always", &po::Binary::acc_proceed_always)};
};
template <>
struct Layout<po::Unary> {
  static constexpr std::string_view name = "Unary";
  static constexpr auto fields = std::tuple{field("op", &po::Unary::op)};
};
template <>
struct Layout<po::WriteCache> {
  static constexpr std::string_view name = "WriteCache";
  static constexpr auto fields =
      std::tuple{field("cache_alloc_type", &po::WriteCache::cache_alloc_type)};
};
template <>
struct Layout<po::FxpToFp> {
  static constexpr std::string_view name = "FxpToFp";
  static constexpr auto fields = std::tuple{field("int_width", &po::FxpToFp::int_width)};
};
// The element type is stored beside the width although the evaluator's conversion step receives
// only the width, so dropping it here would lose it from the record without any evaluation
// noticing.
template <>
struct Layout<po::FpToFxp> {
  static constexpr std::string_view name = "FpToFxp";
  static constexpr auto fields = std::tuple{field("int_width", &po::FpToFxp::int_width),
                                            field("element_type", &po::FpToFxp::element_type)};
};
template <>
struct Layout<po::Filter> {
  static constexpr std::string_view name = "Filter";
  static constexpr auto fields =
      std::tuple{field("reduce", &po::Filter::reduce),
                 field("in_slice_reduce_axis_tag", &po::Filter::in_slice_reduce_axis_tag)};
};
template <>
struct Layout<po::Split> {
  static constexpr std::string_view name = "Split";
  static constexpr auto fields = std::tuple{field("mode", &po::Split::mode)};
};
template <>
struct Layout<po::Concat> {
  static constexpr std::string_view name = "Concat";
  static constexpr auto fields = std::tuple{field("mode", &po::Concat::mode)};
};
// `ops` is a list, unlike the single `op` of `GlobalReduce`, so one node can carry several local
// reductions under the same pair of strides.
template <>
struct Layout<po::LocalReduce> {
  static constexpr std::string_view name = "LocalReduce";
  static constexpr auto fields = std::tuple{
      field("ops", &po::LocalReduce::ops),
      field("reduction_outer_stride", &po::LocalReduce::reduction_outer_stride),
      field("reduction_inner_stride", &po::LocalReduce::reduction_inner_stride),
      field("store", &po::LocalReduce::store), field("store_mode", &po::LocalReduce::store_mode)};
};
template <>
struct Layout<po::GlobalReduce> {
  static constexpr std::string_view name = "GlobalReduce";
  static constexpr auto fields =
      std::tuple{field("op", &po::GlobalReduce::op),
                 field("reduction_ratio", &po::GlobalReduce::reduction_ratio),
                 field("broadcast", &po::GlobalReduce::broadcast)};
};

template <>
struct Layout<vo::PassOp> {
  static constexpr std::string_view name = "PassOp";
  // The names follow the alternatives of the std::variant one for one: `Ternary` is 0, `WriteVrf`
  // 7 and `GlobalReduce` 11. A kind added or moved in only one of the two lists would pair a
  // payload with another kind's name. `WriteVrf` is the one unit variant because its struct has no
  // fields.
  static constexpr std::array variants = {
      struct_variant("Ternary"),    struct_variant("Binary"),      struct_variant("Unary"),
      struct_variant("WriteCache"), struct_variant("FxpToFp"),     struct_variant("FpToFxp"),
      struct_variant("Filter"),     unit_variant("WriteVrf"),      struct_variant("Split"),
      struct_variant("Concat"),     struct_variant("LocalReduce"), struct_variant("GlobalReduce")};
};

}  // namespace npu_ir::codec

// These match the declarations at the end of pass_op.h entry for entry. `WriteVrf` is absent from
// both, as its codec comes from the included pass_op_unit_payload.h.
NPU_CODEC_DEFINE(po::Ternary)
NPU_CODEC_DEFINE(po::Binary)
NPU_CODEC_DEFINE(po::Unary)
NPU_CODEC_DEFINE(po::WriteCache)
NPU_CODEC_DEFINE(po::FxpToFp)
NPU_CODEC_DEFINE(po::FpToFxp)
NPU_CODEC_DEFINE(po::Filter)
NPU_CODEC_DEFINE(po::Split)
NPU_CODEC_DEFINE(po::Concat)
NPU_CODEC_DEFINE(po::LocalReduce)
NPU_CODEC_DEFINE(po::GlobalReduce)
NPU_CODEC_DEFINE(vo::PassOp)
