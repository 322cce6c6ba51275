// `FilterExporter`: passes the spans of chosen categories on to an inner
// exporter (a Chrome trace of only the host's or only the device's spans).
// Spans without a "cat" attribute always pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oskavel-telemetry/src/exporter/exporter.h"

namespace oskavel_telemetry {

class FilterExporter final : public SpanExporter {
 public:
  FilterExporter(std::vector<std::string> allowed_cats, std::unique_ptr<SpanExporter> inner)
      : allowed_cats_(std::move(allowed_cats)), inner_(std::move(inner)) {
    if (const std::vector<std::string>* names = inner_->attribute_names()) {
      read_names_ = *names;
      read_names_->emplace_back("cat");
    }
  }

  // Hands the passing spans, in their order, to the inner exporter, also
  // when none pass; its result is the filter's.
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override;
  npu_utils::Result<void> shutdown() override { return inner_->shutdown(); }
  std::string debug() const override;
  const std::vector<std::string>* categories() const override { return &allowed_cats_; }
  // The inner exporter's and "cat".
  const std::vector<std::string>* attribute_names() const override {
    return read_names_ ? &*read_names_ : nullptr;
  }
  // The passing records it keeps are buffers only: never read after the call.
  bool keeps_records() const override { return inner_->keeps_records(); }
  // The export layer queues the spans of the filter's categories alone: its
  // spans go on unchecked, when the inner exporter filters none of its own.
  bool writes_closed_spans() const override {
    return inner_->writes_closed_spans() && inner_->categories() == nullptr &&
           inner_->attribute_names() == nullptr;
  }
  npu_utils::Result<void> export_closed(std::span<ClosedSpan* const> batch) override {
    return inner_->export_closed(batch);
  }
  npu_utils::Result<void> end_of_take() override { return inner_->end_of_take(); }

 private:
  bool passes(const SpanRecord& span) const;

  std::vector<std::string> allowed_cats_;
  std::unique_ptr<SpanExporter> inner_;
  std::optional<std::vector<std::string>> read_names_;
  // The passing spans of a mixed batch; its records keep their buffers from
  // batch to batch, so a copy allocates nothing once they have grown.
  std::vector<SpanRecord> kept_;
};

}  // namespace oskavel_telemetry
