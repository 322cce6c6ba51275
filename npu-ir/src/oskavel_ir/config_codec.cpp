// Reads and writes a Config through its own 212-byte form; the configuration
// component owns the field order, this file only frames it for the reader.
#include "npu-ir/src/oskavel_ir/config_codec.h"

#include "npu-config/src/config_binary.h"

namespace npu_ir::codec {

DecodeResult<npu_config::Config> Codec<npu_config::Config>::read(Reader& r) {
  const auto bytes = TRY(r.take(npu_config::kConfigBinarySize));
  auto config = npu_config::decode_config(bytes);
  // Every 212-byte string is a record; a failure here can only be a short input.
  if (!config) return std::unexpected(DecodeError::unexpected_eof());
  return std::move(*config);
}

void Codec<npu_config::Config>::write(Writer& w, const npu_config::Config& v) {
  w.put_bytes(npu_config::encode_config(v));
}

void Codec<npu_config::Config>::debug(npu_utils::Formatter& f, const npu_config::Config& v) {
  npu_config::debug_fmt(f, v);
}

bool Codec<npu_config::Config>::equal(const npu_config::Config& a, const npu_config::Config& b) {
  return a == b;
}

}  // namespace npu_ir::codec
