// What a registration shows besides its result: the compile log file every
// attempt opens for the compiler, and the "Compilation Failure Report"
// printed when the compiler fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "npu-utils/src/error.h"

namespace oskavel_rt_python {

// "compiler-%Y%m%d%H%M%S-XXXXXX.log" in local time, six letters or digits.
std::string compiler_log_file_name();

// For tests: the next file names, in this order, before random ones again
// (a name clash made on purpose).
void plan_compiler_log_names(std::vector<std::string> names);

// A new, empty log file, or nothing (after an ERROR event saying why).
// Directories are made 0700 and files 0600; no link is followed below the
// state directory, and a folder that another user owns or may write is
// refused. A name taken already is retried with a new one, a bounded
// number of times.
std::optional<std::filesystem::path> create_compiler_log_file();

// Prints the report to standard error (runtime, compiler and hardware-
// library versions, the log's path when known, the bug-reporting guide).
// The error "oskavel-compiler is not installed: ..." when the compiler's
// version cannot be had.
npu_utils::Result<void> compilation_failure_report(
    const std::optional<std::filesystem::path>& log_path);

}  // namespace oskavel_rt_python
