// Codecs, equality and debug forms of executions and their steps.
#include "npu-ir/src/lir/execution.h"

#include <algorithm>
#include <array>

#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;

template <>
struct npu_ir::codec::Layout<npu_ir::Load> {
  static constexpr std::string_view name = "Load";
  static constexpr auto fields = std::tuple{field("tensor", &npu_ir::Load::tensor),
                                            field("argument", &npu_ir::Load::argument)};
};
NPU_CODEC_DEFINE(npu_ir::Load)

template <>
struct npu_ir::codec::Layout<npu_ir::Store> {
  static constexpr std::string_view name = "Store";
  static constexpr auto fields = std::tuple{field("argument", &npu_ir::Store::argument),
                                            field("tensor", &npu_ir::Store::tensor)};
};
NPU_CODEC_DEFINE(npu_ir::Store)

template <>
struct npu_ir::codec::Layout<npu_ir::ExecutionStep> {
  static constexpr std::array variants = {tuple_variant("Operator"), struct_variant("Load"),
                                          struct_variant("Store"), unit_variant("Barrier")};
};
NPU_CODEC_DEFINE(npu_ir::ExecutionStep)

template <>
struct npu_ir::codec::Layout<npu_ir::ExecutionStepFlag> {
  static constexpr std::array variants = {"Flag0"sv, "Flag1"sv, "Flag2"sv};
};
NPU_CODEC_DEFINE(npu_ir::ExecutionStepFlag)

// Written, printed and compared through the layout; read by hand below, in
// the same order.
template <>
struct npu_ir::codec::Layout<npu_ir::Execution> {
  using T = npu_ir::Execution;
  static constexpr std::string_view name = "Execution";
  static constexpr auto fields = std::tuple{field("steps", &T::steps),
                                            field("value_map_0", &T::value_map_0),
                                            field("flag_map", &T::flag_map),
                                            field("value_map_1", &T::value_map_1),
                                            field("value_map_2", &T::value_map_2),
                                            field("value_map_3", &T::value_map_3)};
};
NPU_CODEC_CHECK_MIN_SIZE(npu_ir::Execution)
NPU_CODEC_DEFINE_DEBUG_BY(::npu_ir::codec::LayoutCodec<npu_ir::Execution>::debug, npu_ir::Execution)
NPU_CODEC_DEFINE_EQUAL_BY(::npu_ir::codec::LayoutCodec<npu_ir::Execution>::equal, npu_ir::Execution)

namespace {

// The steps as a sequence of them reads them (count, room reserved within the
// reader's bounds, each step a level holding its variant index and payload),
// but each operator is made in its place in the list and its option read
// there: through the step's result and the sequence's, its name and option
// were moved three times more, the bulk of a program being operators.
npu_ir::codec::DecodeResult<void> read_steps(npu_ir::codec::Reader& r,
                                             std::vector<npu_ir::ExecutionStep>& steps) {
  using namespace npu_ir;
  using codec::Codec;
  const std::uint64_t n = TRY(r.read_count());
  // The whole count when the remaining input could hold that many steps and
  // their room stays within a few bytes per input byte: past the reader's
  // general 1 MiB cap a program's list was moved, every operator of it, once
  // it grew.
  constexpr std::uint64_t kRoomPerInputByte = 4;
  const std::uint64_t whole = std::min({n, r.remaining() / Codec<ExecutionStep>::min_size,
                                        kRoomPerInputByte * r.remaining() / sizeof(ExecutionStep)});
  steps.reserve(std::max(r.reservation(n, sizeof(ExecutionStep), Codec<ExecutionStep>::min_size),
                         static_cast<std::size_t>(whole)));
  for (std::uint64_t i = 0; i < n; ++i) {
    TRY(r.enter());
    codec::Nested level(r);
    switch (TRY(r.read_variant_index(std::variant_size_v<ExecutionStep::variant>))) {
      case 0: {
        auto read = codec::read_operator_in_place(r, [&](std::string_view name) -> Operator& {
          return std::get<0>(
              steps.emplace_back(std::in_place_index<0>, name, OperatorOption::WithoutKind{}));
        });
        if (!read) [[unlikely]] {
          // Not left in the list without its kind.
          if (steps.size() > i) steps.pop_back();
          return read;
        }
        break;
      }
      case 1:
        steps.emplace_back(std::in_place_index<1>, TRY(Codec<Load>::read(r)));
        break;
      case 2:
        steps.emplace_back(std::in_place_index<2>, TRY(Codec<Store>::read(r)));
        break;
      default:
        steps.push_back(ExecutionStep::barrier());
        break;
    }
  }
  return {};
}

}  // namespace

npu_ir::codec::DecodeResult<npu_ir::Execution> npu_ir::codec::Codec<npu_ir::Execution>::read(
    Reader& r) {
  TRY(r.enter());
  Nested nested(r);
  Execution value;
  TRY(read_steps(r, value.steps));
  value.value_map_0 = TRY(codec::read<decltype(value.value_map_0)>(r));
  value.flag_map = TRY(codec::read<decltype(value.flag_map)>(r));
  value.value_map_1 = TRY(codec::read<decltype(value.value_map_1)>(r));
  value.value_map_2 = TRY(codec::read<decltype(value.value_map_2)>(r));
  value.value_map_3 = TRY(codec::read<decltype(value.value_map_3)>(r));
  return value;
}
void npu_ir::codec::Codec<npu_ir::Execution>::write(Writer& w, const npu_ir::Execution& v) {
  LayoutCodec<npu_ir::Execution>::write(w, v);
}

template <>
struct npu_ir::codec::Layout<npu_ir::PeExecution> {
  using T = npu_ir::PeExecution;
  static constexpr std::string_view name = "PeExecution";
  static constexpr auto fields =
      std::tuple{field("executions", &T::executions), field("pe_value_map", &T::pe_value_map)};
};
NPU_CODEC_DEFINE(npu_ir::PeExecution)

namespace npu_ir {

bool operator==(const Load& a, const Load& b) {
  return codec::equal(a, b);
}
bool operator==(const Store& a, const Store& b) {
  return codec::equal(a, b);
}
std::string_view ExecutionStep::kind_text() const {
  if (as_load() != nullptr) return "Load";
  if (as_store() != nullptr) return "Store";
  if (is_barrier()) return "Barrier";
  return as_operator()->option.name();
}

bool operator==(const ExecutionStep& a, const ExecutionStep& b) {
  return codec::equal(a, b);
}
bool operator==(const Execution& a, const Execution& b) {
  return codec::equal(a, b);
}
bool operator==(const PeExecution& a, const PeExecution& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const ExecutionStep& v) {
  codec::Codec<ExecutionStep>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const Execution& v) {
  codec::Codec<Execution>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const PeExecution& v) {
  codec::Codec<PeExecution>::debug(f, v);
}

}  // namespace npu_ir
