// The device layer's one logging function. Records go to standard error
// until the tracing core takes them over; tests capture them instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace device_api {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

struct LogRecord {
  LogLevel level;
  std::string target;
  std::string message;
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Writes one record: to the innermost live `LogCapture`, else to standard
// error ("LEVEL target: message") for levels up to Info.
void log(LogLevel level, std::string_view target, std::string message);

// While alive, collects every record of the process instead of printing it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;

 private:
  friend void log(LogLevel, std::string_view, std::string);
  LogCapture* previous_;
  std::vector<LogRecord> records_;
};

}  // namespace device_api
