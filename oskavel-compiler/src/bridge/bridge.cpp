// Request building and response reading around one child exchange.
#include "oskavel-compiler/src/bridge/bridge.h"

#include "npu-utils/src/utf8.h"

namespace oskavel_compiler {

namespace {

// The compiler's reason as text: at most 4 KiB, cut before any byte that is
// not UTF-8.
std::string reason_text(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kLimit = 4096;
  bytes = bytes.first(std::min(bytes.size(), kLimit));
  if (const auto bad = npu_utils::check_utf8(bytes)) bytes = bytes.first(bad->valid_up_to);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

BridgeResult<GetVersionResponse> bridge_get_version(const std::string& program,
                                                    std::stop_token stop) {
  const auto settings = bridge_process_settings().get();
  const EncodedRequest request = encode_request_in_pieces(GetVersionRequest{});
  const auto bytes = TRY(
      exchange_with_child(program, request.pieces(), settings->version_timeout, *settings, stop));
  auto decoded = decode_get_version_response(bytes);
  if (!decoded) return std::unexpected(BridgeError::bad_protobuf(std::move(decoded).error()));
  return std::move(*decoded);
}

BridgeResult<BridgeCompileResult> bridge_compile(
    const std::string& program, const CompileSettings& settings,
    const std::optional<std::string>& compiler_config,
    const std::optional<std::vector<std::uint8_t>>& extra_config,
    std::span<const std::span<const std::uint8_t>> models, std::stop_token stop) {
  // Every name set on the settings comes from the target table.
  const TargetIr target = settings.target_ir
                              ? target_ir_from_str(*settings.target_ir).value_or(TargetIr::Enf)
                              : TargetIr::Enf;
  CompileRequest request;
  request.settings = settings;
  request.settings_flag = settings.settings_flag;
  request.compiler_config = compiler_config;
  if (extra_config) {
    if (!npu_utils::is_valid_utf8(*extra_config)) {
      return std::unexpected(BridgeError::non_utf8_in_config());
    }
    request.extra_config = std::string(extra_config->begin(), extra_config->end());
  }
  request.models.assign(models.begin(), models.end());
  // The models' bytes go to the child from where the caller holds them.
  const EncodedRequest encoded = encode_request_in_pieces(request);

  const auto process = bridge_process_settings().get();
  auto bytes =
      TRY(exchange_with_child(program, encoded.pieces(), process->compile_timeout, *process, stop));
  // The response views `bytes`, which the result keeps for its program.
  auto decoded = decode_compile_response(bytes, {.borrow_bytes = true});
  if (!decoded) return std::unexpected(BridgeError::bad_protobuf(std::move(decoded).error()));

  if (std::holds_alternative<std::monostate>(decoded->result)) {
    return std::unexpected(BridgeError::bad_response());
  }
  if (const auto* code = std::get_if<std::int32_t>(&decoded->result)) {
    // A code the protocol does not define is no answer we can report.
    const auto known = compile_error_code_from(*code);
    if (!known) return std::unexpected(BridgeError::bad_response());
    return std::unexpected(BridgeError::bridged(*known, reason_text(decoded->reason.view())));
  }
  auto& out = std::get<CompilerOutput>(decoded->result);
  auto summary = decode_compile_summary(out.compile_summary.view());
  if (!summary) {
    return std::unexpected(
        BridgeError::bad_protobuf(npu_utils::protobuf::WireError(summary.error().message())));
  }
  BridgeCompileResult result;
  result.compile_summary = std::move(*summary);
  result.output = out.output.view();
  result.inputs.assign(out.inputs.begin(), out.inputs.end());
  result.outputs.assign(out.outputs.begin(), out.outputs.end());
  result.number_of_models = out.number_of_models;
  result.target = target;
  // Moved, a vector keeps its storage where it is: the view stays valid.
  result.response = std::move(bytes);
  return result;
}

}  // namespace oskavel_compiler
