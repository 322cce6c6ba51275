// Logging of the device layer: standard error, or a test capture.
#include "device-api/src/log.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace device_api {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

LogCapture*& current_capture() {
  static LogCapture* capture = nullptr;
  return capture;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

}  // namespace

void log(LogLevel level, std::string_view target, std::string message) {
  std::lock_guard lock(log_mutex());
  if (LogCapture* capture = current_capture()) {
    capture->records_.push_back(LogRecord{level, std::string(target), std::move(message)});
    return;
  }
  if (level > LogLevel::Info) return;
  const std::string line = fmt::format("{} {}: {}\n", level_name(level), target, message);
  std::fputs(line.c_str(), stderr);
}

LogCapture::LogCapture() {
  std::lock_guard lock(log_mutex());
  previous_ = current_capture();
  current_capture() = this;
}

LogCapture::~LogCapture() {
  std::lock_guard lock(log_mutex());
  current_capture() = previous_;
}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(log_mutex());
  return records_;
}

}  // namespace device_api
