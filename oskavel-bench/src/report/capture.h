// Capturing a command's output for the result record: /bin/sh for the two
// fixed command lines, a program found on the search path for the rest.
// Each child reads /dev/null, writes its errors to /dev/null, leads its own
// process group and has a time limit; its output is capped, UTF-8 and trimmed.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"

namespace oskavel_bench {

inline constexpr std::size_t kCaptureLimit = 64 * 1024;

// `/bin/sh -c command`. Only constant command lines are passed here.
npu_utils::Result<std::string> capture_shell(std::string_view command,
                                             std::chrono::milliseconds timeout,
                                             std::stop_token stop = {});

// `name` (found on PATH, run directly) with `args`. A program that cannot be
// found or started, or output that is not UTF-8, is the error; a child past
// its time limit is killed, its field empty, with a WARN. Once `stop` is
// requested the child is killed and the capture fails.
npu_utils::Result<std::string> capture_program(std::string_view name,
                                               const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout,
                                               std::stop_token stop = {});

}  // namespace oskavel_bench
