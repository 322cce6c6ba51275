// Loop limits, SRAM word indices, the vector-engine unit numbers and the
// Graphviz dump sink.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-isa/src/alu_id.h"
#include "npu-isa/src/dag_dot_sink.h"
#include "npu-isa/src/limit.h"
#include "npu-isa/src/params.h"
#include "npu-isa/src/sequencer_strides.h"
#include "npu-utils/tests/stop_text.h"

namespace npu_isa {
namespace {

using Entries = std::array<std::uint16_t, 8>;

// Checks the conversions and printed forms of the instruction-set helpers, mostly through tables
// or exact values at the edges of their ranges. Tests whose results depend on the chip put a
// configuration in place before the first call. The sink test works on real files in a temporary
// directory.
TEST(LimitTest, FromDims) {
  struct Case {
    std::vector<std::uint64_t> dims;  // outermost first
    std::string expected;             // entries, or the error text
  };
  // The row of nine sizes starting with 100000 breaks two rules at once and reports the count,
  // because the count is checked before any size is narrowed.
  const std::vector<Case> cases = {
      {{}, "Limit([1, 1, 1, 1, 1, 1, 1, 1])"},
      {{2, 3}, "Limit([3, 2, 1, 1, 1, 1, 1, 1])"},
      {{1, 2, 3, 4, 5, 6, 7, 8}, "Limit([8, 7, 6, 5, 4, 3, 2, 1])"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "insufficient sequencer entries: required 9"},
      {{100000, 1, 2, 3, 4, 5, 6, 7, 8}, "insufficient sequencer entries: required 9"},
      {{65535}, "Limit([65535, 1, 1, 1, 1, 1, 1, 1])"},
      {{65536}, "65536 is too large for Limit"},
      {{70000, 80000}, "80000 is too large for Limit"},  // innermost reported first
  };
  for (const auto& tc : cases) {
    auto r = Limit::from_dims(tc.dims);
    // Success and failure are both compared as text, so one table covers the two outcomes.
    EXPECT_EQ(r ? npu_utils::debug(*r) : r.error().to_string(), tc.expected);
  }
  EXPECT_EQ(max_sequencer_entries(), 8u);
  EXPECT_EQ(sequencer_zero_fill(), 0u);
  EXPECT_EQ(npu_utils::debug(InsufficientSequencerEntries{9}),
            "InsufficientSequencerEntries { required: 9 }");
}

TEST(SequencerStridesTest, FromOutermostStrides) {
  // sequencer_strides asks the process-wide configuration for its kind, so a known preset is put
  // in place first.
  npu_config::ScopedGlobalConfig config(*npu_config::Config::from_name("corvanta"));
  struct Case {
    std::vector<std::int64_t> strides;  // outermost first
    std::string expected;               // entries, or the error text
  };
  // Both ends of the signed 32-bit range are accepted, and one below the minimum fails. Missing
  // entries are 0 here, where the limits use 1.
  const std::vector<Case> cases = {
      {{64, 8, 1}, "SequencerStrides([1, 8, 64, 0, 0, 0, 0, 0])"},
      {{}, "SequencerStrides([0, 0, 0, 0, 0, 0, 0, 0])"},
      {{1, 2, 3, 4, 5, 6, 7, 8}, "SequencerStrides([8, 7, 6, 5, 4, 3, 2, 1])"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "insufficient sequencer entries: required 9"},
      // The count is checked before any stride.
      {{std::int64_t{1} << 32, 1, 1, 1, 1, 1, 1, 1, 1},
       "insufficient sequencer entries: required 9"},
      {{std::int64_t{1} << 32}, "out of range integral type conversion attempted"},
      {{4, -1}, "SequencerStrides([-1, 4, 0, 0, 0, 0, 0, 0])"},
      {{-(std::int64_t{1} << 31), 2147483647},
       "SequencerStrides([2147483647, -2147483648, 0, 0, 0, 0, 0, 0])"},
      {{-(std::int64_t{1} << 31) - 1}, "out of range integral type conversion attempted"},
  };
  for (const auto& tc : cases) {
    auto r = sequencer_strides(7, tc.strides);
    EXPECT_EQ(r ? npu_utils::debug(r->strides) : r.error().to_string(), tc.expected);
    if (r) {
      EXPECT_EQ(r->base, 7u);
    }
  }
  // The base is unsigned and passes through without a range check; the same number as a stride
  // would fail, being above 2147483647.
  EXPECT_EQ(sequencer_strides(4294967295u, std::vector<std::int64_t>{1})->base, 4294967295u);
}

TEST(SequencerStridesTest, AsksTheChipForItsKind) {
  npu_config::Config seven = *npu_config::Config::from_name("corvanta");
  // The stride and base of the call below are valid, so the unknown id is the only thing that can
  // stop it. This holds the kind query in place even though its result is discarded.
  seven.architecture_id = 7;
  npu_config::ScopedGlobalConfig config(seven);
  EXPECT_EQ(npu_utils::testing::stop_text(
                [] { (void)sequencer_strides(0, std::vector<std::int64_t>{1}); }),
            "invalid architecture id: 7");
}

TEST(ParamsTest, SramWordIndexWithWidthEight) {
  npu_config::ScopedGlobalConfig config(*npu_config::Config::from_name("tamrel"));
  EXPECT_EQ(global_sram_access_width(), 8u);
  EXPECT_EQ(global_total_dram_bulk(), 32u * 64u);
  EXPECT_EQ(*sram_word_address(0), 0u);
  EXPECT_EQ(*sram_word_address(16), 2u);
  // 12 lies between the word boundaries 8 and 16, and the error carries the width that was
  // required.
  EXPECT_EQ(sram_word_address(12).error(), ParamError::alignment_error(8));
  EXPECT_EQ(sram_word_address(12).error().to_string(), "8 alignment is required.");
  // 2^30 words of 8 bytes is the first aligned address whose index needs 31 bits; the next check
  // takes the last index that fits, 2^30 - 1.
  EXPECT_EQ(sram_word_address(8ull << 30).error(), ParamError::try_from_error());
  EXPECT_EQ(*sram_word_address(8ull * ((1ull << 30) - 1)), 1073741823u);
  EXPECT_EQ(address_to_bytes(1073741823u), 8ull * 1073741823u);
  // The second member is the value cut to 32 bits, not to 30: 2^30 comes back whole, while 2^32 +
  // 5 comes back as 5.
  EXPECT_EQ(exceeds_30_bit_field(1ull << 30), std::make_pair(true, std::uint32_t{1} << 30));
  EXPECT_EQ(exceeds_30_bit_field((1ull << 32) + 5), std::make_pair(true, std::uint32_t{5}));
  EXPECT_EQ(exceeds_30_bit_field(7), std::make_pair(false, std::uint32_t{7}));
}

TEST(ParamsTest, ClampToAccessWidth) {
  npu_config::Config wide = *npu_config::Config::from_name("corvanta");
  // With a width of 32 the three inputs fall below w, between w and 2w, and above 2w, one for each
  // branch of the clamp.
  wide.sram_access_width = 32;
  npu_config::ScopedGlobalConfig config(wide);
  EXPECT_EQ(clamp_to_access_width(10), 0u);
  EXPECT_EQ(clamp_to_access_width(40), 8u);
  EXPECT_EQ(clamp_to_access_width(100), 32u);
}

TEST(ParamsTest, FrexpAndConversions) {
  // The exponent comes first in the pair: 8 = 0.5 * 2^4 and -3 = -0.75 * 2^2.
  EXPECT_EQ(frexp_parts(8.0), std::make_pair(4, 0.5));
  EXPECT_EQ(frexp_parts(-3.0), std::make_pair(2, -0.75));
  EXPECT_EQ(frexp_parts(0.0), std::make_pair(0, 0.0));
  EXPECT_EQ(into_field(std::uint32_t{7}), 7u);
  EXPECT_EQ(into_field(std::uint64_t{1} << 40), std::uint64_t{1} << 40);
  EXPECT_EQ(*try_into_field(std::uint32_t{UINT32_MAX}), UINT32_MAX);
  EXPECT_EQ(npu_utils::debug(ConvertError{}), "ConvertError");
  // The debug form is the bare name, while the fmt form has a prefix, so the two cannot stand in
  // for each other in compared text.
  EXPECT_EQ(fmt::format("{}", ConvertError{}), "bitwise_type::ConvertError");
  EXPECT_EQ(npu_utils::debug(ParamError::alignment_error(8)), "AlignmentError { required: 8 }");
  EXPECT_EQ(ParamError::apply_error().to_string(), "interal application failed.");
}

TEST(AluIdTest, NumbersNamesAndFpUnits) {
  EXPECT_EQ(AluId::from_index(30), AluId::ConcatLayer);
  // 31 and every larger index end up as the same value, so the original number cannot be recovered
  // from the id.
  EXPECT_EQ(AluId::from_index(31).value(), 31u);
  EXPECT_EQ(AluId::from_index(1000).value(), 31u);
  EXPECT_FALSE(AluId::from_index(1000).is_unit());
  EXPECT_EQ(fmt::format("{}", AluId(AluId::GReduceMax)), "GReduceMax");
  EXPECT_EQ(npu_utils::debug(AluId(AluId::Branch)), "Branch");
  std::vector<int> fp;
  for (int i = 0; i < 31; ++i) {
    if (AluId::from_index(static_cast<std::uint64_t>(i)).in_fp_unit_set()) fp.push_back(i);
  }
  // The set is not one range: 10 to 15 are adjacent, while 24 and 30 stand alone.
  EXPECT_EQ(fp, (std::vector<int>{10, 11, 12, 13, 14, 15, 24, 30}));
  EXPECT_EQ(fmt::format("{}", HalfSelect::SecondHalf), "SecondHalf");
  EXPECT_EQ(static_cast<int>(HalfSelect::Full), 2);
}

TEST(DagDotSinkTest, WritesWholeFileAndNothingWithoutPath) {
  char pattern[] = "/tmp/npu-isa-dot-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern is a writable array and serves as
  // the directory name only after this call.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  {
    DagDotSink unset;
    unset.append("a -> b;\n");
    // An error code converts to true when it holds an error, so false means the flush succeeded.
    EXPECT_FALSE(unset.flush());
  }
  // Checked after the block, so the flush made by the destructor is covered as well as the
  // explicit one.
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // Neither "deep" nor "er" exists yet, so the flush has to create both before it can open the
  // file.
  const auto file = dir / "deep" / "er" / "graph.dot";
  {
    DagDotSink sink;
    DagDotSink copy = sink;  // copies share one sink
    copy.set_path(file);
    sink.append("a -> b;\n");
    EXPECT_FALSE(sink.flush());
    // Added after the explicit flush, so this edge reaches the file only through the write made
    // when the last holder goes.
    copy.append("b -> c;\n");
  }  // the last holder flushes once more
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The first edge was written by both flushes but appears once, because each flush truncates the
  // file.
  EXPECT_EQ(text.str(), "digraph DAG {\nrankdir=TB;\na -> b;\nb -> c;\n}\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace npu_isa
