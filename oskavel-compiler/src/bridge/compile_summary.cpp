// The compile summary's record layouts for the program codec.
#include "oskavel-compiler/src/bridge/compile_summary.h"

#include "npu-ir/src/codec/layout.h"

using npu_ir::codec::field;
using oskavel_compiler::CdfgCompileSummary;
using oskavel_compiler::CompileSummary;
using oskavel_compiler::DfgCompileSummary;
using oskavel_compiler::EnfCompileSummary;
using oskavel_compiler::GirCompileSummary;
using oskavel_compiler::LdfgCompileSummary;
using oskavel_compiler::LirCompileSummary;

// Describes the seven summary records to the program codec and wraps the codec's generic decode
// and encode for the outermost one. Each Layout specialization pairs a record name with a tuple of
// field names and member pointers, which gives the codec a compile-time list to work from. The
// outermost record reaches the six others through its optional members. The specializations come
// first, the codec macros next and the two plain functions last, because a template must be
// specialized before anything instantiates it.
template <>
struct npu_ir::codec::Layout<DfgCompileSummary> {
  static constexpr std::string_view name = "DfgCompileSummary";
  static constexpr auto fields =
      std::tuple{field("a", &DfgCompileSummary::a), field("b", &DfgCompileSummary::b),
                 field("c", &DfgCompileSummary::c)};
};
// Several members here share a type, so swapping two member pointers still compiles; each name and
// its pointer have to be kept in step by hand.
template <>
struct npu_ir::codec::Layout<LdfgCompileSummary> {
  static constexpr std::string_view name = "LdfgCompileSummary";
  static constexpr auto fields =
      std::tuple{field("a", &LdfgCompileSummary::a), field("b", &LdfgCompileSummary::b),
                 field("c", &LdfgCompileSummary::c), field("d", &LdfgCompileSummary::d),
                 field("e", &LdfgCompileSummary::e)};
};
template <>
struct npu_ir::codec::Layout<CdfgCompileSummary> {
  static constexpr std::string_view name = "CdfgCompileSummary";
  static constexpr auto fields =
      std::tuple{field("a", &CdfgCompileSummary::a), field("b", &CdfgCompileSummary::b),
                 field("c", &CdfgCompileSummary::c)};
};
template <>
struct npu_ir::codec::Layout<GirCompileSummary> {
  static constexpr std::string_view name = "GirCompileSummary";
  static constexpr auto fields =
      std::tuple{field("a", &GirCompileSummary::a), field("b", &GirCompileSummary::b)};
};
template <>
struct npu_ir::codec::Layout<LirCompileSummary> {
  static constexpr std::string_view name = "LirCompileSummary";
  static constexpr auto fields =
      std::tuple{field("a", &LirCompileSummary::a), field("b", &LirCompileSummary::b),
                 field("c", &LirCompileSummary::c), field("d", &LirCompileSummary::d),
                 field("e", &LirCompileSummary::e)};
};
template <>
struct npu_ir::codec::Layout<EnfCompileSummary> {
  static constexpr std::string_view name = "EnfCompileSummary";
  static constexpr auto fields =
      std::tuple{field("a", &EnfCompileSummary::a), field("b", &EnfCompileSummary::b),
                 field("c", &EnfCompileSummary::c)};
};
// Names the nested records only as members; what is inside each of them is described by its own
// Layout above.
template <>
struct npu_ir::codec::Layout<CompileSummary> {
  static constexpr std::string_view name = "CompileSummary";
  static constexpr auto fields =
      std::tuple{field("hints", &CompileSummary::hints),
                 field("dfg_compile_summary", &CompileSummary::dfg_compile_summary),
                 field("ldfg_compile_summary", &CompileSummary::ldfg_compile_summary),
                 field("cdfg_compile_summary", &CompileSummary::cdfg_compile_summary),
                 field("gir_compile_summary", &CompileSummary::gir_compile_summary),
                 field("lir_compile_summary", &CompileSummary::lir_compile_summary),
                 field("enf_compile_summary", &CompileSummary::enf_compile_summary)};
};

// These lines stand at global scope after the last Layout and match the header's NPU_CODEC_DECLARE
// lines one for one. A new record needs a Layout and a line in both lists.
NPU_CODEC_DEFINE(DfgCompileSummary)
NPU_CODEC_DEFINE(LdfgCompileSummary)
NPU_CODEC_DEFINE(CdfgCompileSummary)
NPU_CODEC_DEFINE(GirCompileSummary)
NPU_CODEC_DEFINE(LirCompileSummary)
NPU_CODEC_DEFINE(EnfCompileSummary)
NPU_CODEC_DEFINE(CompileSummary)

namespace oskavel_compiler {

// The template argument picks the outermost Layout; a failure travels in the returned
// DecodeResult, so the caller checks that before using the summary.
npu_ir::codec::DecodeResult<CompileSummary> decode_compile_summary(
    std::span<const std::uint8_t> bytes) {
  return npu_ir::codec::decode<CompileSummary>(bytes);
}

std::vector<std::uint8_t> encode_compile_summary(const CompileSummary& s) {
  return npu_ir::codec::encode(s);
}

}  // namespace oskavel_compiler
