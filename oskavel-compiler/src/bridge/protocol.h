// The compiler protocol's messages: the request the runtime writes (version
// or compile, with the compile settings), the two responses it reads, the
// compiler's error codes and the program forms a compile can target.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "npu-utils/src/protobuf/message.h"
#include "npu-utils/src/protobuf/wire.h"
#include "oskavel-compiler/src/model/model_id.h"

namespace oskavel_compiler {

// The compiler's reasons for a failed compilation (values 0 to 14).
enum class CompileErrorCode : std::uint8_t {
  Other = 0,
  CompilationError,
  FileIo,
  ConfigurationMismatch,
  InvalidFormat,
  InvalidModel,
  InvalidNpuId,
  OutOfDram,
  OutOfSram,
  OutOfInstructionMemory,
  TfliteToDfg,
  UserCommand,
  InvalidConfig,
  EmptyInputs,
  MergeError,
};

std::optional<CompileErrorCode> compile_error_code_from(std::int32_t value);
// The variant name, e.g. "OutOfSram".
std::string_view compile_error_code_name(CompileErrorCode c);
// The display text, e.g. "Out of SRAM".
std::string_view compile_error_code_text(CompileErrorCode c);

// One of the two passed-through three-way choices of the settings.
struct SettingsChoice {
  struct First {
    friend bool operator==(First, First) = default;
  };
  struct Second {
    friend bool operator==(Second, Second) = default;
  };
  std::variant<First, Second, std::string> value;
  friend bool operator==(const SettingsChoice&, const SettingsChoice&) = default;
};

// The compile settings, sent field by field; every field may be absent.
struct CompileSettings {
  std::optional<std::string> target_ir;
  std::optional<std::string> log_path;
  // The dot-graph path (`set_dot_graph_path`).
  std::optional<std::string> option_3;
  std::optional<std::uint64_t> batch_size;
  std::optional<bool> option_5;
  std::optional<bool> option_6;
  std::optional<std::string> target_npu;
  std::optional<bool> option_8;
  std::optional<std::uint64_t> option_9;
  std::optional<std::uint64_t> option_10;
  std::optional<std::uint64_t> option_11;
  std::optional<bool> option_12;
  std::optional<bool> option_13;
  std::optional<std::string> option_14;
  std::optional<bool> option_15;
  std::optional<SettingsChoice> choice_16_18;
  std::optional<SettingsChoice> choice_19_21;
  std::optional<std::string> option_22;
  std::optional<std::string> option_23;
  // Not part of the settings message: sent as the compile request's field 5.
  bool settings_flag = false;

  // Every field absent but `target_ir` ("enf") and `option_15` (true).
  static CompileSettings defaults();

  CompileSettings& set_batch_size(std::uint64_t n) {
    batch_size = n;
    return *this;
  }
  CompileSettings& set_option_5(bool v) {
    option_5 = v;
    return *this;
  }

  friend bool operator==(const CompileSettings&, const CompileSettings&) = default;
};

// The body of a compile request.
struct CompileRequest {
  std::optional<CompileSettings> settings;
  std::optional<std::string> compiler_config;
  std::optional<std::string> extra_config;
  // Borrowed: the model bytes live with the caller until the request is encoded.
  std::vector<std::span<const std::uint8_t>> models;
  std::optional<bool> settings_flag;
};

struct GetVersionRequest {};

using BridgeRequest = std::variant<GetVersionRequest, CompileRequest>;

// The whole message, built in memory at its exact length.
std::vector<std::uint8_t> encode_request(const BridgeRequest& request);
std::size_t encoded_request_size(const BridgeRequest& request);

// The same message as pieces to send in order: its own bytes, and the
// models' bytes between them, viewed where the caller holds them (a large
// model is not copied into the message). The views of the models live as
// long as the request's models do.
class EncodedRequest {
 public:
  explicit EncodedRequest(const BridgeRequest& request);
  EncodedRequest(const EncodedRequest&) = delete;
  EncodedRequest& operator=(const EncodedRequest&) = delete;
  std::span<const std::span<const std::uint8_t>> pieces() const { return pieces_; }
  std::size_t size() const;

 private:
  std::vector<std::uint8_t> own_;
  std::vector<std::span<const std::uint8_t>> pieces_;
};
inline EncodedRequest encode_request_in_pieces(const BridgeRequest& request) {
  return EncodedRequest(request);
}

struct GetVersionResponse {
  std::string version;
  std::string git_revision;
  std::string build_time;
  friend bool operator==(const GetVersionResponse&, const GetVersionResponse&) = default;
};

// "{version} (rev: {git_revision} built_at: {build_time})".
std::string to_string(const GetVersionResponse& v);

struct CompilerOutput {
  npu_utils::protobuf::Bytes output;
  std::uint32_t number_of_models = 0;
  std::vector<std::uint32_t> inputs;
  std::vector<std::uint32_t> outputs;
  npu_utils::protobuf::Bytes compile_summary;
  friend bool operator==(const CompilerOutput&, const CompilerOutput&) = default;
};

struct CompileResponse {
  // No result, the compiler's error code as sent, or its output.
  std::variant<std::monostate, std::int32_t, CompilerOutput> result;
  // Beside an error code, a compiler may say why (field 4, a text); one
  // that does not leaves it empty.
  npu_utils::protobuf::Bytes reason;
  friend bool operator==(const CompileResponse&, const CompileResponse&) = default;
};

const npu_utils::protobuf::MessageSpec& proto_spec(std::type_identity<GetVersionResponse>);
const npu_utils::protobuf::MessageSpec& proto_spec(std::type_identity<CompilerOutput>);
const npu_utils::protobuf::MessageSpec& proto_spec(std::type_identity<CompileResponse>);

// Decoders of complete responses. A field of the protocol sent with another
// wire type than its own fails the decode (the reason, no field of the
// protocol's own, is skipped then, like an unknown field), and an error
// names the message and field of each level it arose in, outermost first
// (a oneof's alternatives by the oneof's name: "CompileResponse.result:
// CompilerOutput.output: ...").
npu_utils::protobuf::WireResult<GetVersionResponse> decode_get_version_response(
    std::span<const std::uint8_t> bytes);
// With `borrow_bytes` the response's bytes fields view `bytes`, which must
// outlive it.
npu_utils::protobuf::WireResult<CompileResponse> decode_compile_response(
    std::span<const std::uint8_t> bytes, const npu_utils::protobuf::DecodeOptions& options = {});

}  // namespace oskavel_compiler
