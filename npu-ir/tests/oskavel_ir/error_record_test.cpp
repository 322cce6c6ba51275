// Display and debug forms of the error record.
#include <gtest/gtest.h>

#include "npu-ir/src/oskavel_ir/error_record.h"
#include "npu-ir/src/oskavel_ir/executable.h"

namespace npu_ir {
namespace {

// Pins the text of an error chain. Display gives the outermost message and nothing below it, while
// debug follows the sources down to the leaf. The last case takes its error from a failed decode,
// so a real decoding error goes through the same formatting.
TEST(ErrorRecord, DisplayIsTheMessageAlone) {
  const npu_utils::Error inner("io error: unexpected end of file");
  const npu_utils::Error wrapped("failed to deserialize OskavelIR", inner);
  EXPECT_EQ(error_display(inner), "io error: unexpected end of file");
  EXPECT_EQ(error_display(wrapped), "failed to deserialize OskavelIR");
  EXPECT_EQ(error_display(npu_utils::Error(inner).context("outer")), "outer");
}

TEST(ErrorRecord, DebugShowsMessageThenSource) {
  const npu_utils::Error leaf("bad \"kind\"");
  // A leaf without a source prints as a bare quoted string, with its own quotes escaped and no
  // Error braces around it.
  EXPECT_EQ(error_debug(leaf), "\"bad \\\"kind\\\"\"");
  const npu_utils::Error wrapped("outer", leaf);
  EXPECT_EQ(error_debug(wrapped), "Error { msg: \"outer\", source: \"bad \\\"kind\\\"\" }");
  // Context lines wrap from the outside in.
  const npu_utils::Error chained = npu_utils::Error(wrapped).context("first").context("second");
  // The context added last is outermost, so "second" encloses "first", which encloses the original
  // pair.
  EXPECT_EQ(error_debug(chained),
            "Error { msg: \"second\", source: Error { msg: \"first\", source: Error { msg: "
            "\"outer\", source: \"bad \\\"kind\\\"\" } } }");
  // Passing true selects the multi-line form, with four spaces of indent and a comma after the
  // last field too.
  EXPECT_EQ(error_debug(wrapped, true),
            "Error {\n    msg: \"outer\",\n    source: \"bad \\\"kind\\\"\",\n}");
}

TEST(ErrorRecord, DecodingErrorOfAnEmptyExecutable) {
  auto e = Executable::deserialize({});
  ASSERT_FALSE(e.has_value());
  const npu_utils::Error wrapped("failed to deserialize OskavelIR: ", e.error().to_error());
  EXPECT_EQ(error_debug(wrapped),
            "Error { msg: \"failed to deserialize OskavelIR: \", source: \"io error: unexpected "
            "end of file\" }");
}

}  // namespace
}  // namespace npu_ir
