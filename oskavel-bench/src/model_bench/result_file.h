// Writing a run's result file: created first (its failure is the caller's
// I/O error), then the environment is captured and the record written as
// one compact JSON object. A failure after the creation removes the file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "oskavel-bench/src/report/report.h"

namespace oskavel_bench {

struct ResultFileError {
  enum class Kind : std::uint8_t { Create, Write };
  Kind kind;
  // Create: the operating system's text, "{description} (os error {n})".
  std::string text;
};

// Blocking: run it off the asynchronous runtime's workers.
std::expected<void, ResultFileError> write_result_file(const BenchReport& report,
                                                       const std::filesystem::path& model_path,
                                                       const std::filesystem::path& result_path,
                                                       CaptureLimits limits = {});

}  // namespace oskavel_bench
