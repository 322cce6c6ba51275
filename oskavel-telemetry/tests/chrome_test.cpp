// Chrome trace records: conversion of spans, exact JSON lines, the writer's
// thread and process names, and the conversion's refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/chrome/json_text.h"
#include "oskavel-telemetry/src/exporter/chrome/trace_event.h"
#include "oskavel-telemetry/tests/trace_check.h"

namespace oskavel_telemetry::chrome {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::seconds;

const SystemTime kInit = SystemTime(seconds(1'800'000'000));

SpanRecord span(std::vector<std::pair<std::string_view, FieldValue>> attributes = {},
                nanoseconds start = 1500ns, nanoseconds length = 2000ns) {
  SpanRecord s;
  s.attributes = std::move(attributes);
  s.start = kInit + start;
  s.end = s.start + length;
  s.trace_id = 1;
  s.span_id = 0xABC;
  s.parent_span_id = 0;
  return s;
}

std::pair<std::string_view, FieldValue> attr(std::string_view key, FieldValue value) {
  return {key, std::move(value)};
}

const std::string kFiveArgs =
    R"("end_ts":"1800000000000003500","parent_span_id":"0000000000000000",)"
    R"("span_id":"0000000000000abc","start_ts":"1800000000000001500",)"
    R"("trace_id":"00000000000000000000000000000001")";

TEST(ChromeConversion, ASpanWithoutAttributes) {
  const auto events = span_to_chrome_event(span(), kInit).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].to_json(), fmt::format(R"({{"args":{{{}}},"cat":"","dur":2.0,"name":"",)"
                                             R"("ph":"X","pid":{},"tid":0,"ts":1.5}})",
                                             kFiveArgs, process_id()));
}

TEST(ChromeConversion, AnAsyncSpanIsABeginAndAnEnd) {
  const auto events =
      span_to_chrome_event(
          span({attr("tid", to_field_value(9)), attr("span_type", to_field_value("x")),
                attr("name", to_field_value("IoWait")), attr("cat", to_field_value("NPU"))}),
          kInit)
          .value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].to_json(),
            fmt::format(R"({{"args":{{{}}},"cat":"NPU","id":"0000000000000abc","name":"IoWait",)"
                        R"("ph":"b","pid":{},"tid":0,"ts":1.5}})",
                        kFiveArgs, process_id()));
  EXPECT_EQ(events[1].to_json(),
            fmt::format(R"({{"args":{{{}}},"cat":"NPU","id":"0000000000000abc","name":"IoWait",)"
                        R"("ph":"e","pid":{},"tid":0,"ts":3.5}})",
                        kFiveArgs, process_id()));
}

TEST(ChromeConversion, AttributesTable) {
  struct Case {
    std::vector<std::pair<std::string_view, FieldValue>> attributes;
    std::uint64_t tid;
    std::uint32_t pid;
    std::map<std::string, std::string> extra_args;  // besides the five computed ones
  };
  const std::uint32_t me = process_id();
  const Case cases[] = {
      {{attr("tid", to_field_value(0)), attr("thread.id", to_field_value(77))},
       77,
       me,
       {{"thread.id", "77"}}},
      {{attr("tid", to_field_value(5)), attr("thread.id", to_field_value(77))},
       5,
       me,
       {{"thread.id", "77"}}},
      {{attr("start_ts", to_field_value("mine")), attr("k", to_field_value(true)),
        attr("k", to_field_value(2.5))},
       0,
       me,
       {{"k", "2.5"}}},
      {{attr("thread.name", to_field_value("io")), attr("device_name", to_field_value("npu0")),
        attr("pid", to_field_value(4242u))},
       0,
       4242,
       {}},
  };
  for (const Case& c : cases) {
    const auto events = span_to_chrome_event(span(c.attributes), kInit).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tid, c.tid);
    EXPECT_EQ(events[0].pid, c.pid);
    auto args = events[0].args;
    EXPECT_EQ(args["start_ts"], "1800000000000001500");
    for (const char* key : {"start_ts", "end_ts", "trace_id", "span_id", "parent_span_id"})
      args.erase(key);
    EXPECT_EQ(args, c.extra_args);
  }
}

TEST(ChromeConversion, RefusalsCarryTheirTexts) {
  const auto text = [](const SpanRecord& s, SystemTime init = kInit) {
    const auto r = span_to_chrome_event(s, init);
    return r ? std::string("accepted") : r.error().to_string();
  };
  EXPECT_TRUE(text(span({}, 0ns, 0ns)) == "accepted");  // at init_time, zero length
  EXPECT_TRUE(text(span(), kInit + 2000ns).starts_with("base time is eariler than start time: "));
  EXPECT_TRUE(text(span(), kInit + 2000ns).find("span_id: 0000000000000abc") != std::string::npos);
  SpanRecord backwards = span();
  backwards.end = backwards.start - 1ns;
  EXPECT_TRUE(text(backwards).starts_with("end time is eariler than start time: "));
  SpanRecord async = span({attr("span_type", to_field_value(1))});
  async.end = async.start - 1ns;
  EXPECT_TRUE(text(async, async.start).starts_with("base time is eariler than end time: "));
  EXPECT_EQ(text(span({attr("pid", to_field_value("x"))})), "Invalid pid value");
  EXPECT_EQ(text(span({attr("thread.id", to_field_value(-1))})), "Invalid tid value");
  SpanRecord early = span();
  early.start = SystemTime(-1s);
  EXPECT_TRUE(text(early, SystemTime(-2s)).starts_with("span time is earlier than the Unix epoch"));
}

void pid_in_child() {
  std::_Exit(process_id() == static_cast<std::uint32_t>(::getpid()) ? 0 : 1);
}

TEST(ChromeConversion, AForkedChildWritesItsOwnProcessId) {
  ASSERT_EQ(process_id(), static_cast<std::uint32_t>(::getpid()));  // cached in the parent
  EXPECT_EXIT(pid_in_child(), ::testing::ExitedWithCode(0), "");
}

TEST(ChromeMetadata, GoldenLines) {
  EXPECT_EQ(TraceMetadata::process_name(4242, "npu0").to_json(),
            R"({"args":{"name":"npu0"},"name":"process_name","ph":"M","pid":4242})");
  EXPECT_EQ(TraceMetadata::thread_name(4242, 17, "0x11").to_json(),
            R"({"args":{"name":"0x11"},"name":"thread_name","ph":"M","pid":4242,"tid":17})");
  EXPECT_EQ(
      TraceMetadata::thread_sort_index(4242, 17).to_json(),
      R"({"args":{"sort_index":"17"},"name":"thread_sort_index","ph":"M","pid":4242,"tid":17})");
}

TEST(ChromeJson, NumbersAndStrings) {
  const std::pair<double, std::string> numbers[] = {
      {1000.0, "1000.0"}, {0.0, "0.0"},   {1.5, "1.5"},           {0.001, "0.001"},
      {1e16, "1e16"},     {1e-7, "1e-7"}, {std::nan(""), "null"}, {INFINITY, "null"}};
  for (const auto& [value, text] : numbers) {
    std::string out;
    append_json_number(out, value);
    EXPECT_EQ(out, text);
  }
  std::string out;
  append_json_string(out, "a\"b\\c\n\t\x01 é \xff!");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001 é \xEF\xBF\xBD!\"");
}

// Trace times from whole nanoseconds: the shortest text of the microseconds,
// as a double of them prints, up to the largest written from digits.
TEST(ChromeJson, MicrosecondsFromNanoseconds) {
  const std::pair<i128, std::string> times[] = {
      {0, "0.0"},
      {1, "0.001"},
      {10, "0.01"},
      {999, "0.999"},
      {1000, "1.0"},
      {1050, "1.05"},
      {123456789, "123456.789"},
      {86'400'000'000'000, "86400000000.0"},
      {7'999'999'999'999'999, "7999999999999.999"},
      {8'000'000'000'000'000, "8000000000000.0"},
      {-1500, "-1.5"},
      {static_cast<i128>(10'000'000'000'000'000) * 1000, "1e16"}};
  for (const auto& [nanos, text] : times) {
    std::string out = "x";
    append_json_micros(out, nanos);
    EXPECT_EQ(out, "x" + text) << static_cast<long long>(nanos);
  }
  // Every fraction of a microsecond, after whole parts of several lengths.
  for (const i128 whole : {0, 7, 123456, 1'798'572'957}) {
    for (i128 fraction = 0; fraction < 1000; ++fraction) {
      const i128 nanos = whole * 1000 + fraction;
      std::string out, number;
      append_json_micros(out, nanos);
      append_json_number(number, static_cast<double>(nanos) / 1000.0);
      ASSERT_EQ(out, number) << static_cast<long long>(nanos);
    }
  }
}

// The ids' hexadecimal digits: each digit value in each place, against the
// text made a digit at a time.
TEST(ChromeJson, HexadecimalIdsOfEveryDigit) {
  std::vector<u128> values = {0, ~u128{0}, 0x0123456789abcdefu, 0xfedcba9876543210u};
  for (int place = 0; place < 32; ++place)
    for (unsigned digit = 1; digit < 16; ++digit) values.push_back(u128{digit} << (4 * place));
  for (const u128 v : values) {
    char text[33] = {};
    EXPECT_EQ(hex32_into(text, v), text + 32);
    EXPECT_EQ(std::string_view(text, 32), hex_id(v, 32));
    EXPECT_EQ(hex16_into(text, static_cast<std::uint64_t>(v)), text + 16);
    EXPECT_EQ(std::string_view(text, 16), hex_id(static_cast<std::uint64_t>(v), 16));
  }
}

// The digits of the ids' and times' texts: every length, a run of zeros in
// each eight-digit group and at each end, against the standard text.
TEST(ChromeJson, DecimalDigitsOfEveryLength) {
  std::vector<std::uint64_t> values = {0, 7, UINT64_MAX, UINT64_MAX - 1};
  for (std::uint64_t power = 10, k = 1; k < 20; power *= 10, ++k)
    for (const std::uint64_t v : {power - 1, power, power + 1, power / 10 * 7 + 3})
      values.push_back(v);
  values.push_back(100'000'000'000'000'001);
  values.push_back(1'234'567'800'000'000'009);
  values.push_back(1'767'000'000'123'456'789);  // a time of this century
  for (const std::uint64_t v : values) {
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* start = decimal_digits_before(end, v);
    EXPECT_EQ(std::string_view(start, static_cast<std::size_t>(end - start)), std::to_string(v));
    // In place: as many digits as the text has, nothing past them.
    std::string in_place(24, '.');
    char* const written = decimal_into(in_place.data() + 1, v);
    EXPECT_EQ(written - in_place.data() - 1, decimal_size(v));
    EXPECT_EQ(in_place, "." + std::to_string(v) + std::string(23 - std::to_string(v).size(), '.'));
  }
}

// The digits of times, those before the last eight kept from the time
// before: a run of times sharing them, then others, longer and shorter, and
// back, each as the standard text, nothing written past its room.
TEST(ChromeJson, TimeDigitsKeptFromTheTimeBefore) {
  const std::uint64_t t = 1'767'000'000'123'456'789;
  const std::uint64_t times[] = {t,
                                 t + 1,
                                 t + 876'543'210,
                                 t,
                                 100'000'000,
                                 99'999'999,
                                 0,
                                 7,
                                 100'000'000,
                                 UINT64_MAX,
                                 10'000'000'000'000'000'000u,
                                 123'456'789'012,
                                 t - 123'456'789,
                                 t - 123'456'790,
                                 199'999'999};
  TimeDigits digits;
  for (const std::uint64_t v : times) {
    std::string out(32, '.');
    char* const end = digits.into(out.data() + 2, v);
    EXPECT_EQ(std::string_view(out.data() + 2, static_cast<std::size_t>(end - out.data() - 2)),
              std::to_string(v));
    EXPECT_EQ(out.substr(0, 2) + out.substr(26), "........") << v;
  }
}

// The short copy of every length around its steps: each byte in its place,
// the bytes around the copy untouched.
TEST(ChromeJson, ShortCopiesOfEveryLength) {
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string out(48, '.');
    char* const end = put_short(out.data() + 2, std::string_view(source.data() + 1, n));
    EXPECT_EQ(end, out.data() + 2 + n);
    EXPECT_EQ(out, ".." + source.substr(1, n) + std::string(46 - n, '.')) << n;
  }
}

// `append_json_string` after a text already there (the writer's room is
// taken past it).
std::string json_text(std::string_view text) {
  std::string out = "x";
  append_json_string(out, text);
  return out.substr(1);
}

// Escapes found wherever they stand in a text, long plain runs included:
// before, inside and after each run of eight bytes the writer takes at once.
TEST(ChromeJson, EscapesAtEveryPlace) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\r", "\\r"},
      {"\t", "\\t"},
      {"\b", "\\b"},
      {"\f", "\\f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"é", "é"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xff", "\xEF\xBF\xBD"},
      // A sequence cut short, an overlong one, a surrogate: each byte stands
      // for itself.
      {"\xc3", "\xEF\xBF\xBD"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\"\\", "\\\"\\\"\\\\"},
      {" ", " "}};
  // Short texts too: their last bytes are taken in one step as well.
  for (const std::size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 16, 17, 36}) {
    const std::string base = plain.substr(0, length);
    EXPECT_EQ(json_text(base), "\"" + base + "\"");
    for (const auto& [special, escaped] : specials) {
      for (std::size_t at = 0; at <= base.size(); ++at) {
        std::string text = base;
        text.insert(at, special);
        std::string expected = base;
        expected.insert(at, escaped);
        EXPECT_EQ(json_text(text), "\"" + expected + "\"") << length << " " << at;
      }
    }
  }
}

struct Trace {
  std::shared_ptr<std::string> text = std::make_shared<std::string>();
  std::unique_ptr<Exporter> exporter =
      Exporter::begin_at(std::make_unique<StringWriter>(text), kInit).value();
};

// The exporter writes a span's events straight from its record: the same
// lines as the conversion's events, for every kind of attribute, an async
// span, names set twice, escapes (texts made of them alone), ids of 128
// bits and spans it refuses.
TEST(ChromeExporter, WritesWhatTheConversionGives) {
  SpanRecord wide =
      span({attr("name", to_field_value("q\"uote\n\x01")), attr("cat", to_field_value("Runtime")),
            attr("big", to_field_value(u128{1} << 100)), attr("neg", to_field_value(-7)),
            attr("r", to_field_value(0.1)), attr("shown", FieldValue::display("Task { id: 0 }"))},
           1234567ns, 89ns);
  wide.trace_id = (u128{0xFEDC} << 64) | 0x1234;
  wide.parent_span_id = 0xFFFFFFFFFFFFFFFF;
  SpanRecord backwards = span();
  backwards.end = backwards.start - 1ns;
  SpanRecord late = span({attr("span_type", to_field_value(1))});
  late.end = late.start - 1ns;
  const std::vector<SpanRecord> batch{
      span(),
      span({attr("tid", to_field_value(0)), attr("thread.id", to_field_value(77)),
            attr("thread.name", to_field_value("io"))}),
      span({attr("thread.id", to_field_value(78)), attr("tid", to_field_value(5))}),
      span({attr("start_ts", to_field_value("mine")), attr("k", to_field_value(true)),
            attr("k", to_field_value(2.5)), attr("cat", to_field_value("a")),
            attr("cat", to_field_value("b")), attr("zz", to_field_value("")),
            attr("A", to_field_value(1u))}),
      span({attr("device_name", to_field_value("npu0")), attr("pid", to_field_value(4242u)),
            attr("span_type", to_field_value("async")), attr("name", to_field_value("Run"))}),
      wide,
      span({attr("pid", to_field_value("x"))}),
      span({attr("thread.id", to_field_value(-1))}),
      backwards,
      late,
      span({attr("tid", to_field_value(9)), attr("thread.id", to_field_value("not a number"))}),
      // Every text at its longest escaped form (six bytes for one).
      span({attr("name", to_field_value(std::string(40, '\x1f'))),
            attr("cat", to_field_value("\x01\x02")),
            attr(std::string_view("\x03\x04\x05"), to_field_value(std::string(300, '\x06'))),
            attr("\x07", to_field_value(std::string(9, '\x0e')))}),
      // Names of the args the conversion writes (theirs are the values set
      // last), and names before, between and after them.
      span({attr("u", to_field_value(1)), attr("trace_id", to_field_value("t")),
            attr("span_id", to_field_value("s")), attr("f", to_field_value(2)),
            attr("end_ts", to_field_value("e")), attr("q", to_field_value(3)),
            attr("parent_span_id", to_field_value("p")), attr("a", to_field_value(4)),
            attr("t", to_field_value(5)), attr("span", to_field_value(6))}),
  };
  std::string expected = "[";
  bool started = false;
  for (const SpanRecord& s : batch) {
    const auto events = span_to_chrome_event(s, kInit);
    if (!events) continue;
    for (const TraceSpan& e : *events) {
      if (started) expected += ",";
      started = true;
      expected += e.to_json() + "\n";
    }
  }
  Trace t;
  ASSERT_TRUE(t.exporter->export_batch(batch));
  ASSERT_TRUE(t.exporter->export_batch(batch));  // the buffers reused
  const std::string events = expected.substr(1);
  EXPECT_EQ(t.text->substr(0, 2 * events.size() + 2), expected + "," + events);
  ASSERT_TRUE(t.exporter->shutdown());
  testing::TraceCheck check;
  EXPECT_EQ(testing::check_trace(*t.text, check), "");
}

// The lines the conversion's events give for `batch`, each span's alone.
std::string converted_lines(const std::vector<SpanRecord>& batch) {
  std::string expected = "[";
  for (const SpanRecord& s : batch) {
    const auto events = span_to_chrome_event(s, kInit);
    if (!events) continue;
    for (const TraceSpan& e : *events) {
      if (expected.size() > 1) expected += ",";
      expected += e.to_json() + "\n";
    }
  }
  return expected;
}

// Integers and booleans are written from their values, not their texts:
// every place they are read (an arg, the ids the conversion parses, the
// texts it reads) as the conversion reads their texts, at the ends of their
// ranges, with the spans it refuses.
TEST(ChromeExporter, NumbersAsTheConversionReadsTheirTexts) {
  const FieldValue max = to_field_value(UINT64_MAX);
  const FieldValue min = to_field_value(INT64_MIN);
  const FieldValue deferred_digits =
      to_field_value(deferred_number<[](std::uint64_t w) { return std::to_string(w); }>(42));
  const std::vector<SpanRecord> batch{
      span({attr("u", max), attr("s", min), attr("zero", to_field_value(0)),
            attr("minus", to_field_value(-1)), attr("yes", to_field_value(true)),
            attr("no", to_field_value(false)), attr("wide", to_field_value(~u128{0})),
            attr("real", to_field_value(-0.25)), attr("d", deferred_digits)}),
      span({attr("thread.id", to_field_value(std::int64_t{12})), attr("tid", max)}),
      span({attr("thread.id", max), attr("pid", to_field_value(std::uint64_t{UINT32_MAX}))}),
      span({attr("thread.id", to_field_value(u128{99})), attr("pid", to_field_value(0))}),
      span({attr("thread.id", to_field_value(7.0))}),
      span({attr("thread.id", deferred_digits), attr("tid", to_field_value(0u))}),
      span({attr("cat", to_field_value(-5)), attr("name", to_field_value(17u)),
            attr("thread.name", to_field_value(false)), attr("thread.id", to_field_value(3)),
            attr("device_name", to_field_value(INT64_MIN))}),
      span({attr("k", to_field_value(1)), attr("k", to_field_value("one")),
            attr("k", to_field_value(-1)), attr("j", to_field_value("x")),
            attr("j", to_field_value(2u)), attr("span_id", to_field_value(5))}),
      // Refused: ids that read as no number or one out of range.
      span({attr("pid", to_field_value(std::uint64_t{UINT32_MAX} + 1))}),
      span({attr("pid", to_field_value(-1))}),
      span({attr("tid", to_field_value(-2))}),
      span({attr("tid", to_field_value(true))}),
      span({attr("thread.id", min)}),
      span({attr("thread.id", to_field_value(-0.5))}),
  };
  Trace t;
  ASSERT_TRUE(t.exporter->export_batch(batch));
  EXPECT_EQ(*t.text, converted_lines(batch));
  ASSERT_TRUE(t.exporter->shutdown());
  // Names read from an integer's and a boolean's texts.
  for (const std::string& line :
       {fmt::format(
            R"({{"args":{{"name":"false"}},"name":"thread_name","ph":"M","pid":{},"tid":3}})",
            process_id()),
        fmt::format(R"({{"args":{{"name":"-9223372036854775808"}},"name":"process_name","ph":"M",)"
                    R"("pid":{}}})",
                    process_id())})
    EXPECT_NE(t.text->find(line), std::string::npos) << line;
}

// The writer works out how the spans of a list of names are written once
// for the list, and knows it again by the names' places: lists of the same
// texts at other places, of names at one place with other lengths, more
// lists than it remembers, each written as the conversion writes it.
TEST(ChromeExporter, SpansOfManyListsOfNamesAsTheConversionWritesThem) {
  static constexpr char kNames[] = "span_idcatnamethread.id";
  const std::string elsewhere = "span_id";
  const std::vector<std::string_view> pool{
      "a",
      "k",
      "cat",
      "name",
      "tid",
      "span_type",
      "thread.id",
      std::string_view(kNames, 4),       // "span"
      std::string_view(kNames, 7),       // "span_id"
      std::string_view(kNames, 2),       // "sp"
      std::string_view(kNames + 7, 3),   // "cat"
      std::string_view(kNames + 10, 4),  // "name"
      std::string_view(kNames + 14, 9),  // "thread.id"
      elsewhere,
  };
  std::vector<SpanRecord> batch;
  // One after the other: names at one place with other lengths, and the
  // same texts at other places.
  for (const std::size_t at : {7, 8, 9, 7, 10, 11, 12, 2, 10, 3, 11, 6, 12, 0, 13, 8})
    for (int copies = 1; copies <= 2; ++copies) {
      std::vector<std::pair<std::string_view, FieldValue>> attributes;
      for (int c = 0; c < copies; ++c) attributes.emplace_back(pool[at], to_field_value(c + 1));
      batch.push_back(span(std::move(attributes)));
    }
  std::uint64_t state = 12345;
  for (int r = 0; r < 300; ++r) {
    std::vector<std::pair<std::string_view, FieldValue>> attributes;
    const int count = r % 6;
    for (int a = 0; a < count; ++a) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const std::string_view key = pool[(state >> 33) % pool.size()];
      attributes.emplace_back(key, (state >> 20) % 2 == 0 ? to_field_value(r * 10 + a)
                                                          : to_field_value(fmt::format("v{}", a)));
    }
    batch.push_back(span(std::move(attributes)));
  }
  const std::string expected = converted_lines(batch);
  Trace t;
  ASSERT_TRUE(t.exporter->export_batch(batch));
  EXPECT_EQ(*t.text, expected);
  std::reverse(batch.begin(), batch.end());
  Trace reversed;
  ASSERT_TRUE(reversed.exporter->export_batch(batch));
  EXPECT_EQ(*reversed.text, converted_lines(batch));
}

TEST(ChromeExporter, IdsAsHexDigitsOfEveryPlace) {
  // Each bit of each id alone, and ids of every digit, in complete and async
  // events (whose "id" is the span id too).
  const u128 mixed = (u128{0xfedcba9876543210} << 64) | 0x0123456789abcdef;
  std::vector<SpanRecord> batch;
  for (int bit = 0; bit <= 128; ++bit) {
    SpanRecord s = bit % 2 == 0 ? span() : span({attr("span_type", to_field_value(1))});
    s.trace_id = bit < 128 ? u128{1} << bit : mixed;
    s.span_id = bit < 128 ? std::uint64_t{1} << (bit % 64) : static_cast<std::uint64_t>(mixed);
    s.parent_span_id = static_cast<std::uint64_t>(mixed >> (bit % 64));
    batch.push_back(s);
  }
  std::string expected = "[";
  for (const SpanRecord& s : batch) {
    const auto events = span_to_chrome_event(s, kInit);
    ASSERT_TRUE(events);
    for (const TraceSpan& e : *events) {
      if (expected.size() > 1) expected += ",";
      expected += e.to_json() + "\n";
    }
  }
  Trace t;
  ASSERT_TRUE(t.exporter->export_batch(batch));
  EXPECT_EQ(*t.text, expected);
}

TEST(ChromeExporter, AnEmptyTraceIsTwoBrackets) {
  Trace t;
  ASSERT_TRUE(t.exporter->shutdown());
  EXPECT_EQ(*t.text, "[]");
}

TEST(ChromeExporter, ThreadNamesFromTheFirstSpanOrTheTidInHex) {
  Trace t;
  const std::vector<SpanRecord> batch{
      span({attr("pid", to_field_value(4242)), attr("tid", to_field_value(17))}),
      span({attr("pid", to_field_value(4242)), attr("tid", to_field_value(18)),
            attr("thread.name", to_field_value("first"))}),
      span({attr("pid", to_field_value(4242)), attr("tid", to_field_value(18)),
            attr("thread.name", to_field_value("second"))}),
  };
  ASSERT_TRUE(t.exporter->export_batch(batch));
  ASSERT_TRUE(t.exporter->shutdown());
  const std::string expected =
      "[" + span_to_chrome_event(batch[0], kInit).value()[0].to_json() + "\n," +
      span_to_chrome_event(batch[1], kInit).value()[0].to_json() + "\n," +
      span_to_chrome_event(batch[2], kInit).value()[0].to_json() + "\n" +
      R"(,{"args":{"name":"0x11"},"name":"thread_name","ph":"M","pid":4242,"tid":17})"
      "\n"
      R"(,{"args":{"sort_index":"17"},"name":"thread_sort_index","ph":"M","pid":4242,"tid":17})"
      "\n"
      R"(,{"args":{"name":"first"},"name":"thread_name","ph":"M","pid":4242,"tid":18})"
      "\n"
      R"(,{"args":{"sort_index":"18"},"name":"thread_sort_index","ph":"M","pid":4242,"tid":18})"
      "\n"
      "]";
  EXPECT_EQ(*t.text, expected);
  testing::TraceCheck check;
  EXPECT_EQ(testing::check_trace(*t.text, check), "");
  EXPECT_EQ(check.events, 3u);
}

TEST(ChromeExporter, DeviceNamesAndAsyncSpans) {
  Trace t;
  const std::vector<SpanRecord> batch{
      span({attr("device_name", to_field_value("npu0pe0")), attr("span_type", to_field_value(1))}),
  };
  ASSERT_TRUE(t.exporter->export_batch(batch));
  ASSERT_TRUE(t.exporter->shutdown());
  EXPECT_NE(t.text->find(fmt::format(
                R"(,{{"args":{{"name":"npu0pe0"}},"name":"process_name","ph":"M","pid":{}}})",
                process_id())),
            std::string::npos);
  EXPECT_NE(t.text->find(R"({"args":{"name":"0x0"},"name":"thread_name")"), std::string::npos);
  testing::TraceCheck check;
  EXPECT_EQ(testing::check_trace(*t.text, check), "");
  EXPECT_EQ(check.events, 2u);
}

TEST(ChromeExporter, ARefusedSpanIsLeftOutAndTheFileStaysValid) {
  Trace t;
  SpanRecord early = span();
  early.start = kInit - 1s;
  const std::vector<SpanRecord> batch{early, span()};
  ASSERT_TRUE(t.exporter->export_batch(batch));
  ASSERT_TRUE(t.exporter->shutdown());
  testing::TraceCheck check;
  EXPECT_EQ(testing::check_trace(*t.text, check), "");
  EXPECT_EQ(check.events, 1u);
}

TEST(ChromeExporter, BeginFailsWhenTheBracketCannotBeWritten) {
  auto full = FileWriter::create("/dev/full", 0).value();
  const auto exporter = Exporter::begin(std::move(full));
  ASSERT_FALSE(exporter.has_value());
  EXPECT_NE(exporter.error().to_string().find("No space left on device"), std::string::npos);
}

}  // namespace
}  // namespace oskavel_telemetry::chrome
