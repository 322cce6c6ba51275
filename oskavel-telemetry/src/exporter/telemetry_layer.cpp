// The span-export layer and its exporter thread.
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/macros.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_telemetry {

namespace {

// Sets attribute `i` of `record`, reusing the text buffers a record that
// was exported before left there.
void set_attribute(SpanRecord& record, std::size_t i, std::string_view name,
                   const FieldValue& value) {
  if (i == record.attributes.size()) {
    record.attributes.emplace_back(std::string(name), value);
    return;
  }
  record.attributes[i].first.assign(name);
  record.attributes[i].second = value;
}

// A thread's record for closing spans, and the value of the last thread
// name it wrote (the pointer held, so its address is not reused meanwhile).
// Spans may still close on a thread whose thread-local objects are gone
// (while it exits): the flag, trivially destroyed, tells.
thread_local bool scratch_gone = false;
struct Scratch {
  SpanRecord record;
  std::shared_ptr<const std::string> name;
  FieldValue name_value;
  ~Scratch() { scratch_gone = true; }
};

Scratch* thread_scratch() {
  if (scratch_gone) return nullptr;
  thread_local Scratch scratch;
  return &scratch;
}

void fill_record(const SpanNode& span, SpanRecord& record, Scratch* scratch) {
  record.name.assign(span.metadata->name);
  std::size_t n = 0;
  if (span.thread_name && !span.thread_name->empty()) {
    if (scratch == nullptr) {
      set_attribute(record, n++, "thread.name", to_field_value(*span.thread_name));
    } else {
      if (scratch->name != span.thread_name) {
        scratch->name = span.thread_name;
        scratch->name_value = to_field_value(*span.thread_name);
      }
      set_attribute(record, n++, "thread.name", scratch->name_value);
    }
  }
  set_attribute(record, n++, "thread.id", to_field_value(span.thread_number));
  span.visit_fields(
      [&](const Field& field) { set_attribute(record, n++, field.name, field.value); });
  record.attributes.resize(n);
  record.start = span.start;
  record.end = span.explicit_end().value_or(std::chrono::system_clock::now());
  record.trace_id = span.trace_id;
  record.span_id = span.id;
  record.parent_span_id = span.parent_id();
}

// Exported records stay as spares whose buffers are reused: what a deferred
// text kept alive (a model's graph) is let go now, not when the record is
// next filled.
void release_subjects(std::span<SpanRecord> records) {
  for (SpanRecord& record : records)
    for (auto& attribute : record.attributes)
      if (attribute.second.get_if<DeferredText>() != nullptr) attribute.second = FieldValue();
}

}  // namespace

void fill_span_record(const SpanNode& span, SpanRecord& record) {
  fill_record(span, record, nullptr);
}

SpanRecord make_span_record(const SpanNode& span) {
  SpanRecord record;
  fill_span_record(span, record);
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
  // Built outside the lock into this thread's record, which then trades
  // places with a spare record of the queue: the buffers of records
  // exported before circulate, so a span allocates nothing once they have
  // grown.
  Scratch* scratch = thread_scratch();
  SpanRecord local;
  SpanRecord& record = scratch != nullptr ? scratch->record : local;
  fill_record(span, record, scratch);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || failed_.load(std::memory_order_relaxed)) return;
    if (queued_ >= settings_.queue_capacity) {
      ++dropped_;
      return;
    }
    if (queued_ == queue_.size()) queue_.emplace_back();
    std::swap(queue_[queued_], record);
    ++queued_;
    // The first span starts the exporter's interval, a full batch ends it.
    wake = queued_ == 1 || queued_ == settings_.max_batch;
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
  // The queue's records trade places with this batch's, which are kept
  // (not destroyed) as the queue's spares.
  std::vector<SpanRecord> batch;
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closed_ || queued_ > 0; });
      ready_.wait_for(lock, settings_.flush_interval,
                      [&] { return closed_ || queued_ >= settings_.max_batch; });
      if (queued_ == 0) break;  // closed and drained
      batch.swap(queue_);
      count = std::exchange(queued_, 0);
    }
    const std::span<const SpanRecord> taken(batch.data(), count);
    for (std::size_t at = 0; at < taken.size() && !failed_.load(); at += settings_.max_batch) {
      const auto part = taken.subspan(at, std::min(settings_.max_batch, taken.size() - at));
      stop_on_error([&] { return exporter_->export_batch(part); });
    }
    release_subjects(std::span<SpanRecord>(batch.data(), count));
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
