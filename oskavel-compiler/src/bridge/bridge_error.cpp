// Texts and debug forms of the bridge's errors.
#include "oskavel-compiler/src/bridge/bridge_error.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace oskavel_compiler {

namespace {

// Builds I/O and bridge errors and renders each in two forms: a display text, and a debug text
// that names the variant and quotes its strings. The BridgeError texts switch on kind_ and
// dereference the matching payload without a test; this holds because the constructor is private
// and each factory pairs a kind with its own payload type. This table is indexed by the numeric
// value of IoError::Kind, so its order must follow that enum.
constexpr std::array<std::string_view, 7> kIoKindNames = {
    "NotFound", "BrokenPipe", "UnexpectedEof", "TimedOut", "InvalidData", "Interrupted", "Other"};

std::string_view io_kind_name(IoError::Kind k) {
  // TimedOut has the value 3 and picks the fourth name. A kind added without a name would index
  // past the array, which operator[] does not check.
  return kIoKindNames[static_cast<std::size_t>(k)];
}

// The result is a copy, so it stays valid after buf is gone.
std::string os_text(int code) {
  char buf[256];
  // The GNU form returns the text, possibly in a static buffer of its own.
  return strerror_r(code, buf, sizeof buf);
}

std::string quoted(std::string_view s) {
  return npu_utils::debug(std::string(s));
}

}  // namespace

IoError IoError::from_errno(int code) {
  IoError e;
  e.os_code = code;
  // Other numbers, EINTR and ETIMEDOUT among them, become Other; the Interrupted and TimedOut
  // kinds are given through custom.
  e.kind = code == ENOENT ? Kind::NotFound : code == EPIPE ? Kind::BrokenPipe : Kind::Other;
  return e;
}

IoError IoError::unexpected_eof() {
  return custom(Kind::UnexpectedEof, "failed to fill whole buffer");
}

IoError IoError::custom(Kind kind, std::string message) {
  IoError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

std::string IoError::to_string() const {
  // An error number takes precedence over message, which from_errno leaves empty.
  if (os_code) return fmt::format("{} (os error {})", os_text(*os_code), *os_code);
  return message;
}

std::string IoError::debug_string() const {
  if (os_code) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code, io_kind_name(kind),
                       quoted(os_text(*os_code)));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind_name(kind), quoted(message));
}

BridgeError BridgeError::io(IoError e) {
  // The IoError is dropped here, so io_error() is null for a missing compiler.
  if (e.kind == IoError::Kind::NotFound) return compiler_not_found();
  return BridgeError(Kind::Io, std::move(e));
}

std::string BridgeError::to_string() const {
  switch (kind_) {
    case Kind::CompilerNotFound:
      return "oskavel-compiler not found";
    case Kind::Bridged:
      if (reason().empty()) return std::string(compile_error_code_text(*code()));
      return fmt::format("{}: {}", compile_error_code_text(*code()), reason());
    case Kind::NonUtf8InConfig:
      return "Every string in the configuration should be UTF-8";
    case Kind::Io:
      return io_error()->to_string();
    case Kind::Yaml:
      return fmt::format("Failed to parse a YAML compiler config, {}", yaml_error()->message);
    case Kind::BadProtobuf:
    // Both kinds share this text; only debug_string tells them apart.
    case Kind::BadResponse:
      return "Failed to decode the compiler response";
    case Kind::IncompatibleCompiler:
      // The last two placeholders are the separating space and the detail, so an empty detail
      // leaves no trailing space.
      return fmt::format("Incompatible Compiler: {} required, but {} found.{}{}",
                         incompatible()->required, incompatible()->found,
                         incompatible()->detail.empty() ? "" : " ", incompatible()->detail);
  }
  return {};
}

std::string BridgeError::debug_string() const {
  switch (kind_) {
    case Kind::CompilerNotFound:
      return "CompilerNotFound";
    case Kind::Bridged:
      if (reason().empty()) return fmt::format("Bridged({})", compile_error_code_name(*code()));
      return fmt::format("Bridged({}, {})", compile_error_code_name(*code()), quoted(reason()));
    case Kind::NonUtf8InConfig:
      return "NonUtf8InConfig";
    case Kind::Io:
      return fmt::format("Io({})", io_error()->debug_string());
    case Kind::Yaml:
      return fmt::format("Yaml({})", quoted(yaml_error()->message));
    case Kind::BadProtobuf:
      return fmt::format("BadProtobuf(DecodeError {{ description: {} }})",
                         quoted(protobuf_error()->to_string()));
    case Kind::IncompatibleCompiler:
      // The detail is left out here and shows only in to_string.
      return fmt::format("IncompatibleCompiler {{ required: {}, found: {} }}",
                         quoted(incompatible()->required), quoted(incompatible()->found));
    case Kind::BadResponse:
      return "BadResponse";
  }
  return {};
}

}  // namespace oskavel_compiler
