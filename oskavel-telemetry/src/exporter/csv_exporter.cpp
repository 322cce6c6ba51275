// The CSV span exporter.
#include "oskavel-telemetry/src/exporter/csv_exporter.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "oskavel-telemetry/src/exporter/closed_span_records.h"
#include "oskavel-telemetry/src/span_node.h"

namespace oskavel_telemetry {

namespace {

// Whether a cell must be quoted: eight bytes a step, then one at a time
// (`find_first_of` searches the four characters once for every character).
bool needs_quotes(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto has_byte = [](std::uint64_t w, char c) {
    const std::uint64_t v = w ^ (kOnes * static_cast<unsigned char>(c));
    return ((v - kOnes) & ~v & kHighs) != 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    if (has_byte(w, ',') || has_byte(w, '"') || has_byte(w, '\r') || has_byte(w, '\n')) return true;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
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

// `i128_text(value)` written at `out` (40 characters hold any); returns the end.
char* nanos_into(char* out, i128 value, TimeDigits& times) {
  if (value < 0 || value > static_cast<i128>(UINT64_MAX)) {
    const std::string text = i128_text(value);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  return times.into(out, static_cast<std::uint64_t>(value));
}

// A row's first five cells (ids and times), written at `out` (which has
// 160 bytes); returns the end.
template <typename Source>
char* row_start_into(char* out, const Source& span, TimeDigits& times) {
  out = hex32_into(out, span.trace_id());
  *out++ = ',';
  out = hex16_into(out, span.parent_span_id());
  *out++ = ',';
  out = hex16_into(out, span.span_id());
  *out++ = ',';
  out = nanos_into(out, unix_nanos(span.start()), times);
  *out++ = ',';
  return nanos_into(out, unix_nanos(span.end()), times);
}

// `a == b` for texts of the same length, in line and eight bytes a step
// (the last eight overlapping the step before): column and category names
// are short, and a match compares every byte.
bool same_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    const auto word = [](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word(x + i) != word(y + i)) return false;
    return word(x + n - 8) == word(y + n - 8);
  }
  if (n >= 4) {
    const auto word = [](const char* p) {
      std::uint32_t w;
      std::memcpy(&w, p, sizeof w);
      return w;
    };
    return word(x) == word(y) && word(x + n - 4) == word(y + n - 4);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// `csv_cell(text)` written at `out`, which has room for its quoted form
// (`2 * size + 2`); returns the end.
char* csv_cell_into(char* out, std::string_view text) {
  if (!needs_quotes(text)) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  *out++ = '"';
  for (char c : text) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

// Whether `text` is one of `allowed`.
bool one_of(const std::vector<std::string>& allowed, std::string_view text) {
  for (const std::string& name : allowed)
    if (name.size() == text.size() && same_bytes(name, text)) return true;
  return false;
}

// The span's category as the filter reads it ("" without one): the
// attribute at `cat`, read through `span`.
template <typename Source>
bool category_allowed(const std::vector<std::string>& allowed, const Source& span, std::size_t cat,
                      std::string& scratch) {
  if (cat == ~std::size_t{0}) return one_of(allowed, std::string_view());
  AttributeText text;
  span.value(cat, text, scratch);
  switch (text.kind) {
    case AttributeText::Kind::Text:
    case AttributeText::Kind::Plain:
      return one_of(allowed, text.text);
    case AttributeText::Kind::Unsigned:
      scratch = std::to_string(text.number);
      break;
    case AttributeText::Kind::Signed:
      scratch = std::to_string(static_cast<std::int64_t>(text.number));
      break;
  }
  return one_of(allowed, scratch);
}

}  // namespace

npu_utils::Result<void> CsvExporter::export_batch(std::span<const SpanRecord> batch) {
  return write_rows<RecordAttributes>(batch);
}

npu_utils::Result<void> CsvExporter::export_closed(std::span<ClosedSpan* const> batch) {
  return write_closed_rows(batch);
}

template <typename Source>
std::size_t CsvExporter::read_cell(const Source& span, std::size_t place, std::size_t column) {
  CellText& cell = cell_texts_[column];
  AttributeText value;
  span.value(place, value, cell_buffers_[column]);
  cell.text = value.text;
  cell.number = value.number;
  switch (value.kind) {
    case AttributeText::Kind::Text:
    case AttributeText::Kind::Plain:
      cell.kind = CellText::Kind::Text;
      return 2 * cell.text.size() + 2;
    case AttributeText::Kind::Unsigned:
      cell.kind = CellText::Kind::Unsigned;
      return 21;
    case AttributeText::Kind::Signed:
      cell.kind = CellText::Kind::Signed;
      return 21;
  }
  return 0;
}

char* CsvExporter::cell_into(char* p, const CellText& cell) {
  switch (cell.kind) {
    case CellText::Kind::None:
      break;
    case CellText::Kind::Text:
      return csv_cell_into(p, cell.text);
    case CellText::Kind::Unsigned:
      return decimal_into(p, cell.number);
    case CellText::Kind::Signed:
      if (static_cast<std::int64_t>(cell.number) < 0) {
        *p++ = '-';
        return decimal_into(p, 0 - cell.number);
      }
      return decimal_into(p, cell.number);
  }
  return p;
}

template <typename Source, typename Spans>
npu_utils::Result<void> CsvExporter::write_rows(Spans batch) {
  // One buffer for the rows, kept: a batch allocates nothing once it has grown.
  std::string& row = row_;
  std::string cat_text;
  std::vector<std::size_t>& cells = cells_;
  cells.resize(export_fields_.size());
  cell_texts_.resize(export_fields_.size());
  cell_buffers_.resize(export_fields_.size());
  // The rows go to the writer a few kilobytes at a time (the whole batch at
  // once would leave a buffered file's writes short of its buffer).
  constexpr std::size_t kWriteSize = 4096;
  row.clear();
  for (std::size_t b = 0; b < batch.size(); ++b) {
    const Source span{batch[b]};
    // One pass over the attributes finds the category and every column's
    // value (the last of a name, as `SpanRecord::attribute` reads it).
    std::fill(cells.begin(), cells.end(), kNoCell);
    std::size_t cat = kNoCell;
    const std::size_t count = span.size();
    for (std::size_t a = 0; a < count; ++a) {
      const std::string_view key = span.key(a);
      if (key.size() == 3 && key == "cat") cat = a;
      // Only the columns of the name's length are compared: mostly one or
      // none, where every column was looked at for every attribute.
      if (key.size() >= columns_by_length_.size()) continue;
      for (const std::size_t i : columns_by_length_[key.size()])
        if (same_bytes(export_fields_[i], key)) cells[i] = a;
    }
    if (!category_allowed(allowed_list_, span, cat, cat_text)) continue;
    // What each cell is written from: a text read where it is held, an
    // integer's digits (they never need quotes), other values' texts
    // written into the cell's buffer. Then the row is written in one step
    // into room taken for it, every text at its longest quoted form (a
    // character at a time, each step stored the text's new length).
    std::size_t room = 160 + cells.size() + 1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i] == kNoCell) {
        cell_texts_[i].kind = CellText::Kind::None;
        continue;
      }
      room += read_cell(span, cells[i], i);
    }
    const std::size_t at = row.size();
    row.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
      char* p = row_start_into(data + at, span, times_);
      for (const CellText& cell : cell_texts_) {
        *p++ = ',';
        p = cell_into(p, cell);
      }
      *p++ = '\n';
      return static_cast<std::size_t>(p - data);
    });
    if (row.size() >= kWriteSize) {
      TRY(file_->write(row));
      row.clear();
    }
  }
  if (!row.empty()) TRY(file_->write(row));
  // Once a batch: a buffered writer then takes a batch in one write, whole
  // lines only.
  return file_->flush();
}

void CsvExporter::make_template(RowTemplate& t, const ClosedSpan& closed, bool named) {
  const ClosedAttributes span(closed);
  t.set(closed, named);
  t.reads.clear();
  t.text.clear();
  // As `write_rows` finds them: the last attribute of each column's name,
  // the last "cat".
  std::vector<std::size_t>& cells = cells_;
  cells.assign(export_fields_.size(), kNoCell);
  std::size_t cat = kNoCell;
  for (std::size_t a = 0; a < span.size(); ++a) {
    const std::string_view key = span.key(a);
    if (key.size() == 3 && key == "cat") cat = a;
    if (key.size() >= columns_by_length_.size()) continue;
    for (const std::size_t i : columns_by_length_[key.size()])
      if (same_bytes(export_fields_[i], key)) cells[i] = a;
  }
  // Attribute `a`'s static text, kept in the template, when it has one.
  const auto baked = [&](std::size_t a, std::string_view& text) {
    return a >= span.lead && t.bake(closed, a - span.lead, text);
  };
  std::string_view held;
  t.cat = kNoCell;
  if (cat == kNoCell) {
    t.allowed = one_of(allowed_list_, std::string_view());
  } else if (baked(cat, held)) {
    t.allowed = one_of(allowed_list_, held);
  } else {
    t.cat = cat;
  }
  t.text.add_slot(static_cast<std::uint8_t>(RowTemplate::Slot::Start), 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    t.text.add(",");
    if (cells[i] == kNoCell) continue;
    if (baked(cells[i], held)) {
      t.text.add(csv_cell(held));
      continue;
    }
    t.text.add_slot(static_cast<std::uint8_t>(RowTemplate::Slot::Cell),
                    static_cast<std::uint32_t>(i));
    t.reads.emplace_back(static_cast<std::uint32_t>(cells[i]), static_cast<std::uint32_t>(i));
  }
  t.text.add("\n");
  t.text.finish();
}

npu_utils::Result<void> CsvExporter::write_closed_rows(std::span<ClosedSpan* const> batch) {
  std::string& row = row_;
  std::string cat_text;
  cell_texts_.resize(export_fields_.size());
  cell_buffers_.resize(export_fields_.size());
  constexpr std::size_t kWriteSize = 4096;
  row.clear();
  for (std::size_t b = 0; b < batch.size(); ++b) {
    // The spans were written on other threads' cores: the lines of those a
    // few places ahead are asked for while this one is read.
    if (b + 6 < batch.size()) warm_lines(batch[b + 6], 5 * 64);
    const ClosedSpan& closed = *batch[b];
    const ClosedAttributes span(closed);
    RowTemplate& t = template_of(closed, span.named, templates_);
    if (!t.fits(closed, span.named)) {
      t.varying.assign(closed.field_count(), false);
      make_template(t, closed, span.named);
    }
    // A static text that changed is read for each span from now on.
    for (std::ptrdiff_t changed; (changed = t.changed_field(closed)) >= 0;) {
      t.varying[static_cast<std::size_t>(changed)] = true;
      make_template(t, closed, span.named);
    }
    if (t.cat != kNoCell ? !category_allowed(allowed_list_, span, t.cat, cat_text) : !t.allowed)
      continue;
    // The cells read for this span, then the row in one step into room
    // taken for it (as `write_rows` does).
    std::size_t room = 160 + t.text.size() + TextTemplate::kPad;
    for (const auto& [place, column] : t.reads) room += read_cell(span, place, column);
    const std::size_t at = row.size();
    row.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
      char* p = t.text.write(data + at, [&](char* q, std::uint8_t slot, std::uint32_t place) {
        if (static_cast<RowTemplate::Slot>(slot) == RowTemplate::Slot::Start)
          return row_start_into(q, span, times_);
        return cell_into(q, cell_texts_[place]);
      });
      return static_cast<std::size_t>(p - data);
    });
    if (row.size() >= kWriteSize) {
      TRY(file_->write(row));
      row.clear();
    }
  }
  // Flushed once a take (`end_of_take`).
  if (!row.empty()) TRY(file_->write(row));
  return {};
}

std::string CsvExporter::debug() const {
  return fmt::format("CsvExporter {{ writer: .., allowed_cats: {{{}}}, export_fields: [{}] }}",
                     fmt::join(allowed_cats_, ", "), fmt::join(export_fields_, ", "));
}

}  // namespace oskavel_telemetry
