// The CSV span exporter.
#include "oskavel-telemetry/src/exporter/csv_exporter.h"

#include <charconv>

#include <fmt/format.h>

namespace oskavel_telemetry {

namespace {

// Whether a cell must be quoted. A plain loop: `find_first_of` searches the
// four characters once for every character of the text.
bool needs_quotes(std::string_view text) {
  for (const char c : text)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

}  // namespace

std::string csv_cell(std::string_view text) {
  if (!needs_quotes(text)) return std::string(text);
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
  std::set<std::string, std::less<>> cats{""};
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
  if (!needs_quotes(text)) {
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

// `hex_id(value, 16)` and `hex_id(value, 32)` appended to `out`.
void append_hex16(std::string& out, std::uint64_t value) {
  char digits[16];
  out.append(digits, static_cast<std::size_t>(hex16_into(digits, value) - digits));
}
void append_hex32(std::string& out, u128 value) {
  char digits[32];
  out.append(digits, static_cast<std::size_t>(hex32_into(digits, value) - digits));
}

// `i128_text(value)` appended to `out`.
void append_nanos(std::string& out, i128 value) {
  if (value < 0 || value > static_cast<i128>(UINT64_MAX)) {
    out += i128_text(value);
    return;
  }
  char digits[20];
  const char* start =
      decimal_digits_before(digits + sizeof digits, static_cast<std::uint64_t>(value));
  out.append(start, static_cast<std::size_t>(digits + sizeof digits - start));
}

// The value's cell appended to `out`: a text read where it is held, an
// integer's digits written in place (they never need quotes).
void append_value_cell(std::string& out, const FieldValue& value) {
  if (const auto held = held_text_of(value)) return append_csv_cell(out, *held);
  char digits[24];
  std::to_chars_result done{};
  if (const auto* u = value.get_if<std::uint64_t>()) {
    done = std::to_chars(digits, digits + sizeof digits, *u);
  } else if (const auto* i = value.get_if<std::int64_t>()) {
    done = std::to_chars(digits, digits + sizeof digits, *i);
  } else {
    return append_csv_cell(out, value.text());
  }
  out.append(digits, done.ptr);
}

// The span's category as the filter reads it ("" without one).
bool category_allowed(const std::set<std::string, std::less<>>& allowed, const FieldValue* cat,
                      std::string& scratch) {
  if (cat == nullptr) return allowed.contains(std::string_view());
  if (const auto held = held_text_of(*cat)) return allowed.contains(*held);
  scratch = cat->text();
  return allowed.contains(scratch);
}

}  // namespace

npu_utils::Result<void> CsvExporter::export_batch(std::span<const SpanRecord> batch) {
  // One row buffer, kept: a row allocates nothing once it has grown.
  std::string& row = row_;
  std::string cat_text;
  std::vector<const FieldValue*>& cells = cells_;
  cells.resize(export_fields_.size());
  for (const SpanRecord& span : batch) {
    // One pass over the attributes finds the category and every column's
    // value (the last of a name, as `SpanRecord::attribute` reads it).
    std::fill(cells.begin(), cells.end(), nullptr);
    const FieldValue* cat = nullptr;
    for (const auto& [key, value] : span.attributes) {
      if (key.size() == 3 && key == "cat") cat = &value;
      // Only the columns of the name's length are compared: mostly one or
      // none, where every column was looked at for every attribute.
      if (key.size() >= columns_by_length_.size()) continue;
      for (const std::size_t i : columns_by_length_[key.size()])
        if (export_fields_[i] == key) cells[i] = &value;
    }
    if (!category_allowed(allowed_cats_, cat, cat_text)) continue;
    row.clear();
    append_hex32(row, span.trace_id);
    row.push_back(',');
    append_hex16(row, span.parent_span_id);
    row.push_back(',');
    append_hex16(row, span.span_id);
    row.push_back(',');
    append_nanos(row, unix_nanos(span.start));
    row.push_back(',');
    append_nanos(row, unix_nanos(span.end));
    for (const FieldValue* value : cells) {
      row.push_back(',');
      if (value != nullptr) append_value_cell(row, *value);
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
