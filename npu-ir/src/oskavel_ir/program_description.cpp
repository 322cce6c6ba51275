// Codecs, equality and debug forms of the program description records.
#include "npu-ir/src/oskavel_ir/program_description.h"

#include <array>
#include <string_view>

#include "npu-ir/src/codec/layout.h"

using namespace std::string_view_literals;

// Gives the codec a layout for each record of the program description; decoding, encoding,
// comparison and printing all work from these layouts. Structs list their members, while the entry
// kind and the entry value list their variants by position. The records nest, an entry holding a
// kind and a value and the description holding the entries, so a change to an inner layout also
// changes the outer records.
template <>
struct npu_ir::codec::Layout<npu_ir::PairMapValue> {
  using T = npu_ir::PairMapValue;
  static constexpr std::string_view name = "PairMapValue";
  static constexpr auto fields =
      std::tuple{field("first_byte", &T::first_byte), field("second_byte", &T::second_byte),
                 field("optional_index", &T::optional_index)};
};
NPU_CODEC_DEFINE(npu_ir::PairMapValue)

template <>
struct npu_ir::codec::Layout<npu_ir::DescriptionEntryKind> {
  // The position in this array stands for the enumerator's value, "Kind30" being element 30, so
  // the names must keep the order of the enum.
  static constexpr std::array variants = {
      "Kind0"sv,  "Kind1"sv,  "Kind2"sv,  "Kind3"sv,  "Kind4"sv,  "Kind5"sv,  "Kind6"sv,
      "Kind7"sv,  "Kind8"sv,  "Kind9"sv,  "Kind10"sv, "Kind11"sv, "Kind12"sv, "Kind13"sv,
      "Kind14"sv, "Kind15"sv, "Kind16"sv, "Kind17"sv, "Kind18"sv, "Kind19"sv, "Kind20"sv,
      "Kind21"sv, "Kind22"sv, "Kind23"sv, "Kind24"sv, "Kind25"sv, "Kind26"sv, "Kind27"sv,
      "Kind28"sv, "Kind29"sv, "Kind30"sv};
  // Compares the count only: a missing name stops the build, two swapped names do not. The
  // constant is written by hand beside the enum and has to change with it.
  static_assert(variants.size() == npu_ir::kDescriptionEntryKindCount);
};
NPU_CODEC_DEFINE(npu_ir::DescriptionEntryKind)

template <>
struct npu_ir::codec::Layout<npu_ir::DescriptionEntryValue> {
  // One descriptor per alternative, in the variant's order. Alternatives 1 and 2 have the same
  // type, as do 4 and 5, so only the position tells them apart; the last two are monostate and
  // carry no data.
  static constexpr std::array variants = {tuple_variant("Step"),   tuple_variant("Value1"),
                                          tuple_variant("Value2"), tuple_variant("Value3"),
                                          unit_variant("Value4"),  unit_variant("Value5")};
};
NPU_CODEC_DEFINE(npu_ir::DescriptionEntryValue)

template <>
struct npu_ir::codec::Layout<npu_ir::DescriptionEntry> {
  using T = npu_ir::DescriptionEntry;
  static constexpr std::string_view name = "DescriptionEntry";
  // Both indices are plain numbers here; Executable::entry_step_name resolves them against the
  // low-level IR.
  static constexpr auto fields =
      std::tuple{field("pe_index", &T::pe_index), field("execution_index", &T::execution_index),
                 field("kind", &T::kind), field("value", &T::value)};
};
NPU_CODEC_DEFINE(npu_ir::DescriptionEntry)

template <>
struct npu_ir::codec::Layout<npu_ir::ProgramDescription> {
  using T = npu_ir::ProgramDescription;
  static constexpr std::string_view name = "ProgramDescription";
  // `config` has no layout of this kind: its hand-written codec reads and writes it as one block
  // of 212 bytes.
  static constexpr auto fields =
      std::tuple{field("word_0", &T::word_0),         field("word_1", &T::word_1),
                 field("config", &T::config),         field("pair_map", &T::pair_map),
                 field("triple_map", &T::triple_map), field("entries", &T::entries)};
};
NPU_CODEC_DEFINE(npu_ir::ProgramDescription)

namespace npu_ir {

bool operator==(const PairMapValue& a, const PairMapValue& b) {
  return codec::equal(a, b);
}
// DescriptionEntryValue derives from std::variant, whose own comparison template would also accept
// it; this overload matches exactly and is chosen first.
bool operator==(const DescriptionEntryValue& a, const DescriptionEntryValue& b) {
  return codec::equal(a, b);
}
bool operator==(const DescriptionEntry& a, const DescriptionEntry& b) {
  return codec::equal(a, b);
}
bool operator==(const ProgramDescription& a, const ProgramDescription& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const DescriptionEntry& v) {
  codec::Codec<DescriptionEntry>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const ProgramDescription& v) {
  codec::Codec<ProgramDescription>::debug(f, v);
}

}  // namespace npu_ir
