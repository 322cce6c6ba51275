// `AsyncProfileChannelExporter`: hands each batch, whole and in order, to an
// in-process consumer through a send function (the sending end of an
// unbounded channel). A refused send is the error "Failed to send events".
#pragma once

#include <functional>
#include <vector>

#include "oskavel-telemetry/src/exporter/exporter.h"

namespace oskavel_telemetry {

class AsyncProfileChannelExporter final : public SpanExporter {
 public:
  // Returns false when the receiving end is gone.
  using Send = std::function<bool(std::vector<SpanRecord> batch)>;
  explicit AsyncProfileChannelExporter(Send send) : send_(std::move(send)) {}

  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    if (!send_(std::vector<SpanRecord>(batch.begin(), batch.end())))
      return npu_utils::fail("Failed to send events");
    return {};
  }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "AsyncProfileChannelExporter { sender: .. }"; }

 private:
  Send send_;
};

}  // namespace oskavel_telemetry
