// The log output: one line per event, for example
//   2026-12-17T10:00:00.123456Z  INFO outer{k=v}:inner: target: message k="text"
// (UTC time with microseconds, the level right-aligned in five columns, the
// spans the event sits in from the outermost, the target, the message and the
// other fields; no colour, thread, file or line).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "oskavel-telemetry/src/layer.h"

namespace oskavel_telemetry {

class LogLayer final : public Layer {
 public:
  using Writer = std::function<void(std::string_view line)>;
  using Clock = std::function<SystemTime()>;

  // Writes each line with one write to standard output, stamped with the system clock.
  LogLayer();
  LogLayer(Writer writer, Clock clock);

  void on_event(const Event& event) override;
  const void* downcast(TypeKey key) const override {
    return key == type_key<LogLayer>() ? this : nullptr;
  }

  // Sets the collector slot the layer sits in, so that the span context shows
  // only spans that its filter accepted.
  void set_slot(std::size_t slot) { slot_ = slot; }

  // The line of an event at `now` (with its final line break).
  std::string format(const Event& event, SystemTime now) const;

 private:
  Writer writer_;
  Clock clock_;
  std::size_t slot_ = 0;
};

// "2026-12-17T10:00:00.123456Z"
std::string utc_timestamp(SystemTime time);

// Writes all of `text` to a file descriptor with as few writes as it takes.
void write_all(int fd, std::string_view text);

}  // namespace oskavel_telemetry
