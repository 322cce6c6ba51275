// The compiler's summary of one compilation, carried in its compile response
// in the program codec's binary record layout. The runtime reads it to check
// the response and keeps nothing of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/codec/decode_error.h"

namespace oskavel_compiler {

using U64 = std::uint64_t;

// Holds the summary as plain value records: six small ones, and an outer one that carries each of
// them as an optional member. The records own their contents, compare member by member, and hold
// no logic of their own. A caller turns bytes into the outer record and back with the two
// functions declared after it, while the macro lines at the end announce each record to the codec.
struct DfgCompileSummary {
  U64 a = 0;
  std::vector<U64> b;
  std::vector<U64> c;
  friend bool operator==(const DfgCompileSummary&, const DfgCompileSummary&) = default;
};
struct LdfgCompileSummary {
  U64 a = 0, b = 0, c = 0;
  std::vector<U64> d;
  std::vector<U64> e;
  friend bool operator==(const LdfgCompileSummary&, const LdfgCompileSummary&) = default;
};
struct CdfgCompileSummary {
  U64 a = 0;
  std::map<U64, U64> b;
  U64 c = 0;
  friend bool operator==(const CdfgCompileSummary&, const CdfgCompileSummary&) = default;
};
struct GirCompileSummary {
  U64 a = 0;
  // The tuple is positional and repeats types, so exchanging its two strings or its two lists
  // would compile without a warning.
  std::map<U64, std::tuple<std::string, std::string, std::vector<U64>, std::vector<U64>>> b;
  friend bool operator==(const GirCompileSummary&, const GirCompileSummary&) = default;
};
struct LirCompileSummary {
  U64 a = 0;
  std::map<std::pair<U64, U64>, std::pair<U64, U64>> b;
  std::map<std::pair<U64, U64>, U64> c;
  // Keys order by their first number, then the second, then the third: (1, 9, 9) comes before (2,
  // 0, 0).
  std::map<std::tuple<U64, U64, U64>,
           std::tuple<std::string, std::optional<U64>, std::vector<U64>, std::vector<U64>, bool>>
      d;
  std::map<U64, std::tuple<std::string, std::string, bool, bool, std::optional<U64>>> e;
  friend bool operator==(const LirCompileSummary&, const LirCompileSummary&) = default;
};
struct EnfCompileSummary {
  U64 a = 0, b = 0, c = 0;
  friend bool operator==(const EnfCompileSummary&, const EnfCompileSummary&) = default;
};

struct CompileSummary {
  // A set keeps one copy of a repeated text and holds the texts sorted, so insertion order has no
  // effect on equality.
  std::map<std::string, std::set<std::string>> hints;
  // Absent differs from present with default values: an empty optional does not equal one holding
  // a record whose `a` is 0.
  std::optional<DfgCompileSummary> dfg_compile_summary;
  std::optional<LdfgCompileSummary> ldfg_compile_summary;
  std::optional<CdfgCompileSummary> cdfg_compile_summary;
  std::optional<GirCompileSummary> gir_compile_summary;
  std::optional<LirCompileSummary> lir_compile_summary;
  std::optional<EnfCompileSummary> enf_compile_summary;
  friend bool operator==(const CompileSummary&, const CompileSummary&) = default;
};

// One summary from the start of `bytes`, as the program codec reads values.
npu_ir::codec::DecodeResult<CompileSummary> decode_compile_summary(
    std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_compile_summary(const CompileSummary& s);

}  // namespace oskavel_compiler

// Placed after the namespace closes, hence the qualified names; each line has its NPU_CODEC_DEFINE
// in the source file.
NPU_CODEC_DECLARE(oskavel_compiler::DfgCompileSummary);
NPU_CODEC_DECLARE(oskavel_compiler::LdfgCompileSummary);
NPU_CODEC_DECLARE(oskavel_compiler::CdfgCompileSummary);
NPU_CODEC_DECLARE(oskavel_compiler::GirCompileSummary);
NPU_CODEC_DECLARE(oskavel_compiler::LirCompileSummary);
NPU_CODEC_DECLARE(oskavel_compiler::EnfCompileSummary);
NPU_CODEC_DECLARE(oskavel_compiler::CompileSummary);
