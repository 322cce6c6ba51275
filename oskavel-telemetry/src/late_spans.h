// Sources whose spans reach the trace late: a device's profile is read from
// its queue at an interval, so the spans of a task that has ended may still be
// on their way. Whoever switches a recording on or off asks the sources to
// deliver what they hold first, so a recording holds the device spans of the
// work done while it was on, and no earlier ones.
#pragma once

#include <chrono>
#include <functional>

namespace oskavel_telemetry {

// A registered source for as long as it lives. `deliver` emits the spans of
// everything the source has seen end, waiting at most `bound`; it runs on the
// caller of `deliver_late_spans` and must not itself call it.
class LateSpanSource {
 public:
  using Deliver = std::function<void(std::chrono::nanoseconds bound)>;
  explicit LateSpanSource(Deliver deliver);
  // Waits for a delivery of this source in progress.
  ~LateSpanSource();
  LateSpanSource(const LateSpanSource&) = delete;
  LateSpanSource& operator=(const LateSpanSource&) = delete;

 private:
  Deliver deliver_;
  friend void deliver_late_spans(std::chrono::nanoseconds);
};

// Each source's `deliver`, one after the other, each bounded by `bound`.
void deliver_late_spans(std::chrono::nanoseconds bound = std::chrono::seconds(1));

}  // namespace oskavel_telemetry
