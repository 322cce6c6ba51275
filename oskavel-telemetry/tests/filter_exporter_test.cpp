// The category filter in front of an exporter, and the file writer over an
// adopted descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "oskavel-telemetry/src/exporter/filter_exporter.h"

namespace oskavel_telemetry {
namespace {

// Keeps what it is given; fails when told to.
struct Recording final : SpanExporter {
  // Both pointers lead to locals of the test, because the exporter itself is moved into the filter
  // and is then out of the test's reach. They have no default, so a test sets them before a batch
  // or a shutdown arrives.
  std::vector<std::vector<std::string>>* batches;
  bool* shut;
  bool fail = false;
  npu_utils::Result<void> export_batch(std::span<const SpanRecord> batch) override {
    std::vector<std::string> names;
    for (const SpanRecord& s : batch) names.push_back(s.name);
    // The names are stored before the failure check, so a batch that is answered with an error
    // still counts as delivered.
    batches->push_back(std::move(names));
    if (fail) return npu_utils::fail("inner failed");
    return {};
  }
  npu_utils::Result<void> shutdown() override {
    *shut = true;
    return {};
  }
  std::string debug() const override { return "Recording"; }
};

SpanRecord span(std::string name, std::optional<FieldValue> cat) {
  SpanRecord s;
  s.name = std::move(name);
  // Without a category the attribute is absent altogether, which the filter treats differently
  // from a category that is an empty string.
  if (cat) s.attributes.emplace_back("cat", *cat);
  return s;
}

TEST(FilterExporter, PassesAllowedCategoriesAndSpansWithoutOneInOrder) {
  std::vector<std::vector<std::string>> batches;
  bool shut = false;
  auto inner = std::make_unique<Recording>();
  inner->batches = &batches;
  inner->shut = &shut;
  FilterExporter filter({"NPU", "5"}, std::move(inner));
  // Matching is exact on the text of the value: "npu" does not match "NPU", while the number 5
  // matches the entry "5". The empty category is dropped like any other that is not listed, but a
  // span with no category passes.
  const std::vector<SpanRecord> batch{
      span("record", std::nullopt),
      span("device", to_field_value("NPU")),
      span("lower", to_field_value("npu")),
      span("host", to_field_value("Runtime")),
      span("number", to_field_value(5)),
      span("empty", to_field_value("")),
      span("device 2", to_field_value("NPU")),
  };
  ASSERT_TRUE(filter.export_batch(batch));
  // A batch that loses all its spans is still handed on, as an empty one; it is the `{}` between
  // the two others in the expected list.
  ASSERT_TRUE(filter.export_batch(std::vector<SpanRecord>{span("x", to_field_value("Runtime"))}));
  ASSERT_TRUE(filter.export_batch(std::vector<SpanRecord>{span("y", std::nullopt)}));
  const std::vector<std::vector<std::string>> expected{
      {"record", "device", "number", "device 2"}, {}, {"y"}};
  EXPECT_EQ(batches, expected);
  ASSERT_TRUE(filter.shutdown());
  EXPECT_TRUE(shut);
  EXPECT_EQ(filter.debug(), "FilterExporter { allowed_cats: [\"NPU\", \"5\"], inner: Recording }");
}

TEST(FilterExporter, AnErrorOfTheInnerExporterIsItsOwn) {
  std::vector<std::vector<std::string>> batches;
  bool shut = false;
  auto inner = std::make_unique<Recording>();
  inner->batches = &batches;
  inner->shut = &shut;
  inner->fail = true;
  // With nothing allowed the "NPU" span is dropped, yet the inner exporter is called with the
  // empty batch, and its error comes back with the text unchanged.
  FilterExporter filter({}, std::move(inner));
  auto r = filter.export_batch(std::vector<SpanRecord>{span("a", to_field_value("NPU"))});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "inner failed");
  EXPECT_EQ(batches.size(), 1u);
}

// Reads the attributes of some names.
struct SomeNames final : SpanExporter {
  std::vector<std::string> names{"name", "cat"};
  npu_utils::Result<void> export_batch(std::span<const SpanRecord>) override { return {}; }
  npu_utils::Result<void> shutdown() override { return {}; }
  std::string debug() const override { return "SomeNames"; }
  const std::vector<std::string>* attribute_names() const override { return &names; }
};

// The filter reads the category: in front of an exporter of some
// attributes, it reads those and "cat"; in front of one of all, all.
TEST(FilterExporter, ReadsTheInnerExportersAttributesAndTheCategory) {
  FilterExporter some({"NPU"}, std::make_unique<SomeNames>());
  ASSERT_NE(some.attribute_names(), nullptr);
  // The filter appends "cat" without looking for it in the inner list, so a list that already has
  // it ends up with two.
  EXPECT_EQ(*some.attribute_names(), (std::vector<std::string>{"name", "cat", "cat"}));
  // Recording does not override `attribute_names`, and the null it inherits stands for all
  // attributes; the filter has to pass that null on instead of a list holding just "cat".
  auto all = std::make_unique<Recording>();
  EXPECT_EQ(all->attribute_names(), nullptr);
  EXPECT_EQ(FilterExporter({"NPU"}, std::move(all)).attribute_names(), nullptr);
}

TEST(FileWriter, AnAdoptedDescriptorIsWrittenAndClosedWithTheWriter) {
  char path[] = "/tmp/oskavel-file-writer-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // The writer takes over the duplicate, so the test keeps `fd` open to read the file after the
  // writer has closed its own descriptor.
  const int dup = ::dup(fd);
  {
    auto writer = FileWriter::adopt(dup, "the profile", 4);
    ASSERT_TRUE(writer->write("ab"));
    ASSERT_TRUE(writer->write("cdef"));
  }
  EXPECT_EQ(::fcntl(dup, F_GETFD), -1);  // closed with the writer
  char text[8] = {};
  // Duplicated descriptors share one file offset, which the writes have moved to 6, so the read
  // names offset 0 itself. Six bytes into a zeroed buffer of eight leave the terminator for the
  // string comparison.
  EXPECT_EQ(::pread(fd, text, sizeof text, 0), 6);
  EXPECT_STREQ(text, "abcdef");
  ::close(fd);
  std::remove(path);

  // On Linux every write to this device fails for lack of space. The error starts with the
  // description given to `adopt`; the rest of its text is left unchecked.
  auto full = FileWriter::adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC), "the profile", 0);
  auto failed = full->write("x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("failed to write the profile: "), std::string::npos);
}

}  // namespace
}  // namespace oskavel_telemetry
