// A layer that keeps events for tests to inspect, and a scope that attaches
// it to the calling thread: while a `ScopedCapture` lives, every event and
// span made on that thread goes to it (at every level) instead of the
// process's subscriber.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/layer.h"

namespace oskavel_telemetry {

struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  // The other fields in order, each as its plain text.
  std::vector<std::pair<std::string, std::string>> fields;
  // Names of the spans the event sits in, outermost first.
  std::vector<std::string> spans;
  std::string thread_name;

  std::string field(std::string_view name) const;
};

struct CapturedSpan {
  std::string name;
  std::string target;
  Level level;
  std::vector<std::pair<std::string, std::string>> fields;
  std::uint64_t id;
  std::uint64_t parent_id;
};

class CaptureLayer final : public Layer {
 public:
  void on_event(const Event& event) override;
  void on_close(SpanNode& span) override;
  const void* downcast(TypeKey key) const override {
    return key == type_key<CaptureLayer>() ? this : nullptr;
  }

  std::vector<CapturedEvent> events() const;
  // Spans in the order they closed.
  std::vector<CapturedSpan> closed_spans() const;

 private:
  mutable npu_utils::Mutex mutex_;
  std::vector<CapturedEvent> events_ GUARDED_BY(mutex_);
  std::vector<CapturedSpan> spans_ GUARDED_BY(mutex_);
};

class [[nodiscard]] ScopedCapture {
 public:
  // Captures what the calling thread emits.
  ScopedCapture();
  // Captures what every thread without a scoped subscriber of its own emits.
  static std::unique_ptr<ScopedCapture> all_threads();
  std::vector<CapturedEvent> events() const { return layer_->events(); }
  std::vector<CapturedSpan> closed_spans() const { return layer_->closed_spans(); }
  const std::shared_ptr<CaptureLayer>& layer() const { return layer_; }

 private:
  struct AllThreads {};
  explicit ScopedCapture(AllThreads);
  std::shared_ptr<CaptureLayer> layer_;
  std::optional<ScopedDispatch> dispatch_;
  std::optional<ProcessScopedDispatch> process_dispatch_;
};

}  // namespace oskavel_telemetry
