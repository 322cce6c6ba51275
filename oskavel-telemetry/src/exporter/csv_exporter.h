// `CsvExporter`: one CSV row per span of the selected categories, a few
// kilobytes of lines a write to the writer (flushed once a batch, or once a take of the
// export layer's spans), under the header
// "trace_id,parent_span_id,span_id,start,end" plus the exported attribute names.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "oskavel-telemetry/src/exporter/exporter.h"
#include "oskavel-telemetry/src/exporter/text_template.h"

namespace oskavel_telemetry {

class CsvExporter final : public SpanExporter {
 public:
  // Writes the header. Spans without a "cat" attribute (or an empty one) are
  // always written; others only when their category is in `allowed_cats`.
  static npu_utils::Result<std::unique_ptr<CsvExporter>> create(
      std::unique_ptr<TraceWriter> file, std::vector<std::string> allowed_cats,
      std::vector<std::string> export_fields);

  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override;
  npu_utils::Result<void> shutdown() override { return file_->flush(); }
  std::string debug() const override;
  // Each record is written out during the call.
  bool keeps_records() const override { return false; }
  // The exported columns and "cat".
  const std::vector<std::string>* attribute_names() const override { return &read_names_; }
  // Writes the queued spans straight from their fields.
  bool writes_closed_spans() const override { return true; }
  npu_utils::Result<void> export_closed(std::span<ClosedSpan* const> batch) override;
  // The layer's spans are flushed once a take, a few calls' rows in one
  // write.
  npu_utils::Result<void> end_of_take() override { return file_->flush(); }

 private:
  CsvExporter(std::unique_ptr<TraceWriter> file, std::set<std::string, std::less<>> allowed_cats,
              std::vector<std::string> export_fields)
      : file_(std::move(file)),
        allowed_cats_(std::move(allowed_cats)),
        allowed_list_(allowed_cats_.begin(), allowed_cats_.end()),
        export_fields_(std::move(export_fields)),
        read_names_(export_fields_) {
    read_names_.emplace_back("cat");
    for (std::size_t i = 0; i < export_fields_.size(); ++i) {
      const std::size_t length = export_fields_[i].size();
      if (columns_by_length_.size() <= length) columns_by_length_.resize(length + 1);
      columns_by_length_[length].push_back(i);
    }
  }

  // The rows of the spans `batch` holds, each read through `Source`.
  template <typename Source, typename Spans>
  npu_utils::Result<void> write_rows(Spans batch);
  // The same for queued closed spans, through their callsites' templates.
  npu_utils::Result<void> write_closed_rows(std::span<ClosedSpan* const> batch);

  std::unique_ptr<TraceWriter> file_;
  std::set<std::string, std::less<>> allowed_cats_;
  // The same, looked through in line (a few short names).
  std::vector<std::string> allowed_list_;
  std::vector<std::string> export_fields_;
  std::vector<std::string> read_names_;
  // The exported columns by the length of their names, in column order.
  std::vector<std::vector<std::size_t>> columns_by_length_;
  // A row's cells, one per exported name: the place of the attribute each
  // is written from (none: `kNoCell`; kept for its buffer).
  static constexpr std::size_t kNoCell = ~std::size_t{0};
  std::vector<std::size_t> cells_;
  // What each cell is written from: nothing, a text (held by the value or
  // written into the cell's own buffer), or an integer.
  struct CellText {
    enum class Kind : std::uint8_t { None, Text, Unsigned, Signed };
    std::string_view text;
    std::uint64_t number = 0;
    Kind kind = Kind::None;
  };
  std::vector<CellText> cell_texts_;
  // Reads the attribute at `place` of `span` into cell `column`; returns
  // the room its longest written form takes (a text quoted, a number's
  // digits and sign).
  template <typename Source>
  std::size_t read_cell(const Source& span, std::size_t place, std::size_t column);
  // Writes `cell` at `p` (nothing for an empty one); returns the end.
  static char* cell_into(char* p, const CellText& cell);
  // The rows of the queued closed spans of one callsite, worked out once
  // for their list of names and the static texts among their values: the
  // cells that are always empty or hold a static text as constant text,
  // slots for the ids and times and the other cells between them; whether
  // their category is written, when it is a static text or they have none.
  struct RowTemplate : CallsiteKey {
    enum class Slot : std::uint8_t { Start, Cell };
    // The "cat" attribute read for each span (`kNoCell`: none, or a static
    // one), else whether the spans are written.
    std::size_t cat = kNoCell;
    bool allowed = true;
    // The attributes read for each span, and the cell of each.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    TextTemplate text;
  };
  void make_template(RowTemplate& t, const ClosedSpan& span, bool named);
  // The templates of the callsites seen, by a hash of the callsite.
  std::vector<RowTemplate> templates_ = std::vector<RowTemplate>(256);
  std::vector<std::string> cell_buffers_;
  // The rows of the next write (kept for its buffer).
  std::string row_;
  TimeDigits times_;
};

// A CSV cell: as it is, or quoted (quotes doubled) when it holds a comma, a
// quote or a line break.
std::string csv_cell(std::string_view text);

}  // namespace oskavel_telemetry
