// The span-exporter interface and the output sinks the file exporters write to.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/exporter/span_record.h"

namespace oskavel_telemetry {

class ClosedSpan;

// Called from one exporter thread, one call at a time. An error stops the
// exporter: it gets no further batches.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) = 0;
  virtual npu_utils::Result<void> shutdown() = 0;
  // Struct-style diagnostic form.
  virtual std::string debug() const = 0;
  // When it writes only spans of some categories (the text of their last
  // "cat" attribute; a span without one always passes): those categories.
  // The export layer then makes no record of a span it would drop.
  virtual const std::vector<std::string>* categories() const { return nullptr; }
  // When it reads only some attributes of a record (besides its name, ids
  // and times): their names. The export layer then fills records with
  // those alone.
  virtual const std::vector<std::string>* attribute_names() const { return nullptr; }
  // Whether it keeps a batch's records, or a copy, past `export_batch`. One
  // that does not is given deferred texts that keep nothing alive (the
  // queued spans keep their subjects until the call returns), so the export
  // thread counts no reference on a subject the span's thread uses.
  virtual bool keeps_records() const { return true; }
  // Whether it writes the export layer's queued spans themselves
  // (`export_closed`), without records made of them first.
  virtual bool writes_closed_spans() const { return false; }
  // Writes what `export_batch` would write of the records the export layer
  // would make of `batch` (the spans keep their subjects until the call
  // returns). Only the spans of its categories are given, and only to an
  // exporter that `writes_closed_spans`.
  virtual npu_utils::Result<void> export_closed(std::span<ClosedSpan* const> batch);
  // Called after the calls for the spans the export layer took at once
  // (every flush interval while spans come): one that shows its file whole
  // batch by batch does so here for the layer's spans, not after each call.
  virtual npu_utils::Result<void> end_of_take() { return {}; }
};

// Where trace text goes.
class TraceWriter {
 public:
  virtual ~TraceWriter() = default;
  virtual npu_utils::Result<void> write(std::string_view text) = 0;
  virtual npu_utils::Result<void> flush() = 0;
};

// A file behind a write buffer of `buffer_size` bytes (0: every write goes
// straight to the file).
class FileWriter final : public TraceWriter {
 public:
  // Creates or truncates the file.
  static npu_utils::Result<std::unique_ptr<FileWriter>> create(const std::string& path,
                                                               std::size_t buffer_size);
  // Takes over an open descriptor (closed with the writer); `name` names it
  // in error texts.
  static std::unique_ptr<FileWriter> adopt(int fd, std::string name, std::size_t buffer_size);
  ~FileWriter() override;
  npu_utils::Result<void> write(std::string_view text) override;
  npu_utils::Result<void> flush() override;

 private:
  FileWriter(int fd, std::string path, std::size_t buffer_size)
      : fd_(fd), path_(std::move(path)), capacity_(buffer_size) {}
  npu_utils::Result<void> write_through(std::string_view text);

  int fd_;
  std::string path_;
  std::size_t capacity_;
  std::string buffer_;
};

// The first failed write of a trace file, kept for whoever ends the trace:
// the exporter stops at it and the span export only logs it, so a full disk
// would otherwise leave a cut trace behind a trace that ended as if whole.
class WriteFailure {
 public:
  void keep(std::string text);
  std::optional<std::string> text() const;

 private:
  mutable npu_utils::Mutex mutex_;
  std::optional<std::string> text_ GUARDED_BY(mutex_);
};

// `inner`, keeping its first failed write or flush in `failure`.
std::unique_ptr<TraceWriter> keep_write_failure(std::unique_ptr<TraceWriter> inner,
                                                std::shared_ptr<WriteFailure> failure);

// Collects the text in memory (tests).
class StringWriter final : public TraceWriter {
 public:
  explicit StringWriter(std::shared_ptr<std::string> out) : out_(std::move(out)) {}
  npu_utils::Result<void> write(std::string_view text) override {
    out_->append(text);
    return {};
  }
  npu_utils::Result<void> flush() override { return {}; }

 private:
  std::shared_ptr<std::string> out_;
};

}  // namespace oskavel_telemetry
