// Writing requests and reading responses of the compiler protocol. Requests
// are written by hand because their optional fields are written whenever
// present, even at a zero value; responses are read through message tables.
#include "oskavel-compiler/src/bridge/protocol.h"

#include <array>

#include <fmt/format.h>

#include "npu-utils/src/huge_pages.h"
#include "npu-utils/src/protobuf/field_specs.h"

namespace oskavel_compiler {

namespace pb = npu_utils::protobuf;
using pb::WireType;

namespace {

// Turns requests into protobuf wire bytes and response bytes into message structs, and maps the
// compiler's error codes to texts. A request is walked by templates that take a visitor: one
// visitor counts bytes, one writes them, and one writes all but the models' contents. Nested
// messages need their length before their body, so a counting walk runs ahead of each writing walk
// and both must visit the same fields. Responses go the other way, through constant field tables
// that the proto_spec overloads hand to the generic decoder.
struct CodeText {
  std::string_view name;
  std::string_view text;
};
// Indexed by the enum's numeric value, so rows must keep the order of CompileErrorCode: OutOfSram
// is 8 and its texts are in row 8. The array's size is also the upper bound in
// compile_error_code_from.
constexpr std::array<CodeText, 15> kCodes = {{
    {"Other", "Other error"},
    {"CompilationError", "Compilation error"},
    {"FileIo", "File I/O error"},
    {"ConfigurationMismatch", "Configuration mismatch"},
    {"InvalidFormat", "Invalid format"},
    {"InvalidModel", "Invalid model"},
    {"InvalidNpuId", "Invalid NPU ID"},
    {"OutOfDram", "Out of DRAM"},
    {"OutOfSram", "Out of SRAM"},
    {"OutOfInstructionMemory", "Out of instruction memory"},
    {"TfliteToDfg", "TFLite to DFG failed"},
    {"UserCommand", "Bad user command"},
    {"InvalidConfig", "Invalid configuration"},
    {"EmptyInputs", "Empty input file"},
    {"MergeError", "Model merge failure"},
}};

// A view, not a copy: the text must outlive the use of the span.
std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Size and write walk the same fields through one visitor, so the reserved
// length is exact by construction.
class Sizer {
 public:
  void varint_field(std::uint32_t number, std::uint64_t v) {
    // The wire type fills the three low bits of the key and cannot change its varint length, so it
    // is left out. Field 15 gives 120, one byte; field 16 gives 128, two bytes.
    n_ += pb::varint_size(std::uint64_t{number} << 3) + pb::varint_size(v);
  }
  void delimited_field(std::uint32_t number, std::size_t len) {
    n_ += pb::varint_size(std::uint64_t{number} << 3) + pb::varint_size(len) + len;
  }
  void bytes_field(std::uint32_t number, std::span<const std::uint8_t> b) {
    delimited_field(number, b.size());
  }
  void model_field(std::uint32_t number, std::span<const std::uint8_t> b) {
    bytes_field(number, b);
  }
  // Key and length of a message field; the walk then counts its body.
  void open(std::uint32_t number, std::size_t body) {
    // The body is left out of the sum because the walk visits its fields next; adding it here
    // would count it twice.
    n_ += pb::varint_size(std::uint64_t{number} << 3) + pb::varint_size(body);
  }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_ = 0;
};

// Declared ahead because walk_compile calls it with non-dependent arguments, which are looked up
// where the template is defined.
std::size_t settings_size(const CompileSettings& s);

// A choice takes three consecutive field numbers from `first`, and the number sent tells which
// alternative is held. With `first` 16, Second becomes field 17 with length 0. An absent choice
// writes nothing.
template <typename Out>
void walk_choice(Out& out, std::uint32_t first, const std::optional<SettingsChoice>& c) {
  if (!c) return;
  if (std::holds_alternative<SettingsChoice::First>(c->value)) {
    out.bytes_field(first, {});
  } else if (std::holds_alternative<SettingsChoice::Second>(c->value)) {
    out.bytes_field(first + 1, {});
  } else {
    out.bytes_field(first + 2, text_bytes(std::get<std::string>(c->value)));
  }
}

template <typename Out>
void walk_settings(Out& out, const CompileSettings& s) {
  auto text = [&](std::uint32_t n, const std::optional<std::string>& v) {
    if (v) out.bytes_field(n, text_bytes(*v));
  };
  // Tests whether the optional is present, not its value, so a present 0 or false is still
  // written; a bool becomes 0 or 1.
  auto number = [&](std::uint32_t n, const auto& v) {
    if (v) out.varint_field(n, static_cast<std::uint64_t>(*v));
  };
  text(1, s.target_ir);
  text(2, s.log_path);
  text(3, s.option_3);
  number(4, s.batch_size);
  number(5, s.option_5);
  number(6, s.option_6);
  text(7, s.target_npu);
  number(8, s.option_8);
  number(9, s.option_9);
  number(10, s.option_10);
  number(11, s.option_11);
  number(12, s.option_12);
  number(13, s.option_13);
  text(14, s.option_14);
  number(15, s.option_15);
  // Covers fields 16 to 18, and the next call 19 to 21, which is why the texts resume at 22.
  walk_choice(out, 16, s.choice_16_18);
  walk_choice(out, 19, s.choice_19_21);
  text(22, s.option_22);
  text(23, s.option_23);
}

template <typename Out>
void walk_compile(Out& out, const CompileRequest& c) {
  // The key and length must come directly before the settings' fields, and the length must equal
  // what walk_settings then writes.
  if (c.settings) out.open(1, settings_size(*c.settings));
  if (c.settings) walk_settings(out, *c.settings);
  if (c.compiler_config) out.bytes_field(2, text_bytes(*c.compiler_config));
  if (c.extra_config) out.bytes_field(3, text_bytes(*c.extra_config));
  // One field 4 per model, in the caller's order; an empty model still gets its field.
  for (const auto& m : c.models) out.model_field(4, m);
  // Reads the request's own optional flag; the flag of the same name inside CompileSettings is not
  // written by walk_settings.
  if (c.settings_flag) out.varint_field(5, *c.settings_flag ? 1 : 0);
}

// Body length only, without the enclosing key and length. The default settings take 7 bytes: 5 for
// "enf" in field 1 and 2 for option_15.
std::size_t settings_size(const CompileSettings& s) {
  Sizer z;
  walk_settings(z, s);
  return z.size();
}

std::size_t compile_size(const CompileRequest& c) {
  Sizer z;
  walk_compile(z, c);
  return z.size();
}

// Offers the walks the same calls as Sizer, so one template serves both. It appends to the vector
// given, which must outlive it.
class Emitter {
 public:
  explicit Emitter(std::vector<std::uint8_t>& out) : w_(out) {}
  void varint_field(std::uint32_t number, std::uint64_t v) {
    w_.key(number, WireType::Varint);
    w_.varint(v);
  }
  void bytes_field(std::uint32_t number, std::span<const std::uint8_t> b) {
    w_.length_delimited(number, b);
  }
  // A model's bytes: written as any bytes field.
  void model_field(std::uint32_t number, std::span<const std::uint8_t> b) {
    bytes_field(number, b);
  }
  // A message field whose body the walk writes next.
  void open(std::uint32_t number, std::size_t body) {
    w_.key(number, WireType::LengthDelimited);
    w_.varint(body);
  }

 protected:
  pb::WireWriter w_;
};

// Writes what Emitter writes but for a model's bytes, of which it writes the
// key and length and notes where the bytes go (an offset into `out`);
// an empty model's field is all its own.
class PieceEmitter : public Emitter {
 public:
  PieceEmitter(std::vector<std::uint8_t>& out,
               std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>>& models)
      : Emitter(out), out_(out), models_(models) {}
  // Hides the base method instead of overriding it, so the walk must be instantiated with
  // PieceEmitter itself; through an Emitter reference the model would be copied in.
  void model_field(std::uint32_t number, std::span<const std::uint8_t> b) {
    w_.key(number, WireType::LengthDelimited);
    w_.varint(b.size());
    // Taken after the key and length are written, so the offset marks the spot where the model's
    // bytes belong.
    if (!b.empty()) models_.emplace_back(out_.size(), b);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>>& models_;
};

// The reason is no field of the protocol's own: like an unknown field, it is
// skipped when it arrives with another wire type than a length-delimited
// value's. A field of the protocol that arrives with another wire type than
// its own fails the decode.
template <auto M, std::uint32_t N>
constexpr pb::FieldSpec extension_bytes(std::string_view name) {
  // Keeps the ordinary field's description and replaces only its decode step.
  pb::FieldSpec f = pb::field<M>(N, name);
  f.decode = [](void* msg, pb::WireReader& r, WireType t, int budget,
                const pb::DecodeOptions& o) -> pb::WireResult<void> {
    if (t != WireType::LengthDelimited) return r.skip(pb::FieldKey{N, t}, budget);
    // The lambda captures nothing, so it rebuilds the field from the template arguments and cannot
    // pass on `name`.
    return pb::field<M>(N, "").decode(msg, r, t, budget, o);
  };
  return f;
}

constexpr std::array kVersionFields = {
    pb::field<&GetVersionResponse::version>(1, "version"),
    pb::field<&GetVersionResponse::git_revision>(2, "git_revision"),
    pb::field<&GetVersionResponse::build_time>(3, "build_time"),
};
constexpr pb::MessageSpec kVersionSpec{"GetVersionResponse", kVersionFields};

constexpr std::array kOutputFields = {
    pb::field<&CompilerOutput::output>(1, "output"),
    pb::field<&CompilerOutput::number_of_models>(2, "number_of_models"),
    pb::field<&CompilerOutput::inputs>(3, "inputs"),
    pb::field<&CompilerOutput::outputs>(4, "outputs"),
    pb::field<&CompilerOutput::compile_summary>(5, "compile_summary"),
};
constexpr pb::MessageSpec kOutputSpec{"CompilerOutput", kOutputFields};

// The second template argument is the index in the result variant, not the field number: index 1,
// the error code, is field 2, and index 2, the output, is field 3.
constexpr std::array kResponseFields = {
    pb::oneof<&CompileResponse::result, 1>(2, "error", "result"),
    pb::oneof<&CompileResponse::result, 2>(3, "output", "result"),
    extension_bytes<&CompileResponse::reason, 4>("reason"),
};
constexpr pb::MessageSpec kResponseSpec{"CompileResponse", kResponseFields};

}  // namespace

// Takes the signed number as sent: 14 gives MergeError, while -1 and 15 give nullopt.
std::optional<CompileErrorCode> compile_error_code_from(std::int32_t value) {
  if (value < 0 || value >= static_cast<std::int32_t>(kCodes.size())) return std::nullopt;
  return static_cast<CompileErrorCode>(value);
}

// Indexes the table directly, so `c` must be one of the named codes, as compile_error_code_from
// returns them. The view is of a literal and stays valid.
std::string_view compile_error_code_name(CompileErrorCode c) {
  return kCodes[static_cast<std::size_t>(c)].name;
}

std::string_view compile_error_code_text(CompileErrorCode c) {
  return kCodes[static_cast<std::size_t>(c)].text;
}

CompileSettings CompileSettings::defaults() {
  CompileSettings s;
  s.target_ir = std::string(as_str(TargetIr::Enf));
  s.option_15 = true;
  return s;
}

std::size_t encoded_request_size(const BridgeRequest& request) {
  // One byte for the key of field 1 and one for the length 0.
  if (std::holds_alternative<GetVersionRequest>(request)) return 2;
  const std::size_t body = compile_size(std::get<CompileRequest>(request));
  // The leading 1 is the key of field 2. A body of 300 bytes needs a two-byte length, which makes
  // 303 in all.
  return 1 + pb::varint_size(body) + body;
}

std::vector<std::uint8_t> encode_request(const BridgeRequest& request) {
  std::vector<std::uint8_t> out;
  npu_utils::reserve_with_huge_pages(out, encoded_request_size(request));
  Emitter e(out);
  if (std::holds_alternative<GetVersionRequest>(request)) {
    e.bytes_field(1, {});
    return out;
  }
  const auto& compile = std::get<CompileRequest>(request);
  e.open(2, compile_size(compile));
  walk_compile(e, compile);
  return out;
}

// Writes everything but the models' contents into own_, then interleaves views of own_ and of the
// models. With one 1000-byte model and the flag set, own_ holds 8 bytes and the pieces are its
// first 6, the model, and its last 2.
EncodedRequest::EncodedRequest(const BridgeRequest& request) {
  std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>> models;
  if (std::holds_alternative<GetVersionRequest>(request)) {
    own_ = encode_request(request);
  } else {
    const auto& compile = std::get<CompileRequest>(request);
    std::size_t model_bytes = 0;
    for (const auto& m : compile.models) model_bytes += m.size();
    // The full size counts every model byte, so the subtraction cannot wrap, and what remains is
    // the exact length of own_.
    own_.reserve(encoded_request_size(request) - model_bytes);
    PieceEmitter e(own_, models);
    e.open(2, compile_size(compile));
    walk_compile(e, compile);
  }
  // Offsets into the finished bytes: they no longer move.
  std::size_t at = 0;
  for (const auto& [offset, bytes] : models) {
    if (offset > at) pieces_.emplace_back(own_.data() + at, offset - at);
    pieces_.push_back(bytes);
    at = offset;
  }
  // The bytes after the last model, or the whole message when no model was noted, as for a version
  // request. Nothing is added if a model ends the message.
  if (own_.size() > at) pieces_.emplace_back(own_.data() + at, own_.size() - at);
}

std::size_t EncodedRequest::size() const {
  std::size_t n = 0;
  for (const auto& p : pieces_) n += p.size();
  return n;
}

std::string to_string(const GetVersionResponse& v) {
  return fmt::format("{} (rev: {} built_at: {})", v.version, v.git_revision, v.build_time);
}

// The empty type_identity argument only selects the overload, so no message object is needed; the
// returned reference is to a constant that lives as long as the program.
const pb::MessageSpec& proto_spec(std::type_identity<GetVersionResponse>) {
  return kVersionSpec;
}
const pb::MessageSpec& proto_spec(std::type_identity<CompilerOutput>) {
  return kOutputSpec;
}
const pb::MessageSpec& proto_spec(std::type_identity<CompileResponse>) {
  return kResponseSpec;
}

pb::WireResult<GetVersionResponse> decode_get_version_response(
    std::span<const std::uint8_t> bytes) {
  return pb::decode_message<GetVersionResponse>(bytes);
}

// A decoded response may still report a failure: `result` then holds the raw code, for
// compile_error_code_from to map. The compile summary inside an output stays undecoded bytes here.
pb::WireResult<CompileResponse> decode_compile_response(std::span<const std::uint8_t> bytes,
                                                        const pb::DecodeOptions& options) {
  return pb::decode_message<CompileResponse>(bytes, options);
}

}  // namespace oskavel_compiler
