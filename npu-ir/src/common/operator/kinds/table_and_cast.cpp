// Quantisation, table-lookup and cast kinds: codecs, summary forms, tensor lists and the
// kind table of the family.

#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"

namespace npu_ir::codec {

// Describes ten quantisation, lookup and cast records to the codecs and to the operator kind
// table. The layouts come first, as the codec definitions depend on them, and both are independent
// of the callbacks further down. Those callbacks sort the tensor fields of a record into reads and
// writes, whatever their position in the layout. Only the two requantising kinds supply a summary
// printer of their own; the other eight pass just the tensor callback. The finished table leaves
// the file as a span.
template <>
struct Layout<op::Quantize> {
  static constexpr std::string_view name = "Quantize";
  static constexpr auto fields =
      std::tuple{field("input", &op::Quantize::input), field("output", &op::Quantize::output)};
};

template <>
struct Layout<op::Dequantize> {
  static constexpr std::string_view name = "Dequantize";
  static constexpr auto fields =
      std::tuple{field("input", &op::Dequantize::input), field("output", &op::Dequantize::output)};
};

template <>
struct Layout<op::Requantize> {
  static constexpr std::string_view name = "Requantize";
  // The clipping comes last, after both tensors, matching the declaration in the header. Changing
  // the order on one side only would break that agreement.
  static constexpr auto fields =
      std::tuple{field("input", &op::Requantize::input), field("output", &op::Requantize::output),
                 field("clipping", &op::Requantize::clipping)};
};

template <>
struct Layout<op::LowLevelRequantize> {
  static constexpr std::string_view name = "LowLevelRequantize";
  // Same fields as Requantize, but the member pointers belong to a different class, so the layout
  // cannot be shared between the two.
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelRequantize::input),
                                            field("output", &op::LowLevelRequantize::output),
                                            field("clipping", &op::LowLevelRequantize::clipping)};
};

template <>
struct Layout<op::TableLookup> {
  static constexpr std::string_view name = "TableLookup";
  // The table stands between input and output here because the tuple follows the declaration
  // order, not the split into reads and writes.
  static constexpr auto fields =
      std::tuple{field("input", &op::TableLookup::input), field("table", &op::TableLookup::table),
                 field("output", &op::TableLookup::output)};
};

template <>
struct Layout<op::LowLevelTableLookup> {
  static constexpr std::string_view name = "LowLevelTableLookup";
  // The last field is a std::optional, so an absent value stays distinct from a stored 0. Code
  // that handles this record has to keep the two apart.
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTableLookup::input),
                 field("table", &op::LowLevelTableLookup::table),
                 field("output", &op::LowLevelTableLookup::output),
                 field("table_duplications", &op::LowLevelTableLookup::table_duplications)};
};

template <>
struct Layout<op::LowerTable> {
  static constexpr std::string_view name = "LowerTable";
  // Despite the name there is no table field: the tensor to work on arrives as the plain input.
  static constexpr auto fields =
      std::tuple{field("input", &op::LowerTable::input), field("output", &op::LowerTable::output)};
};

template <>
struct Layout<op::Retype> {
  static constexpr std::string_view name = "Retype";
  static constexpr auto fields =
      std::tuple{field("input", &op::Retype::input), field("output", &op::Retype::output)};
};

template <>
struct Layout<op::LowLevelRetype> {
  static constexpr std::string_view name = "LowLevelRetype";
  // Retype, LowLevelRetype and Cast all consist of one input and one output. Nothing in the fields
  // tells them apart, so the type and its kind number carry the whole distinction.
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelRetype::input),
                                            field("output", &op::LowLevelRetype::output)};
};

template <>
struct Layout<op::Cast> {
  static constexpr std::string_view name = "Cast";
  static constexpr auto fields =
      std::tuple{field("input", &op::Cast::input), field("output", &op::Cast::output)};
};

}  // namespace npu_ir::codec

// Expanded at global scope, hence the qualified names. There is one line per layout above, pairing
// with the declaration in the header.
NPU_CODEC_DEFINE(npu_ir::op::Quantize)

NPU_CODEC_DEFINE(npu_ir::op::Dequantize)

NPU_CODEC_DEFINE(npu_ir::op::Requantize)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelRequantize)

NPU_CODEC_DEFINE(npu_ir::op::TableLookup)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTableLookup)

NPU_CODEC_DEFINE(npu_ir::op::LowerTable)

NPU_CODEC_DEFINE(npu_ir::op::Retype)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelRetype)

NPU_CODEC_DEFINE(npu_ir::op::Cast)

namespace npu_ir::op {
namespace {

using namespace print;

// Entries follow ascending kind numbers, from 12 for Quantize to 86 for Cast. The lambdas capture
// nothing, so each works purely from the record it is handed, and the table can be a compile-time
// constant.
constexpr KindOps kTableAndCastKinds[] = {

    detail::define_kind<Quantize>([](const Quantize& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Dequantize>([](const Dequantize& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Requantize>(
        [](const Requantize& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Requantize& k) {
          // The clipping affects the result but is no tensor, so the tensor callback cannot show
          // it; this printer adds it on a second line below the kind name. The text is appended to
          // out, without a newline at the end.
          out += fmt::format("{}\nclipping: {}", name, display(k.clipping));
        }),

    detail::define_kind<LowLevelRequantize>(
        [](const LowLevelRequantize& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelRequantize& k) {
          // Kept the same as the Requantize form, so the two summaries differ only in the name
          // passed in.
          out += fmt::format("{}\nclipping: {}", name, display(k.clipping));
        }),

    detail::define_kind<TableLookup>([](const TableLookup& k, TensorLists& t) {
      // The table is read just like the data, so both go in as inputs, data first. With input 2,
      // table 8 and output 3, the reads are 2 and 8 and the write is 3. Leaving the table out
      // would hide this use of it from anyone relying on the lists.
      t.in(k.input, k.table);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelTableLookup>([](const LowLevelTableLookup& k, TensorLists& t) {
      // The duplication count is a number, not a tensor, so it is not reported here.
      t.in(k.input, k.table);
      t.out(k.output);
    }),

    detail::define_kind<LowerTable>([](const LowerTable& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Retype>([](const Retype& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<LowLevelRetype>([](const LowLevelRetype& k, TensorLists& t) {
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<Cast>([](const Cast& k, TensorLists& t) {
      // The target type of the cast is not a field of the record, so the two tensors are all there
      // is to report.
      t.in(k.input);
      t.out(k.output);
    }),

};

}  // namespace

// The array is local to this file, so this accessor is the way to reach it. The returned span does
// not own the entries, and its length follows the array when a kind is added.
std::span<const KindOps> table_and_cast_kinds() {
  return kTableAndCastKinds;
}

}  // namespace npu_ir::op
