// The test capture layer.
#include "oskavel-telemetry/src/capture.h"

#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_telemetry {

// The first match wins, and an absent field gives the same empty string as a field whose text is
// empty. An event's message is stored apart, so asking for "message" here finds nothing.
std::string CapturedEvent::field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

void CaptureLayer::on_event(const Event& event) {
  CapturedEvent captured{event.metadata->level, std::string(event.metadata->target), {}, {}, {},
                         *current_thread_name()};
  // Values pair with the metadata's field names by index, so an event must not carry more values
  // than names.
  for (std::size_t i = 0; i < event.values.size(); ++i) {
    const std::string_view name = event.metadata->fields[i];
    if (name == "message") {
      captured.message = event.values[i].text();
    } else {
      captured.fields.emplace_back(std::string(name), event.values[i].text());
    }
  }
  // The walk goes from the innermost span outwards, so each name is put at the front: parents c,
  // b, a end up as {a, b, c}.
  for (const SpanNode* span = event.parent; span != nullptr; span = span->parent)
    captured.spans.insert(captured.spans.begin(), std::string(span->metadata->name));
  // The record is complete by now, so the lock covers only the append.
  npu_utils::MutexLock lock(mutex_);
  events_.push_back(std::move(captured));
}

// Fields are read at close, and a span still open is absent from `closed_spans()`.
void CaptureLayer::on_close(SpanNode& span) {
  CapturedSpan captured{std::string(span.metadata->name),
                        std::string(span.metadata->target),
                        span.metadata->level,
                        {},
                        span.id,
                        span.parent_id()};
  for (const Field& field : span.fields())
    captured.fields.emplace_back(std::string(field.name), field.value.text());
  npu_utils::MutexLock lock(mutex_);
  spans_.push_back(std::move(captured));
}

// Returns a copy made under the lock, so callers can iterate while other threads append.
std::vector<CapturedEvent> CaptureLayer::events() const {
  npu_utils::MutexLock lock(mutex_);
  return events_;
}

std::vector<CapturedSpan> CaptureLayer::closed_spans() const {
  npu_utils::MutexLock lock(mutex_);
  return spans_;
}

namespace {
std::shared_ptr<Subscriber> capture_collector(std::shared_ptr<CaptureLayer> layer) {
  return Collector::create({Collector::Slot{std::move(layer), nullptr}}).value();
}
}  // namespace

// Only `dispatch_` is filled here. It is declared after `layer_`, so it is destroyed first.
ScopedCapture::ScopedCapture() : layer_(std::make_shared<CaptureLayer>()) {
  dispatch_.emplace(capture_collector(layer_));
}

ScopedCapture::ScopedCapture(AllThreads) : layer_(std::make_shared<CaptureLayer>()) {
  process_dispatch_.emplace(capture_collector(layer_));
}

// `std::make_unique` cannot reach the private constructor, hence the plain `new`.
std::unique_ptr<ScopedCapture> ScopedCapture::all_threads() {
  return std::unique_ptr<ScopedCapture>(new ScopedCapture(AllThreads{}));
}

}  // namespace oskavel_telemetry
