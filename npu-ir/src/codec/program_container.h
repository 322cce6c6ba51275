// The compiled-program container: a 10-byte header (three kind bytes naming
// the IR level, the CRC-32 of the payload, three version bytes) followed by
// the payload in the binary layout; the dispatch on the kind, the checksum
// check after decoding, and the fallback to foreign model formats.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-ir/src/codec/decode_error.h"
#include "npu-ir/src/codec/reader.h"
#include "npu-ir/src/tflite/tflite_model.h"
#include "npu-utils/src/error.h"

namespace npu_ir::codec {

inline constexpr std::string_view kNoBinaryHeader = "Bytecode should have a binary header";
inline constexpr std::string_view kChecksumFailed = "Error: cyclic redundancy check failed";
inline constexpr std::string_view kUnsupportedBinary = "Error: unsupported type of binary";

inline constexpr std::size_t kProgramHeaderSize = 10;

// The IR levels a container can hold, in the order their tags are compared.
enum class ProgramLevel : std::uint8_t { Dfg, Ldfg, Cdfg, Gir, Lir, Enf };
inline constexpr std::array kProgramLevels = {ProgramLevel::Dfg,  ProgramLevel::Ldfg,
                                              ProgramLevel::Cdfg, ProgramLevel::Gir,
                                              ProgramLevel::Lir,  ProgramLevel::Enf};

using KindTag = std::array<std::uint8_t, 3>;

// "dfg", "ldfg", "cdfg", "gir", "lir", "enf".
std::string_view level_name(ProgramLevel level);
// The first three bytes of a level name, padded with zero bytes.
KindTag ir_kind_tag(std::string_view level_name);
KindTag kind_tag(ProgramLevel level);
// The level whose tag the kind bytes are, if any (exact bytes, case included).
std::optional<ProgramLevel> level_of_kind(const KindTag& kind);

// The three version bytes of a header, kept as they stand.
class IrVersion {
 public:
  IrVersion() = default;
  // Exactly three bytes; otherwise "the length of version should be 3), but N.".
  [[nodiscard]] static npu_utils::Result<IrVersion> from_bytes(std::vector<std::uint8_t> bytes);
  const std::array<std::uint8_t, 3>& bytes() const { return bytes_; }
  friend bool operator==(const IrVersion&, const IrVersion&) = default;

 private:
  std::array<std::uint8_t, 3> bytes_{};
};

struct BinaryHeader {
  KindTag kind{};
  // The stored CRC-32 bytes, least significant first.
  std::array<std::uint8_t, 4> crc{};
  IrVersion version;
  // Bytes 10 to the end of the input; borrowed, not owned.
  std::span<const std::uint8_t> payload;

  std::uint32_t stored_crc() const;
};

// Splits the header off; inputs shorter than 10 bytes have none.
[[nodiscard]] npu_utils::Result<BinaryHeader> parse_binary_header(
    std::span<const std::uint8_t> bytes);

// The CRC-32 (of zlib, gzip and PNG) of a payload.
std::uint32_t payload_checksum(std::span<const std::uint8_t> payload);

// The container's header for a payload: written before it, the container.
std::array<std::uint8_t, kProgramHeaderSize> program_header(ProgramLevel level,
                                                            std::span<const std::uint8_t> payload,
                                                            IrVersion version = {});

// A container around an encoded payload, as the compiler writes it.
std::vector<std::uint8_t> encode_program(ProgramLevel level, std::span<const std::uint8_t> payload,
                                         IrVersion version = {});

// Where an input that names no level goes: the whole input, header bytes
// included, is offered to the TFLite model reader and then to the ONNX model
// reader. A program type takes TFLite models through a static
// `tflite(tflite::TfliteModel)` factory and ONNX models through a static
// `onnx_from_bytes(bytes)`, which gives nothing for bytes that are no ONNX
// model and otherwise the import's outcome. The TFLite reader's error is
// dropped; bytes that neither reader takes are "Error: unsupported type of binary".
template <typename Program>
[[nodiscard]] npu_utils::Result<Program> read_foreign_model(
    [[maybe_unused]] std::span<const std::uint8_t> bytes) {
  if constexpr (requires(tflite::TfliteModel m) {
                  { Program::tflite(std::move(m)) } -> std::same_as<Program>;
                }) {
    if (auto model = tflite::TfliteModel::load(bytes)) return Program::tflite(std::move(*model));
  }
  if constexpr (requires {
                  {
                    Program::onnx_from_bytes(bytes)
                  } -> std::same_as<std::optional<npu_utils::Result<Program>>>;
                }) {
    if (auto imported = Program::onnx_from_bytes(bytes)) return std::move(*imported);
  }
  return npu_utils::fail(std::string(kUnsupportedBinary));
}

// A decoded program with the header it came with.
template <typename Program>
struct DecodedBinary {
  BinaryHeader header;
  Program program;
};

// Decodes a whole compiled program. `read_level(level, reader)` decodes the
// payload of a tagged level into a `Program` (DecodeResult<Program>);
// `read_foreign(bytes)` handles inputs whose kind bytes name no level
// (npu_utils::Result<Program>). The checksum is compared only after the
// payload decodes, so a damaged payload reports its decoding error.
template <typename Program, typename ReadLevel, typename ReadForeign>
[[nodiscard]] npu_utils::Result<DecodedBinary<Program>> decode_binary(
    std::span<const std::uint8_t> bytes, ReadLevel&& read_level, ReadForeign&& read_foreign) {
  const BinaryHeader header = TRY(parse_binary_header(bytes));
  const std::optional<ProgramLevel> level = level_of_kind(header.kind);
  if (!level) return DecodedBinary<Program>{header, TRY(read_foreign(bytes))};
  Reader reader(header.payload);
  DecodeResult<Program> program = read_level(*level, reader);
  if (!program) return std::unexpected(program.error().to_error());
  if (payload_checksum(header.payload) != header.stored_crc()) {
    return npu_utils::fail(std::string(kChecksumFailed));
  }
  return DecodedBinary<Program>{header, std::move(*program)};
}

// The same, keeping only the program.
template <typename Program, typename ReadLevel, typename ReadForeign>
[[nodiscard]] npu_utils::Result<Program> decode_program(std::span<const std::uint8_t> bytes,
                                                        ReadLevel&& read_level,
                                                        ReadForeign&& read_foreign) {
  auto decoded = TRY(decode_binary<Program>(bytes, std::forward<ReadLevel>(read_level),
                                            std::forward<ReadForeign>(read_foreign)));
  return std::move(decoded.program);
}

template <typename Program, typename ReadLevel>
[[nodiscard]] npu_utils::Result<Program> decode_program(std::span<const std::uint8_t> bytes,
                                                        ReadLevel&& read_level) {
  return decode_program<Program>(bytes, std::forward<ReadLevel>(read_level),
                                 read_foreign_model<Program>);
}

}  // namespace npu_ir::codec
