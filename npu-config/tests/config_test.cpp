// Validation order and texts, the architecture kinds, derived values and the
// debug form of the chip configuration record.
#include "npu-config/src/config.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/presets.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/tests/stop_text.h"

namespace npu_config {
namespace {

using npu_utils::testing::stop_text;

// Expected texts are compared as whole strings, so the spacing counts: two spaces before `left`,
// one before `right`, as the message has it. The arguments are the printed values of the two
// sides: eq_text("2", "0") stands for a remainder of 2 where 0 was required.
std::string eq_text(std::string_view l, std::string_view r) {
  return "assertion failed: `(left == right)`\n  left: `" + std::string(l) + "`,\n right: `" +
         std::string(r) + "`";
}

// Returns a fresh copy by value, so a case can change its fields without touching any other case.
// The lookup result is dereferenced without a check, so the name has to be one that from_name
// knows.
Config tamrel() {
  return *Config::from_name("tamrel");
}
Config corvanta() {
  return *Config::from_name("corvanta");
}

// One record to validate. `make` runs inside the loop, and `expected` serves twice: as the text
// validate() stops with and as the error text of check().
struct ValidationCase {
  const char* what;
  std::function<Config()> make;
  std::string expected;  // empty: passes
};

// Validation reports the first rule that fails, so both the texts and the order of the checks are
// fixed here. Moving a check in the validator can change which text a record with several bad
// fields gives.
TEST(ConfigValidate, FailuresInOrder) {
  const std::vector<ValidationCase> cases = {
      {"tamrel preset", [] { return tamrel(); }, ""},
      {"num_pe 0",
       [] {
         auto c = tamrel();
         c.num_pe = 0;
         return c;
       },
       "assertion failed: self.num_pe >= 1"},
      {"num_pe 0 before num_slices 3",
       [] {
         // Both fields are bad here, and the num_pe text is expected, which holds only while
         // num_pe is tested before num_slices.
         auto c = tamrel();
         c.num_pe = 0;
         c.num_slices = 3;
         return c;
       },
       "assertion failed: self.num_pe >= 1"},
      {"num_slices 0",
       [] {
         // Zero is not a power of two, so it needs no check of its own and gives the same text as
         // 3.
         auto c = tamrel();
         c.num_slices = 0;
         return c;
       },
       "assertion failed: self.num_slices.is_power_of_two()"},
      {"num_slices 3",
       [] {
         auto c = tamrel();
         c.num_slices = 3;
         return c;
       },
       "assertion failed: self.num_slices.is_power_of_two()"},
      {"num_operands 6",
       [] {
         auto c = tamrel();
         c.num_operands = 6;
         return c;
       },
       "assertion failed: self.num_operands.is_power_of_two()"},
      {"mac_width 30 fails the multiple of 4 before the range",
       [] {
         // 30 % 4 is 2, which is the left value in the expected text.
         auto c = tamrel();
         c.mac_width = 30;
         return c;
       },
       eq_text("2", "0")},
      {"mac_width 52 above the shift register",
       [] {
         // 52 is a multiple of 4, so it gets past the remainder check and reaches the range check,
         // where the upper bound stops it.
         auto c = tamrel();
         c.mac_width = 52;
         return c;
       },
       "assertion failed: self.mac_width >= 1 && self.mac_width <= self.shift_register_width"},
      {"mac_width 0",
       [] {
         // 0 % 4 is 0, so the remainder check lets zero through and the lower bound of the range
         // has to catch it.
         auto c = tamrel();
         c.mac_width = 0;
         return c;
       },
       "assertion failed: self.mac_width >= 1 && self.mac_width <= self.shift_register_width"},
      {"sram_access_width 0",
       [] {
         auto c = tamrel();
         c.sram_access_width = 0;
         return c;
       },
       "assertion failed: self.sram_access_width >= 1 && self.sram_access_width <= self.mac_width"},
      {"sram_access_width 40",
       [] {
         auto c = tamrel();
         c.sram_access_width = 40;
         return c;
       },
       "assertion failed: self.sram_access_width >= 1 && self.sram_access_width <= self.mac_width"},
      {"sram_access_width 12",
       [] {
         // 12 lies inside the allowed range, so the divisibility check that follows answers
         // instead. Its left value, 8, is what remains after dividing by 12, as 32 % 12 would
         // give.
         auto c = tamrel();
         c.sram_access_width = 12;
         return c;
       },
       eq_text("8", "0")},
      {"mac_height 3",
       [] {
         auto c = tamrel();
         c.mac_height = 3;
         return c;
       },
       "assertion failed: self.mac_height.is_power_of_two()"},
      {"fetch_network_width 20",
       [] {
         auto c = tamrel();
         c.fetch_network_width = 20;
         return c;
       },
       eq_text("4", "0")},
      {"fetch_network_width 0",
       [] {
         // A zero divisor stops with a text of its own, not with an equality text, so this case
         // differs from the widths 20 and 24, which fail a comparison.
         auto c = tamrel();
         c.fetch_network_width = 0;
         return c;
       },
       "attempt to calculate the remainder with a divisor of zero"},
      {"fetch_network_width 24",
       [] {
         auto c = tamrel();
         c.fetch_network_width = 24;
         return c;
       },
       eq_text("1", "0")},
      {"num_data_memory_networks 0",
       [] {
         auto c = tamrel();
         c.num_data_memory_networks = 0;
         return c;
       },
       "attempt to calculate the remainder with a divisor of zero"},
      {"num_data_memory_networks 3",
       [] {
         auto c = tamrel();
         c.num_data_memory_networks = 3;
         return c;
       },
       eq_text("1", "0")},
      {"instruction memory at the limit",
       [] {
         // 1048576 is 1 << 20, and the comparison is `<=`, so the limit itself passes while
         // 1048577 in the next case fails.
         auto c = tamrel();
         c.size_instruction_memory = 1048576;
         return c;
       },
       ""},
      {"instruction memory above the limit",
       [] {
         auto c = tamrel();
         c.size_instruction_memory = 1048577;
         return c;
       },
       "assertion failed: self.size_instruction_memory() <= (1 << "
       "TAMREL_INSTRUCTION_ADDR_BIT_LEN)"},
      {"id 1000 keeps the limit",
       [] {
         // Id 1000 is Tamrel-like without being Tamrel, as the kinds table below shows, yet the
         // instruction memory limit still applies to it.
         auto c = tamrel();
         c.architecture_id = 1000;
         c.size_instruction_memory = 1048577;
         return c;
       },
       "assertion failed: self.size_instruction_memory() <= (1 << "
       "TAMREL_INSTRUCTION_ADDR_BIT_LEN)"},
      {"id 3",
       [] {
         auto c = tamrel();
         c.architecture_id = 3;
         return c;
       },
       "invalid architecture id: 3"},
      {"corvanta preset", [] { return corvanta(); }, ""},
      {"corvanta without physical pages",
       [] {
         // The page size comes from a division by physical_pages, so zero gives the division text
         // and not the remainder text seen in other cases.
         auto c = corvanta();
         c.physical_pages = 0;
         return c;
       },
       "attempt to divide by zero"},
      {"corvanta address space",
       [] {
         // With pages of 32768 bytes, 127 virtual pages cover 127 * 32768 = 4161536, one page
         // short of the 4194304 bytes of address space.
         auto c = corvanta();
         c.virtual_pages = 127;
         return c;
       },
       eq_text("4194304", "4161536")},
      {"corvanta slices per PE 0",
       [] {
         auto c = corvanta();
         c.num_slices_per_pe = 0;
         return c;
       },
       "attempt to calculate the remainder with a divisor of zero"},
      {"corvanta slices per PE 128",
       [] {
         // More slices per PE than there are slices leaves the whole count as the remainder: 64 %
         // 128 is 64, not 0.
         auto c = corvanta();
         c.num_slices_per_pe = 128;
         return c;
       },
       eq_text("64", "0")},
      {"corvanta instruction memory is not limited", [] { return corvanta(); }, ""},
      {"DRAM bulk above the access width",
       [] {
         // The preset's max_dram_access_width is 32, so 33 is the smallest bulk size that breaks
         // this rule.
         auto c = tamrel();
         c.size_dram_bulk = 33;
         return c;
       },
       "assertion failed: self.size_dram_bulk() <= self.max_dram_access_width()"},
  };
  // Each record goes through both entry points: validate(), which stops by throwing, and check(),
  // which returns the failure as a value. The two must agree on the outcome and on the exact text.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    const Config c = tc.make();
    if (tc.expected.empty()) {
      EXPECT_NO_THROW(c.validate());
      EXPECT_TRUE(c.check().has_value());
    } else {
      EXPECT_EQ(stop_text([&] { c.validate(); }), tc.expected);
      // This has to be an ASSERT because the next line reads error(), which needs a failed result.
      // It ends the whole test, so later cases do not run after it fails.
      ASSERT_FALSE(c.check().has_value());
      EXPECT_EQ(c.check().error().to_string(), tc.expected);
    }
  }
}

// Worked example of the page rule: 524288 / 16 gives pages of 32768 bytes, and 128 virtual pages
// of that size make 4194304, exactly the slice address space.
TEST(ConfigValidate, CorvantaPagesExample) {
  Config c = corvanta();
  c.size_sram_slice_address_space = 4194304;
  c.virtual_pages = 128;
  c.size_actual_sram_slice = 524288;
  c.physical_pages = 16;
  EXPECT_NO_THROW(c.validate());
}

// Fixes which ids exist and how the three predicates split them. Id 1000 is the odd one: it is
// Tamrel-like but neither Tamrel nor Corvanta.
TEST(ArchitectureKindTest, KindsAndTests) {
  struct Case {
    std::uint32_t id;
    ArchitectureKind kind;
    bool tamrel, tamrel_like, corvanta;
    std::vector<std::uint64_t> sizes;
  };
  const std::vector<Case> cases = {
      {0, ArchitectureKind::Tamrel, true, true, false, {8}},
      {1, ArchitectureKind::Corvanta, false, false, true, {1, 2, 4, 8, 16, 32}},
      {2, ArchitectureKind::TamrelB0, true, true, false, {8}},
      {1000, ArchitectureKind::Id1000, false, true, false, {8}},
  };
  for (const auto& tc : cases) {
    // Only the id changes on a Tamrel record, so the supported sizes must follow from the id and
    // not from other fields.
    Config c = tamrel();
    c.architecture_id = tc.id;
    EXPECT_EQ(c.architecture_kind(), tc.kind);
    EXPECT_EQ(is_tamrel(tc.kind), tc.tamrel);
    EXPECT_EQ(is_tamrel_like(tc.kind), tc.tamrel_like);
    EXPECT_EQ(is_corvanta(tc.kind), tc.corvanta);
    auto sizes = c.supported_sizes();
    EXPECT_EQ(std::vector<std::uint64_t>(sizes.begin(), sizes.end()), tc.sizes);
  }
  EXPECT_EQ(fmt::format("{}", ArchitectureKind::TamrelB0), "TamrelB0");
  EXPECT_EQ(npu_utils::debug(ArchitectureKind::Id1000), "Id1000");
  Config bad = tamrel();
  bad.architecture_id = 3;
  EXPECT_EQ(stop_text([&] { (void)bad.architecture_kind(); }), "invalid architecture id: 3");
  EXPECT_EQ(stop_text([&] { (void)bad.supported_sizes(); }), "invalid architecture id: 3");
}

// Each pair has the form (1 - n, n), with n being 16, 8 and 4: n halves each time the element
// width doubles. Other architectures stop instead of returning a range.
TEST(ConfigDerived, OffsetRangesOnlyOnTheSecondGeneration) {
  const Config c = corvanta();
  EXPECT_EQ(c.offset_range_4bit(), std::make_pair(std::int64_t{-15}, std::int64_t{16}));
  EXPECT_EQ(c.offset_range_8bit(), std::make_pair(std::int64_t{-7}, std::int64_t{8}));
  EXPECT_EQ(c.offset_range_16bit(), std::make_pair(std::int64_t{-3}, std::int64_t{4}));
  EXPECT_EQ(stop_text([] { (void)tamrel().offset_range_8bit(); }),
            "assertion failed: self.architecture_kind().is_corvanta()");
  // An unknown id stops in the kind lookup, before the Corvanta assertion can be evaluated, so the
  // id text is the one reported.
  Config seven = tamrel();
  seven.architecture_id = 7;
  EXPECT_EQ(stop_text([&] { (void)seven.offset_range_8bit(); }), "invalid architecture id: 7");
}

TEST(ConfigDerived, Widths) {
  Config c = tamrel();
  // Aligning rounds down to a multiple of the SRAM access width: 20 / 8 is 2 in integer division,
  // and 2 * 8 is 16. An access width of zero therefore stops in that division.
  c.fetch_network_width = 20;
  c.sram_access_width = 8;
  EXPECT_EQ(c.aligned_fetch_network_width(), 16u);
  c.sram_access_width = 0;
  EXPECT_EQ(stop_text([&] { (void)c.aligned_fetch_network_width(); }), "attempt to divide by zero");
  // Halving is integer division too, so the odd width 7 gives 3.
  c.ve_max_access_width = 7;
  EXPECT_EQ(c.ve_half_access_width(), 3u);
  EXPECT_EQ(tamrel().total_dram_bulk(), 32u * 64u);
  // The product must be formed in 64 bits. In 32-bit arithmetic these two factors would wrap
  // around to 1.
  Config big = tamrel();
  big.size_dram_bulk = UINT32_MAX;
  big.num_slices = UINT32_MAX;
  EXPECT_EQ(big.total_dram_bulk(), std::uint64_t{UINT32_MAX} * UINT32_MAX);
  EXPECT_EQ(Config::table_entry_count(), 256u);
}

// Code elsewhere in the tests addresses fields by index, so inserting or moving a field shifts
// these numbers. Name lookup is case-sensitive and gives nullopt for an unknown name.
TEST(ConfigFields, TableMatchesTheRecord) {
  ASSERT_EQ(config_fields().size(), 50u);
  EXPECT_EQ(config_fields()[0].name, "num_pe");
  EXPECT_EQ(config_fields()[40].name, "version");
  EXPECT_EQ(config_fields()[49].name, "num_slices_per_pe");
  EXPECT_EQ(field_index("max_dram_access_width"), 48u);
  EXPECT_EQ(field_index("NUM_PE"), std::nullopt);
  Config c;
  // 17179869184 is 2 to the power 34, so the value survives only if the setter does not narrow it
  // to 32 bits for this field.
  set_numeric_field(c, 2, 17179869184ull);
  EXPECT_EQ(c.size_dram, 17179869184ull);
  set_numeric_field(c, 36, 1000);
  EXPECT_EQ(c.architecture_id, 1000u);
}

TEST(ConfigDebug, CompactAndPrettyForms) {
  const Config c = tamrel();
  const std::string compact = npu_utils::debug(c);
  EXPECT_TRUE(
      compact.starts_with("Config { num_pe: 2, num_registers: 32, size_dram: 17179869184, "))
      << compact;
  EXPECT_NE(compact.find("version: [1, 0, 0], valid_length: 184, "), std::string::npos);
  // The compact form has no comma after the last field, while the pretty form below ends every
  // field, the last included, with a comma and a line break.
  EXPECT_TRUE(compact.ends_with("max_dram_access_width: 32, num_slices_per_pe: 64 }"));

  const std::string pretty = npu_utils::debug_alt(c);
  EXPECT_TRUE(
      pretty.starts_with("Config {\n    num_pe: 2,\n    num_registers: 32,\n"
                         "    size_dram: 17179869184,\n"))
      << pretty;
  EXPECT_NE(pretty.find("    max_dram_bandwidth_per_pe: 32,\n    version: [\n        1,\n"
                        "        0,\n        0,\n    ],\n    valid_length: 184,\n"),
            std::string::npos)
      << pretty;
  EXPECT_TRUE(pretty.ends_with("    num_slices_per_pe: 64,\n}"));
  // One line per field, plus the version's three numbers and its closing line.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 1 + 50 + 4);
}

}  // namespace
}  // namespace npu_config
