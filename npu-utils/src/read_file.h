// The whole of a small file read as bytes, with the operating system's error
// number when it cannot be: the configuration files a user names, which may
// be missing, unreadable or a directory (a stream would throw on the last).
#pragma once

#include <expected>
#include <string>

namespace npu_utils {

// The bytes of the file at `path`, or the errno of the open or read that
// failed. A path holding a NUL byte names no file (ENOENT): the system call
// would read the file its prefix names.
std::expected<std::string, int> read_file(const std::string& path);

}  // namespace npu_utils
