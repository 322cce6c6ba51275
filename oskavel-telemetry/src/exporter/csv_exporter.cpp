// The CSV span exporter.
#include "oskavel-telemetry/src/exporter/csv_exporter.h"

#include <charconv>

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

namespace {

// `csv_cell(text)` appended to `out`.
void append_csv_cell(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// `hex_id(value, width)` appended to `out`.
void append_hex_digits(std::string& out, u128 value, int width) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(width));
  for (int i = width - 1; i >= 0; --i) {
    out[at + static_cast<std::size_t>(i)] = "0123456789abcdef"[static_cast<int>(value & 0xF)];
    value >>= 4;
  }
}

// `i128_text(value)` appended to `out`.
void append_nanos(std::string& out, i128 value) {
  if (value < 0 || value > static_cast<i128>(UINT64_MAX)) {
    out += i128_text(value);
    return;
  }
  char digits[24];
  const auto done =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(value));
  out.append(digits, done.ptr);
}

// The value's text, read where it is held when it is a text.
std::string_view text_of(const FieldValue& value, std::string& scratch) {
  if (const auto held = value.held_text()) return *held;
  scratch = value.text();
  return scratch;
}

}  // namespace

npu_utils::Result<void> CsvExporter::export_batch(std::span<const SpanRecord> batch) {
  // One row buffer for the batch: a row allocates nothing once it has grown.
  std::string row;
  std::string text;
  for (const SpanRecord& span : batch) {
    const FieldValue* cat = span.attribute("cat");
    if (!allowed_cats_.contains(cat != nullptr ? cat->text() : std::string())) continue;
    row.clear();
    append_hex_digits(row, span.trace_id, 32);
    row.push_back(',');
    append_hex_digits(row, span.parent_span_id, 16);
    row.push_back(',');
    append_hex_digits(row, span.span_id, 16);
    row.push_back(',');
    append_nanos(row, unix_nanos(span.start));
    row.push_back(',');
    append_nanos(row, unix_nanos(span.end));
    for (const std::string& key : export_fields_) {
      row.push_back(',');
      if (const FieldValue* value = span.attribute(key))
        append_csv_cell(row, text_of(*value, text));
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
