// The identity of the running thread as traces show it: a thread number that
// is never reused in the process, and a name (kept whole for spans, cut to 15
// bytes for the operating system).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace oskavel_telemetry {

// 1 for the first thread that asks, then counting up; never reused.
std::uint64_t current_thread_number();

// The name given with `set_current_thread_name`; "main" for the process's
// first thread; empty for other unnamed threads.
const std::shared_ptr<const std::string>& current_thread_name();

// Names the calling thread: the full name for traces, and its first 15 bytes
// (cut at a character boundary) for the operating system.
void set_current_thread_name(std::string_view name);

// The longest prefix of at most 15 bytes that ends on a UTF-8 boundary.
std::string os_thread_name(std::string_view name);

}  // namespace oskavel_telemetry
