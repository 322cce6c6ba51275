// The walks over a message table: decoding, sizing, encoding, debug form.
#include "npu-utils/src/protobuf/message.h"

namespace npu_utils::protobuf {

const FieldSpec* MessageSpec::find(std::uint32_t number) const {
  for (const FieldSpec& f : fields) {
    // The first match wins; null means the table does not list the number, and merge_fields then
    // skips the field.
    if (f.number == number) return &f;
  }
  return nullptr;
}

WireResult<void> merge_fields(void* msg, const MessageSpec& spec, WireReader& r, std::size_t end,
                              int budget, const DecodeOptions& options) {
  while (r.position() < end) {
    const FieldKey key = TRY(r.key());
    const FieldSpec* field = spec.find(key.number);
    if (field == nullptr) {
      TRY(r.skip(key, budget));
      continue;
    }
    // The budget is passed on unchanged, as a nested message's read takes one off: with 1, a
    // submessage decodes with 0 and a listed message field inside it fails.
    WireResult<void> done = field->decode(msg, r, key.wire_type, budget, options);
    if (!done) {
      WireError e = std::move(done).error();
      // Each enclosing level adds its own pair as the error returns, so the innermost message is
      // pushed first.
      e.push_path(spec.name, field->path_name.empty() ? field->name : field->path_name);
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

std::size_t fields_size(const void* msg, const MessageSpec& spec) {
  std::size_t n = 0;
  // A nested message's length prefix is this sum, so each size function must count exactly the
  // bytes its encode writes.
  for (const FieldSpec& f : spec.fields) n += f.size(msg, f.number);
  return n;
}

void encode_fields(const void* msg, const MessageSpec& spec, WireWriter& w) {
  for (const FieldSpec& f : spec.fields) f.encode(msg, w, f.number);
}

namespace {

// One field of one message, printable by the struct builder.
struct FieldValue {
  const FieldSpec* field;
  const void* msg;
};

// write_debug finds this by argument-dependent lookup, so it must stay in FieldValue's namespace.
void debug_fmt(Formatter& f, const FieldValue& v) {
  v.field->debug(v.msg, f);
}

}  // namespace

void debug_fields(const void* msg, const MessageSpec& spec, Formatter& f) {
  DebugStruct out(f, spec.name);
  for (const FieldSpec& field : spec.fields) {
    out.field(field.name, FieldValue{&field, msg});
  }
  out.finish();
}

}  // namespace npu_utils::protobuf
