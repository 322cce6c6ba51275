// The category filter in front of another exporter.
#include "oskavel-telemetry/src/exporter/filter_exporter.h"

#include <algorithm>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace oskavel_telemetry {

bool FilterExporter::passes(const SpanRecord& span) const {
  // The last "cat", as `SpanRecord::attribute` finds it, its three bytes
  // compared in line.
  const FieldValue* cat = nullptr;
  for (const auto& [key, value] : span.attributes)
    if (key.size() == 3 && key[0] == 'c' && key[1] == 'a' && key[2] == 't') cat = &value;
  if (cat == nullptr) return true;
  if (std::string_view held; held_text_in(*cat, held))
    return std::ranges::find(allowed_cats_, held) != allowed_cats_.end();
  return std::ranges::find(allowed_cats_, cat->text()) != allowed_cats_.end();
}

npu_utils::Result<void> FilterExporter::export_batch(std::span<const SpanRecord> batch) {
  // Most batches of a profile pass whole: they go on without a copy.
  if (std::ranges::all_of(batch, [&](const SpanRecord& s) { return passes(s); }))
    return inner_->export_batch(batch);
  std::size_t n = 0;
  for (const SpanRecord& span : batch) {
    if (!passes(span)) continue;
    if (n == kept_.size())
      kept_.push_back(span);
    else
      kept_[n] = span;
    ++n;
  }
  return inner_->export_batch(std::span<const SpanRecord>(kept_.data(), n));
}

std::string FilterExporter::debug() const {
  std::vector<std::string> cats;
  for (const std::string& cat : allowed_cats_) cats.push_back(npu_utils::debug_str(cat));
  return fmt::format("FilterExporter {{ allowed_cats: [{}], inner: {} }}", fmt::join(cats, ", "),
                     inner_->debug());
}

}  // namespace oskavel_telemetry
