// Names of the vector-engine units and half selectors.
#include "npu-isa/src/alu_id.h"

#include <array>

namespace npu_isa {

namespace {
// Turns unit ids and half selectors into printable names. A unit's value is its index in this
// table, so the entries must stay in the order of the unit numbering; an id that is not a unit is
// printed as its number and never reaches the table.
constexpr std::array<std::string_view, AluId::kNotAUnit> kNames{
    "Branch",        "LogicAnd",   "LogicOr",    "LogicXor",    "LogicLshift", "LogicRshift",
    "FxpAdd",        "FxpLshift",  "FxpMul",     "FxpRshift",   "FpFma",       "FpFpu",
    "FpExp",         "FpMul0",     "FpMul1",     "ReduceFpDiv", "ClipAdd",     "ClipMax",
    "ClipMin",       "SplitLayer", "GReduceMul", "GReduceAdd",  "GReduceMax",  "GReduceMin",
    "ReduceAccTree", "WriteCache", "FxpToFp",    "FpToFxp",     "Filter",      "WriteVrf",
    "ConcatLayer"};
}  // namespace

std::string AluId::name() const {
  return is_unit() ? std::string(kNames[value_]) : fmt::format("{}", value_);
}

std::string_view name(HalfSelect h) {
  switch (h) {
    case HalfSelect::FirstHalf:
      return "FirstHalf";
    case HalfSelect::SecondHalf:
      return "SecondHalf";
    case HalfSelect::Full:
      return "Full";
  }
  // Reached only by a value outside the three enumerators, for example one made by a cast.
  return "?";
}

}  // namespace npu_isa
