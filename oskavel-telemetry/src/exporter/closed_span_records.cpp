// Records of closed spans as the exporters receive them.
#include "oskavel-telemetry/src/exporter/closed_span_records.h"

#include <memory>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/exporter/exporter.h"
#include "oskavel-telemetry/src/span_clock.h"

namespace oskavel_telemetry {

namespace {

// Sets attribute `i` of `record`, reusing the text buffers a record that
// was exported before left there. A `borrowed` deferred text keeps nothing
// alive: the (closed) span it comes from keeps its subject while the record
// is read.
void set_attribute(SpanRecord& record, std::size_t i, std::string_view name,
                   const FieldValue& value, bool borrowed = false) {
  const DeferredText* deferred = borrowed ? value.get_if<DeferredText>() : nullptr;
  if (deferred != nullptr && deferred->keep) {
    DeferredText unkept{deferred->format, deferred->subject, deferred->word, nullptr,
                        deferred->display};
    if (i == record.attributes.size()) {
      record.attributes.emplace_back(name, to_field_value(std::move(unkept)));
      return;
    }
    record.attributes[i].first = name;
    record.attributes[i].second = to_field_value(std::move(unkept));
    return;
  }
  if (i == record.attributes.size()) {
    record.attributes.emplace_back(name, value);
    return;
  }
  record.attributes[i].first = name;
  record.attributes[i].second = value;
}

// The same with a value made for the record.
void set_attribute(SpanRecord& record, std::size_t i, std::string_view name, FieldValue&& value) {
  if (i == record.attributes.size()) {
    record.attributes.emplace_back(name, std::move(value));
    return;
  }
  auto& attribute = record.attributes[i];
  attribute.first = name;
  // Ended and made again, both in line: an assignment takes the variant's
  // table of kinds for the old value and the new one.
  std::destroy_at(&attribute.second);
  std::construct_at(&attribute.second, std::move(value));
}

// `fields` and `explicit_end` are the span's (read under its lock while it
// may still be open).
void fill_record(const SpanNode& span, std::span<const Field> fields,
                 const std::optional<SystemTime>& explicit_end, SpanRecord& record,
                 ThreadNames* names, SystemTime end, bool borrowed = false) {
  record.name.assign(span.metadata->name);
  std::size_t n = 0;
  if (span.thread_name && !span.thread_name->empty()) {
    set_attribute(
        record, n++, "thread.name",
        names != nullptr ? names->value(span.thread_name) : to_field_value(*span.thread_name));
  }
  set_attribute(record, n++, "thread.id", to_field_value(span.thread_number));
  for (const Field& field : fields) set_attribute(record, n++, field.name, field.value, borrowed);
  record.attributes.resize(n);
  record.start = span.start;
  record.end = explicit_end.value_or(end);
  record.trace_id = span.trace_id;
  record.span_id = span.id;
  record.parent_span_id = span.parent_id();
}

}  // namespace

RecordFilling::RecordFilling(const std::vector<std::string>* attribute_names) {
  if (attribute_names == nullptr) return;
  all_ = false;
  for (const std::string& name : *attribute_names) {
    if (by_length_.size() <= name.size()) by_length_.resize(name.size() + 1);
    by_length_[name.size()].push_back(name);
  }
  thread_name_ = looks_up("thread.name");
  thread_id_ = looks_up("thread.id");
}

bool RecordFilling::looks_up(std::string_view name) const {
  if (all_) return true;
  if (name.size() >= by_length_.size()) return false;
  for (const std::string& wanted : by_length_[name.size()])
    if (wanted == name) return true;
  return false;
}

void fill_record(const ClosedSpan& span, SpanRecord& record, RecordFilling& filling,
                 bool borrowed) {
  record.name.assign(span.metadata->name);
  std::size_t n = 0;
  if (span.thread_name && !span.thread_name->empty() && filling.wants_thread_name())
    set_attribute(record, n++, "thread.name", filling.names.value(span.thread_name));
  if (filling.wants_thread_id())
    set_attribute(record, n++, "thread.id", to_field_value(span.thread_number));
  for (std::size_t i = 0; i < span.field_count(); ++i) {
    const CompactField& field = span.field(i);
    const std::string_view name = field.name();
    // An attribute the exporter never reads is not made (nor its text).
    if (!filling.wants(name)) continue;
    switch (field.kind) {
      case CompactField::Kind::Bool:
        set_attribute(record, n++, name, FieldValue(std::in_place_type<bool>, field.value.flag));
        break;
      case CompactField::Kind::Signed:
        set_attribute(record, n++, name,
                      FieldValue(std::in_place_type<std::int64_t>, field.value.signed_number));
        break;
      case CompactField::Kind::Unsigned:
        set_attribute(record, n++, name,
                      FieldValue(std::in_place_type<std::uint64_t>, field.value.unsigned_number));
        break;
      case CompactField::Kind::Wide:
        set_attribute(record, n++, name, FieldValue(std::in_place_type<u128>, field.value.wide));
        break;
      case CompactField::Kind::Real:
        set_attribute(record, n++, name, FieldValue(std::in_place_type<double>, field.value.real));
        break;
      case CompactField::Kind::Static:
        set_attribute(record, n++, name,
                      FieldValue(std::in_place_type<StaticText>, field.value.text));
        break;
      case CompactField::Kind::Deferred:
      case CompactField::Kind::Other: {
        // A record kept past its export keeps a deferred text's subject too
        // (the held node's); one that is not gets the text alone, the node
        // keeping the subject until the call returns.
        const std::shared_ptr<const void>* subject = borrowed ? nullptr : span.subject_of(i);
        if (field.kind == CompactField::Kind::Other && subject == nullptr) {
          set_attribute(record, n++, name, span.other(field), borrowed);
          break;
        }
        const DeferredText& text = field.kind == CompactField::Kind::Deferred
                                       ? span.deferred(field)
                                       : *span.other(field).get_if<DeferredText>();
        set_attribute(
            record, n++, name,
            FieldValue(std::in_place_type<DeferredText>,
                       DeferredText{text.format, text.subject, text.word,
                                    subject != nullptr ? *subject : nullptr, text.display}));
        break;
      }
    }
  }
  record.attributes.resize(n);
  record.start = span.start;
  record.end = span.end;
  record.trace_id = span.trace_id;
  record.span_id = span.span_id;
  record.parent_span_id = span.parent_span_id;
}

// Exported records stay as spares whose buffers are reused: what a deferred
// text kept alive (a model's graph) is let go now, not when the record is
// next filled.
void release_subjects(std::span<SpanRecord> records) {
  for (SpanRecord& record : records)
    for (auto& attribute : record.attributes)
      if (const auto* text = attribute.second.get_if<DeferredText>(); text && text->keep)
        attribute.second = FieldValue();
}

void fill_span_record(const SpanNode& span, SpanRecord& record) {
  fill_record(span, span.fields(), span.explicit_end(), record, nullptr, SpanClock::now());
}

npu_utils::Result<void> SpanExporter::export_closed(std::span<ClosedSpan* const>) {
  // The export layer gives queued spans only to an exporter that writes them.
  npu_utils::invariant_failed("export_closed called on an exporter that writes no closed spans");
}

SpanRecord make_span_record(const SpanNode& span) {
  SpanRecord record;
  fill_span_record(span, record);
  return record;
}

}  // namespace oskavel_telemetry
