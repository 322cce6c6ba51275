// The walks over a record's field table: one copy for every record type.
#include "npu-ir/src/codec/layout.h"

namespace npu_ir::codec::detail {

// Handles a record as raw bytes: each entry's offset is added to the record's address, and the
// operations for that field's type do the work there. The record must be a constructed object of
// the type its table was built from, because the void pointers leave nothing to check.
DecodeResult<void> read_fields(Reader& r, void* record, std::span<const FieldEntry> fields) {
  auto* base = static_cast<unsigned char*>(record);
  for (const FieldEntry& f : fields) TRY(f.ops->read(r, base + f.offset));
  return {};
}

void write_fields(Writer& w, const void* record, std::span<const FieldEntry> fields) {
  const auto* base = static_cast<const unsigned char*>(record);
  for (const FieldEntry& f : fields) f.ops->write(w, base + f.offset);
}

void debug_fields(npu_utils::Formatter& out, std::string_view name, const void* record,
                  std::span<const FieldEntry> fields) {
  const auto* base = static_cast<const unsigned char*>(record);
  npu_utils::DebugStruct s(out, name);
  for (const FieldEntry& f : fields) f.ops->debug(s, f.name, base + f.offset);
  s.finish();
}

bool equal_fields(const void* a, const void* b, std::span<const FieldEntry> fields) {
  const auto* left = static_cast<const unsigned char*>(a);
  const auto* right = static_cast<const unsigned char*>(b);
  for (const FieldEntry& f : fields) {
    // Stops at the first difference; a record without fields equals any other, and a NaN float
    // field makes a record unequal to itself.
    if (!f.ops->equal(left + f.offset, right + f.offset)) return false;
  }
  return true;
}

}  // namespace npu_ir::codec::detail
