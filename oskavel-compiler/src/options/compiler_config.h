// The user's compiler options: one YAML document kept as read (the chip
// configuration's YAML document), its two readers, their error, and the
// YAML text it is sent to the compiler as.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "npu-config/src/yaml_document.h"
#include "npu-utils/src/error.h"
#include "oskavel-compiler/src/bridge/bridge_error.h"

namespace oskavel_compiler {

class CompilerConfigError {
 public:
  enum class Kind : std::uint8_t { Io, Yaml };
  static CompilerConfigError io(IoError e) { return CompilerConfigError(std::move(e)); }
  static CompilerConfigError yaml(std::string message) {
    return CompilerConfigError(YamlError{std::move(message)});
  }

  Kind kind() const { return std::holds_alternative<IoError>(v_) ? Kind::Io : Kind::Yaml; }
  // `Io`: the I/O error's text; `Yaml`: "Failed to parse a compiler option, {}".
  std::string to_string() const;
  // `Io(Os { .. })` or `Yaml("...")`.
  std::string debug_string() const;

 private:
  explicit CompilerConfigError(std::variant<IoError, YamlError> v) : v_(std::move(v)) {}
  std::variant<IoError, YamlError> v_;
};

class CompilerConfig {
 public:
  // Exactly one YAML document.
  [[nodiscard]] static std::expected<CompilerConfig, CompilerConfigError> from_yaml(
      std::string_view text);
  // The whole file as UTF-8 text, then as `from_yaml`.
  [[nodiscard]] static std::expected<CompilerConfig, CompilerConfigError> from_file(
      const std::filesystem::path& path);

  const npu_config::yaml::Document& document() const { return doc_; }

  // The document as YAML text: mappings in the order of their keys in the
  // document, a node reached twice written once with an anchor and then as
  // an alias, scalars in their styles and tags.
  [[nodiscard]] std::expected<std::string, YamlError> to_yaml() const;

 private:
  explicit CompilerConfig(npu_config::yaml::Document doc) : doc_(std::move(doc)) {}
  npu_config::yaml::Document doc_;
};

}  // namespace oskavel_compiler
