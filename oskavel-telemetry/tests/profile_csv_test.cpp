// The CSV a data-frame profile collects, written by the CSV exporter from the
// spans a profiled run makes: host inferences with operators (operator_index
// 0, a name with a comma, quotes and a line break), a record span without a
// category, device tasks with instructions and an I/O wait, a task whose
// children are only a load and a store, a task with overlapping children.
// The Python profiler's report tests read this file (tests/data); set
// OSKAVEL_UPDATE_GOLDENS=1 to write it anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "oskavel-telemetry/src/exporter/csv_exporter.h"

namespace oskavel_telemetry {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kBase = 1765000000000000000;

struct Row {
  u128 trace;
  std::uint64_t parent, id;
  std::int64_t start, end;
  std::vector<std::pair<std::string_view, FieldValue>> attributes;
};

SpanRecord record_of(Row row) {
  SpanRecord s;
  s.trace_id = row.trace;
  s.parent_span_id = row.parent;
  s.span_id = row.id;
  s.start = SystemTime(nanoseconds(kBase + row.start));
  s.end = SystemTime(nanoseconds(kBase + row.end));
  s.attributes = std::move(row.attributes);
  return s;
}

std::vector<std::pair<std::string_view, FieldValue>> host(std::string name, std::uint64_t thread) {
  return {{"thread.name", to_field_value("oskavel-worker")},
          {"thread.id", to_field_value(thread)},
          {"name", to_field_value(std::move(name))},
          {"cat", to_field_value("Runtime")}};
}

std::vector<std::pair<std::string_view, FieldValue>> op(std::string name, std::uint64_t index) {
  auto a = host(std::move(name), 5);
  a.emplace_back("operator_index", to_field_value(index));
  return a;
}

std::vector<std::pair<std::string_view, FieldValue>> device(
    std::string name, std::uint32_t pe, std::uint32_t execution,
    std::optional<std::uint32_t> instruction, bool dram = true) {
  std::vector<std::pair<std::string_view, FieldValue>> a{{"thread.id", to_field_value(9)},
                                                         {"name", to_field_value(std::move(name))},
                                                         {"cat", to_field_value("NPU")},
                                                         {"pid", to_field_value(77)}};
  if (dram) a.emplace_back("dram_base", to_field_value(4096));
  a.emplace_back("pe_index", to_field_value(pe));
  a.emplace_back("execution_index", to_field_value(execution));
  if (instruction) a.emplace_back("instruction_index", to_field_value(*instruction));
  return a;
}

// In the order the spans close.
std::vector<SpanRecord> profiled_run() {
  std::vector<Row> rows{
      {0xa1,
       0,
       0x7,
       100,
       900,
       {{"thread.id", to_field_value(3)}, {"name", to_field_value("warm-up")}}},
      {0xa1, 0x1, 0x4, 1500, 1800, host("Schedule", 3)},
      {0xd1, 0x10, 0x11, 2500, 3000, device("Load", 0, 0, 0)},
      {0xa1, 0x1, 0x2, 2000, 5000, op("Add", 0)},
      {0xd1, 0x10, 0x12, 3000, 6000, device("Conv", 0, 0, 1)},
      {0xd1, 0x10, 0x13, 6000, 6500, device("IoWait", 0, 0, std::nullopt, false)},
      {0xd1, 0x10, 0x14, 6500, 7500, device("Relu", 0, 0, 2)},
      {0xa1, 0x1, 0x3, 6000, 8000, op("Mul, \"half\"\nscaled", 1)},
      {0xd1, 0x10, 0x15, 7500, 9500, device("Store", 0, 0, 3)},
      {0xd1, 0, 0x10, 2500, 9500, device("Task", 0, 0, std::nullopt)},
      {0xa1, 0, 0x1, 1000, 21000, host("Inference", 3)},
      {0xd2, 0x20, 0x21, 31500, 32000, device("Load", 1, 1, 0)},
      {0xd2, 0x20, 0x22, 32000, 34000, device("Store", 1, 1, 1)},
      {0xd2, 0, 0x20, 31500, 34000, device("Task", 1, 1, std::nullopt)},
      {0xb2, 0x5, 0x6, 31000, 35000, op("Add", 0)},
      {0xd3, 0x30, 0x31, 40000, 43000, device("Conv", 0, 2, 0)},
      {0xd3, 0x30, 0x32, 41000, 44000, device("Pool", 0, 2, 1)},
      {0xd3, 0, 0x30, 40000, 44000, device("Task", 0, 2, std::nullopt)},
      {0xb2, 0, 0x5, 30000, 52000, host("Inference", 3)},
  };
  std::vector<SpanRecord> out;
  for (Row& row : rows) out.push_back(record_of(std::move(row)));
  return out;
}

TEST(ProfileCsv, TheProfilersFixtureIsWhatTheExporterWrites) {
  auto text = std::make_shared<std::string>();
  auto csv = CsvExporter::create(std::make_unique<StringWriter>(text), {"NPU", "Runtime"},
                                 {"cat", "name", "thread.id", "dram_base", "pe_index",
                                  "execution_index", "instruction_index", "operator_index"})
                 .value();
  ASSERT_TRUE(csv->export_batch(profiled_run()));
#ifndef OSKAVEL_TELEMETRY_TEST_DATA
  GTEST_SKIP() << "built without the fixture folder (a sanitizer build)";
#else
  const std::string path = std::string(OSKAVEL_TELEMETRY_TEST_DATA) + "/profile.csv";
  if (const char* update = std::getenv("OSKAVEL_UPDATE_GOLDENS"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << *text;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(*text, expected.str());
#endif
}

}  // namespace
}  // namespace oskavel_telemetry
