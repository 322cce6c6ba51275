// The span-export layer and its exporter thread.
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/macros.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_telemetry {

SpanRecord make_span_record(const SpanNode& span) {
  SpanRecord record;
  record.name = std::string(span.metadata->name);
  record.attributes.reserve(2 + span.field_count());
  if (span.thread_name && !span.thread_name->empty())
    record.attributes.emplace_back("thread.name", to_field_value(*span.thread_name));
  record.attributes.emplace_back("thread.id", to_field_value(span.thread_number));
  span.visit_fields([&](const Field& field) {
    record.attributes.emplace_back(std::string(field.name), field.value);
  });
  record.start = span.start;
  record.end = span.explicit_end().value_or(std::chrono::system_clock::now());
  record.trace_id = span.trace_id;
  record.span_id = span.id;
  record.parent_span_id = span.parent_id();
  return record;
}

SwitchableExporterLayer::SwitchableExporterLayer(std::unique_ptr<SpanExporter> exporter,
                                                 ExportSettings settings)
    : exporter_(std::move(exporter)), settings_(settings) {
  thread_ = std::thread([this] { run(); });
}

SwitchableExporterLayer::~SwitchableExporterLayer() {
  shut_down();
}

void SwitchableExporterLayer::on_close(SpanNode& span) {
  if (!recording_.load(std::memory_order_relaxed)) return;
  SpanRecord record = make_span_record(span);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || failed_.load(std::memory_order_relaxed)) return;
    if (queue_.size() >= settings_.queue_capacity) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(record));
    // The first span starts the exporter's interval, a full batch ends it.
    wake = queue_.size() == 1 || queue_.size() == settings_.max_batch;
  }
  if (wake) ready_.notify_one();
}

std::uint64_t SwitchableExporterLayer::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

template <typename F>
void SwitchableExporterLayer::stop_on_error(F&& call) {
  std::optional<std::string> error;
  try {
    if (auto done = call(); !done) error = done.error().chain_string();
  } catch (const std::exception& e) {
    // An internal stop ends this exporter only, never the process.
    error = e.what();
  }
  if (!error) return;
  failed_.store(true);
  OSK_ERROR("oskavel_telemetry::exporter", "span export stopped: {}", *error);
}

void SwitchableExporterLayer::run() {
  set_current_thread_name("oskavel-telemetry-exporter");
  std::vector<SpanRecord> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      ready_.wait_for(lock, settings_.flush_interval,
                      [&] { return closed_ || queue_.size() >= settings_.max_batch; });
      if (queue_.empty()) break;  // closed and drained
      batch.swap(queue_);
    }
    const std::span<const SpanRecord> taken(batch);
    for (std::size_t at = 0; at < taken.size() && !failed_.load(); at += settings_.max_batch) {
      const auto part = taken.subspan(at, std::min(settings_.max_batch, taken.size() - at));
      stop_on_error([&] { return exporter_->export_batch(part); });
    }
    batch.clear();
  }
  if (!failed_.load()) stop_on_error([&] { return exporter_->shutdown(); });
}

void SwitchableExporterLayer::shut_down() {
  std::call_once(shutdown_once_, [&] {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    // Threads that walked the layer list may still hold this layer until
    // their next span: its file closes now, not then.
    exporter_.reset();
    if (const std::uint64_t lost = dropped(); lost > 0) {
      OSK_WARN("oskavel_telemetry::exporter",
               "{} spans were dropped because the export queue was full", lost);
    }
  });
}

std::shared_ptr<SwitchableExporterLayer> telemetry_layer(std::unique_ptr<SpanExporter> exporter,
                                                         ExportSettings settings) {
  return std::make_shared<SwitchableExporterLayer>(std::move(exporter), settings);
}

bool profiler_enabled() {
  Subscriber* subscriber = current_subscriber();
  return subscriber != nullptr &&
         subscriber->downcast(type_key<SwitchableExporterLayer>()) != nullptr;
}

}  // namespace oskavel_telemetry
