// Reading a model file: only a regular file, and only up to a size cap, so
// that a FIFO, a device or a directory given as a model fails at once
// instead of blocking or reading without end.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "npu-utils/src/mapped_bytes.h"

namespace oskavel_compiler {

// The largest model file read: the compiler takes a model as one protobuf
// field, which cannot exceed 2 GiB.
inline constexpr std::uint64_t kModelFileLimit = std::uint64_t{1} << 31;

struct ModelFileError {
  // The system's error number (EINVAL for a file of another kind, EFBIG for
  // one above the cap).
  int code = 0;
  // "not a regular file but a FIFO", "the file has 3000000000 bytes, more
  // than the 2147483648 bytes a model file may have", or the system's text.
  std::string message;
};

// A model file's bytes: storage the read writes straight into, with no fill
// before it (a pass over the whole model otherwise).
using ModelFileBytes = npu_utils::MappedBytes;

[[nodiscard]] std::expected<ModelFileBytes, ModelFileError> read_model_file(
    const std::filesystem::path& path, std::uint64_t limit = kModelFileLimit);

}  // namespace oskavel_compiler
