// The CSV span exporter.
#include "oskavel-telemetry/src/exporter/csv_exporter.h"

#include <fmt/format.h>

namespace oskavel_telemetry {

std::string csv_cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

npu_utils::Result<std::unique_ptr<CsvExporter>> CsvExporter::create(
    std::unique_ptr<TraceWriter> file, std::vector<std::string> allowed_cats,
    std::vector<std::string> export_fields) {
  std::set<std::string> cats{""};
  cats.insert(allowed_cats.begin(), allowed_cats.end());
  std::string header = "trace_id,parent_span_id,span_id,start,end";
  // Appended in two steps: g++ 12 takes `"," + string` for an overflow.
  for (const std::string& key : export_fields) {
    header.push_back(',');
    header += csv_cell(key);
  }
  header.push_back('\n');
  TRY(file->write(header));
  TRY(file->flush());
  return std::unique_ptr<CsvExporter>(
      new CsvExporter(std::move(file), std::move(cats), std::move(export_fields)));
}

npu_utils::Result<void> CsvExporter::export_batch(std::span<const SpanRecord> batch) {
  for (const SpanRecord& span : batch) {
    const FieldValue* cat = span.attribute("cat");
    if (!allowed_cats_.contains(cat != nullptr ? cat->text() : std::string())) continue;
    std::string row =
        fmt::format("{},{},{},{},{}", hex_id(span.trace_id, 32), hex_id(span.parent_span_id, 16),
                    hex_id(span.span_id, 16), i128_text(unix_nanos(span.start)),
                    i128_text(unix_nanos(span.end)));
    for (const std::string& key : export_fields_) {
      row.push_back(',');
      if (const FieldValue* value = span.attribute(key)) row += csv_cell(value->text());
    }
    row.push_back('\n');
    TRY(file_->write(row));
  }
  // Once a batch: a buffered writer then takes a batch in one write, whole
  // lines only.
  return file_->flush();
}

std::string CsvExporter::debug() const {
  return fmt::format("CsvExporter {{ writer: .., allowed_cats: {{{}}}, export_fields: [{}] }}",
                     fmt::join(allowed_cats_, ", "), fmt::join(export_fields_, ", "));
}

}  // namespace oskavel_telemetry
