// The Chrome trace writer.
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"

#include "oskavel-telemetry/src/macros.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/span_node.h"

namespace oskavel_telemetry::chrome {
namespace {

// How much event text is gathered for one write to the writer.
constexpr std::size_t kWriteSize = 4096;
// The same for the export layer's spans, kept from call to call: a file
// whose buffer is no larger takes such a write without copying it into
// its buffer first (a profile's traces are gigabytes).
constexpr std::size_t kClosedWriteSize = std::size_t{1} << 16;
// How many spans ahead of the one it writes it asks for their lines.
constexpr std::size_t kAhead = 6;

}  // namespace

npu_utils::Result<std::unique_ptr<Exporter>> Exporter::begin(std::unique_ptr<TraceWriter> writer) {
  return begin_at(std::move(writer), SpanClock::now());
}

npu_utils::Result<std::unique_ptr<Exporter>> Exporter::begin_at(std::unique_ptr<TraceWriter> writer,
                                                                SystemTime init_time) {
  TRY(writer->write("["));
  return std::unique_ptr<Exporter>(new Exporter(std::move(writer), init_time));
}

void Exporter::note_names(const EventNames& names) {
  const auto key = std::make_pair(names.pid, names.tid);
  // A thread's spans come in runs: the last one's thread is named already.
  if (key != last_thread_) {
    if (!thread_names_.contains(key)) {
      thread_names_.emplace(key, names.has_thread_name ? std::string(names.thread_name)
                                                       : fmt::format("0x{:X}", names.tid));
    }
    last_thread_ = key;
  }
  if (names.has_device_name && !device_names_.contains(names.pid))
    device_names_.emplace(names.pid, std::string(names.device_name));
}

npu_utils::Result<void> Exporter::write_event(TraceSpan& event) {
  EventNames names;
  names.pid = event.pid;
  names.tid = event.tid;
  if (event.thread_name) {
    names.thread_name = *event.thread_name;
    names.has_thread_name = true;
  }
  if (event.device_name) {
    names.device_name = *event.device_name;
    names.has_device_name = true;
  }
  note_names(names);
  line_.clear();
  if (started_) line_.push_back(',');
  started_ = true;
  event.append_json(line_);
  line_.push_back('\n');
  return writer_->write(line_);
}

npu_utils::Result<void> Exporter::write_kept() {
  if (line_.empty()) return {};
  auto written = writer_->write(line_);
  line_.clear();
  return written;
}

npu_utils::Result<void> Exporter::export_batch(std::span<const SpanRecord> batch) {
  if (shut_down_) return {};
  // What the export layer's spans left first. The events go to the writer
  // a few kilobytes at a time, those of a span the fast path refuses after
  // the ones before it. (The whole batch at once would leave a buffered
  // file's writes short of its buffer.)
  TRY(write_kept());
  for (const SpanRecord& span : batch) {
    // Straight into the text; a refused span is converted again for its text.
    if (EventNames names; append_span_events(span, init_time_, scratch_, line_, started_, names)) {
      note_names(names);
      if (line_.size() >= kWriteSize) {
        TRY(writer_->write(line_));
        line_.clear();
      }
      continue;
    }
    TRY(write_refused(span));
  }
  return write_kept();
}

npu_utils::Result<void> Exporter::write_refused(const SpanRecord& span) {
  auto events = span_to_chrome_event(span, init_time_);
  if (!events) {
    // One bad span costs only itself; the file stays valid.
    OSK_ERROR("oskavel_telemetry::exporter::chrome", "span left out of the trace: {}",
              events.error().to_string());
    return {};
  }
  if (!line_.empty()) TRY(writer_->write(line_));
  for (TraceSpan& event : *events) TRY(write_event(event));
  line_.clear();
  return {};
}

npu_utils::Result<void> Exporter::export_closed(std::span<ClosedSpan* const> batch) {
  if (shut_down_) return {};
  // As `export_batch` writes the spans' records, the text short of a write
  // kept for the next call (or the end).
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // The spans were written on other threads' cores: the lines of those a
    // few places ahead are asked for while this one is read.
    if (i + kAhead < batch.size()) warm_lines(batch[i + kAhead], 5 * 64);
    const ClosedSpan& span = *batch[i];
    if (EventNames names; append_span_events(span, init_time_, scratch_, line_, started_, names)) {
      note_names(names);
      if (line_.size() >= kClosedWriteSize) TRY(write_kept());
      continue;
    }
    fill_record(span, refused_, filling_, /*borrowed=*/true);
    TRY(write_refused(refused_));
  }
  return {};
}

npu_utils::Result<void> Exporter::shutdown() {
  if (shut_down_) return {};
  shut_down_ = true;
  TRY(write_kept());
  for (const auto& [pid, name] : device_names_) {
    TRY(writer_->write(","));
    TRY(writer_->write(TraceMetadata::process_name(pid, name).to_json() + "\n"));
  }
  for (const auto& [key, name] : thread_names_) {
    TRY(writer_->write(","));
    TRY(writer_->write(TraceMetadata::thread_name(key.first, key.second, name).to_json() + "\n"));
    TRY(writer_->write(","));
    TRY(writer_->write(TraceMetadata::thread_sort_index(key.first, key.second).to_json() + "\n"));
  }
  TRY(writer_->write("]"));
  return writer_->flush();
}

std::string Exporter::debug() const {
  return fmt::format(
      "Exporter {{ writer: .., init_time: {}, started: {}, thread_names: {} entries, "
      "device_names: {} entries }}",
      i128_text(unix_nanos(init_time_)), started_, thread_names_.size(), device_names_.size());
}

}  // namespace oskavel_telemetry::chrome
