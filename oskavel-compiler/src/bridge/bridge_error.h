// The error of the compiler bridge and of the compile entry: its variants,
// their display texts and debug forms, and the I/O error some of them carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "npu-utils/src/protobuf/wire.h"
#include "oskavel-compiler/src/bridge/protocol.h"

namespace oskavel_compiler {

// An operating-system I/O failure, or one of the bridge's own I/O outcomes.
struct IoError {
  enum class Kind : std::uint8_t {
    NotFound,
    BrokenPipe,
    UnexpectedEof,
    TimedOut,
    InvalidData,
    Interrupted,
    Other
  };
  Kind kind = Kind::Other;
  // The system's error number, when the failure came from a system call.
  std::optional<int> os_code;
  // For failures without an error number, the text itself.
  std::string message;

  // From `errno` (ENOENT is NotFound, EPIPE BrokenPipe).
  static IoError from_errno(int code);
  // "failed to fill whole buffer".
  static IoError unexpected_eof();
  static IoError custom(Kind kind, std::string message);

  // "Broken pipe (os error 32)", or the message.
  std::string to_string() const;
  // `Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }` or
  // `Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }`.
  std::string debug_string() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

struct YamlError {
  std::string message;
  friend bool operator==(const YamlError&, const YamlError&) = default;
};

class BridgeError {
 public:
  enum class Kind : std::uint8_t {
    CompilerNotFound,
    Bridged,
    NonUtf8InConfig,
    Io,
    Yaml,
    BadProtobuf,
    IncompatibleCompiler,
    BadResponse,
  };

  static BridgeError compiler_not_found() { return BridgeError(Kind::CompilerNotFound, {}); }
  // The compiler's code, and its reason when it gave one (shown after the
  // code's text: "Invalid model: input ...").
  static BridgeError bridged(CompileErrorCode c, std::string reason = {}) {
    return BridgeError(Kind::Bridged, Refused{c, std::move(reason)});
  }
  static BridgeError non_utf8_in_config() { return BridgeError(Kind::NonUtf8InConfig, {}); }
  // A not-found error reads as a missing compiler; every other is `Io`.
  static BridgeError io(IoError e);
  static BridgeError yaml(YamlError e) { return BridgeError(Kind::Yaml, std::move(e)); }
  static BridgeError bad_protobuf(npu_utils::protobuf::WireError e) {
    return BridgeError(Kind::BadProtobuf, std::move(e));
  }
  // `detail`, when given, follows the text: what of the compiler's answer
  // showed the incompatibility.
  static BridgeError incompatible_compiler(std::string required, std::string found,
                                           std::string detail = {}) {
    return BridgeError(Kind::IncompatibleCompiler,
                       Incompatible{std::move(required), std::move(found), std::move(detail)});
  }
  static BridgeError bad_response() { return BridgeError(Kind::BadResponse, {}); }

  Kind kind() const { return kind_; }
  const CompileErrorCode* code() const {
    const auto* refused = std::get_if<Refused>(&value_);
    return refused != nullptr ? &refused->code : nullptr;
  }
  // The compiler's reason for `Bridged` (empty when it gave none).
  std::string_view reason() const {
    const auto* refused = std::get_if<Refused>(&value_);
    return refused != nullptr ? std::string_view(refused->reason) : std::string_view();
  }
  const IoError* io_error() const { return std::get_if<IoError>(&value_); }
  const YamlError* yaml_error() const { return std::get_if<YamlError>(&value_); }
  const npu_utils::protobuf::WireError* protobuf_error() const {
    return std::get_if<npu_utils::protobuf::WireError>(&value_);
  }
  struct Incompatible {
    std::string required;
    std::string found;
    std::string detail;
    friend bool operator==(const Incompatible&, const Incompatible&) = default;
  };
  const Incompatible* incompatible() const { return std::get_if<Incompatible>(&value_); }

  // How the compiler's child ended when it gave no complete answer ("the
  // compiler ended by signal 11 (SIGSEGV)", "the compiler exited with
  // status 3", with its last lines on standard error), or empty. Not part
  // of the display text, which stays the error's own: the compile log and
  // the failure report show it.
  const std::string& compiler_end() const { return compiler_end_; }
  BridgeError with_compiler_end(std::string end) && {
    compiler_end_ = std::move(end);
    return std::move(*this);
  }

  // The display text ("oskavel-compiler not found", "Out of SRAM", ...).
  std::string to_string() const;
  // `CompilerNotFound`, `Bridged(OutOfSram)`, `IncompatibleCompiler { required: "..", found: ".."
  // }`.
  std::string debug_string() const;

  friend bool operator==(const BridgeError&, const BridgeError&) = default;

 private:
  struct Refused {
    CompileErrorCode code;
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  using Value = std::variant<std::monostate, Refused, IoError, YamlError,
                             npu_utils::protobuf::WireError, Incompatible>;
  BridgeError(Kind kind, Value value) : kind_(kind), value_(std::move(value)) {}

  Kind kind_;
  Value value_;
  std::string compiler_end_;
};

template <typename T>
using BridgeResult = std::expected<T, BridgeError>;

}  // namespace oskavel_compiler
