// Header parsing, kind tags and the checksum of the compiled-program container.
#include "npu-ir/src/codec/program_container.h"

#include <algorithm>

#include <libdeflate.h>

#include "npu-utils/src/invariant.h"

namespace npu_ir::codec {

std::string_view level_name(ProgramLevel level) {
  switch (level) {
    case ProgramLevel::Dfg:
      return "dfg";
    case ProgramLevel::Ldfg:
      return "ldfg";
    case ProgramLevel::Cdfg:
      return "cdfg";
    case ProgramLevel::Gir:
      return "gir";
    case ProgramLevel::Lir:
      return "lir";
    case ProgramLevel::Enf:
      return "enf";
  }
  // Every enumerator returns above, so only a value outside the enumeration, such as one cast from
  // a raw integer, gets here.
  npu_utils::invariant_failed("unknown program level");
}

KindTag ir_kind_tag(std::string_view name) {
  KindTag tag{};
  // Longer names are cut and shorter ones keep their zero padding: "ldfg" becomes the bytes of
  // "ldf", and "cdfg" those of "cdf".
  for (std::size_t i = 0; i < tag.size() && i < name.size(); ++i) {
    tag[i] = static_cast<std::uint8_t>(name[i]);
  }
  return tag;
}

KindTag kind_tag(ProgramLevel level) {
  return ir_kind_tag(level_name(level));
}

// Tags hold three bytes, so levels must differ within the first three letters of their names; if
// two shared a tag, the one earlier in kProgramLevels would always win.
std::optional<ProgramLevel> level_of_kind(const KindTag& kind) {
  for (ProgramLevel level : kProgramLevels) {
    if (kind_tag(level) == kind) return level;
  }
  return std::nullopt;
}

npu_utils::Result<IrVersion> IrVersion::from_bytes(std::vector<std::uint8_t> bytes) {
  IrVersion v;
  if (bytes.size() != v.bytes_.size()) {
    return npu_utils::fail("the length of version should be {}), but {}.", v.bytes_.size(),
                           bytes.size());
  }
  std::copy(bytes.begin(), bytes.end(), v.bytes_.begin());
  return v;
}

std::uint32_t BinaryHeader::stored_crc() const {
  std::uint32_t v = 0;
  // Widening before the shift keeps the top byte out of a signed int's sign bit. Bytes 78 56 34 12
  // (hex) give 0x12345678.
  for (std::size_t i = 0; i < crc.size(); ++i) v |= std::uint32_t{crc[i]} << (8 * i);
  return v;
}

npu_utils::Result<BinaryHeader> parse_binary_header(std::span<const std::uint8_t> bytes) {
  // This check makes the fixed offsets below valid. Exactly ten bytes pass and give an empty
  // payload.
  if (bytes.size() < kProgramHeaderSize) return npu_utils::fail(std::string(kNoBinaryHeader));
  BinaryHeader h;
  std::copy(bytes.begin(), bytes.begin() + 3, h.kind.begin());
  std::copy(bytes.begin() + 3, bytes.begin() + 7, h.crc.begin());
  h.version = TRY(IrVersion::from_bytes({bytes.begin() + 7, bytes.begin() + 10}));
  // The span points into the caller's buffer, which must outlive the header.
  h.payload = bytes.subspan(kProgramHeaderSize);
  return h;
}

std::uint32_t payload_checksum(std::span<const std::uint8_t> payload) {
  // zlib's CRC-32 through libdeflate, which folds with carry-less
  // multiplication where the CPU has it: several times zlib's table walk,
  // which took a sixth of a program's decode.
  return libdeflate_crc32(0, payload.data(), payload.size());
}

// The checksum covers the payload alone, so a changed kind or version byte does not alter it.
std::array<std::uint8_t, kProgramHeaderSize> program_header(ProgramLevel level,
                                                            std::span<const std::uint8_t> payload,
                                                            IrVersion version) {
  std::array<std::uint8_t, kProgramHeaderSize> out{};
  const KindTag kind = kind_tag(level);
  auto at = std::copy(kind.begin(), kind.end(), out.begin());
  const std::uint32_t crc = payload_checksum(payload);
  // Least significant byte first, the order stored_crc reads back. The iterator moves from offset
  // 3 to 7, where the version bytes start.
  for (std::size_t i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(crc >> (8 * i));
  std::copy(version.bytes().begin(), version.bytes().end(), at);
  return out;
}

std::vector<std::uint8_t> encode_program(ProgramLevel level, std::span<const std::uint8_t> payload,
                                         IrVersion version) {
  std::vector<std::uint8_t> out;
  out.reserve(kProgramHeaderSize + payload.size());
  const auto header = program_header(level, payload, version);
  // The header goes first because parse_binary_header takes everything after the tenth byte as
  // payload.
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace npu_ir::codec
