// The compiled-in presets: their texts rebuilt byte for byte from the value
// table, their parsed records, and lookup by name.
#include "npu-config/src/presets.h"

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace npu_config {
namespace {

// The keys every text holds first, in text order.
const std::vector<std::string> kLeadingKeys = {"version",
                                               "valid_length",
                                               "num_pe",
                                               "num_registers",
                                               "size_dram",
                                               "size_dram_bulk",
                                               "size_actual_sram_slice",
                                               "size_sram_slice_address_space",
                                               "size_instruction_memory",
                                               "num_operands",
                                               "operand_queue_depth",
                                               "num_tasks",
                                               "scalar_alignment",
                                               "io_alignment",
                                               "hop_cycles",
                                               "ctrl_delay",
                                               "shift_register_width",
                                               "gat_data_width",
                                               "gat_hop_cycles",
                                               "num_slices",
                                               "mac_width",
                                               "mac_height",
                                               "num_table_ports",
                                               "sram_access_width",
                                               "register_file_size",
                                               "accumulator_size",
                                               "ve_register_file_size",
                                               "ve_max_access_width",
                                               "warmup_base",
                                               "fetch_network_width",
                                               "sfr_io_width",
                                               "te_io_width",
                                               "completion_tag_width",
                                               "io_queue_depth",
                                               "profiling_frequency_in_mhz",
                                               "num_control_networks",
                                               "num_data_memory_networks",
                                               "tu_wait_completion_cycles",
                                               "architecture_id",
                                               "dram_io_lsu_issue_cycles",
                                               "dram_io_wait_state_transition_cycles",
                                               "max_dram_bandwidth_per_pe"};
// These follow the leading keys in the corvanta texts, in this order. The tamrel-b0 texts hold two
// of the same keys the other way round, so they cannot share a slice of this list.
const std::vector<std::string> kSecondGenerationTail = {
    "int_acc_width",  "fp_acc_width",  "sub_fetch_network_width", "ve_register_file_cache_size",
    "physical_pages", "virtual_pages", "max_dram_access_width",   "num_slices_per_pe"};

// Column order of the value table.
const std::vector<std::string> kColumns = {
    "tamrel",       "tamrel-2pe", "tamrel-b0", "tamrel-b0-2pe", "corvanta", "corvanta-2pe",
    "corvanta-4pe", "16dpes",     "8dpes",     "4dpes",         "1dpes"};

// One row per key; "(v)" marks a key the text leaves out (the reader's default).
const std::map<std::string, std::vector<std::string>> kValues = {
    {"version",
     {"1.0.0", "1.0.0", "1.0.0", "1.0.0", "1.0.3", "1.0.3", "1.0.3", "1.0.0", "1.0.0", "1.0.0",
      "1.0.0"}},
    {"valid_length", {"184", "184", "184", "184", "216", "216", "216", "184", "184", "184", "184"}},
    {"num_pe", {"2", "1", "2", "1", "8", "8", "8", "1", "1", "2", "2"}},
    {"num_registers", {"32", "32", "32", "32", "64", "64", "64", "32", "32", "32", "32"}},
    {"size_dram", std::vector<std::string>(11, "17179869184")},
    {"size_dram_bulk", {"32", "32", "32", "32", "8", "8", "8", "32", "32", "32", "32"}},
    {"size_actual_sram_slice",
     {"262144", "262144", "262144", "262144", "524288", "524288", "524288", "1048576", "1048576",
      "262144", "262144"}},
    {"size_sram_slice_address_space",
     {"1048576", "1048576", "1048576", "1048576", "4194304", "4194304", "4194304", "1048576",
      "1048576", "1048576", "1048576"}},
    {"size_instruction_memory",
     {"262144", "262144", "262144", "262144", "1073741824", "1073741824", "1073741824", "262144",
      "262144", "262144", "262144"}},
    {"num_operands", {"4", "4", "8", "8", "4", "4", "4", "4", "4", "4", "4"}},
    {"operand_queue_depth", {"12", "12", "32", "32", "12", "12", "12", "12", "12", "12", "12"}},
    {"num_tasks", {"7", "7", "1", "1", "7", "7", "7", "7", "7", "7", "7"}},
    {"scalar_alignment", std::vector<std::string>(11, "4")},
    {"io_alignment", std::vector<std::string>(11, "64")},
    {"hop_cycles", std::vector<std::string>(11, "2")},
    {"ctrl_delay", std::vector<std::string>(11, "2")},
    {"shift_register_width", {"48", "48", "48", "48", "96", "96", "96", "48", "48", "48", "48"}},
    {"gat_data_width", {"2", "2", "2", "2", "8", "8", "8", "2", "2", "2", "2"}},
    {"gat_hop_cycles", std::vector<std::string>(11, "3")},
    {"num_slices", {"64", "128", "64", "128", "64", "128", "256", "16", "8", "4", "1"}},
    {"mac_width", {"32", "32", "32", "32", "64", "64", "64", "32", "32", "32", "32"}},
    {"mac_height", {"4", "4", "4", "4", "8", "8", "8", "4", "4", "4", "4"}},
    {"num_table_ports", {"2", "2", "2", "2", "16", "16", "16", "2", "2", "2", "2"}},
    {"sram_access_width", std::vector<std::string>(11, "8")},
    {"register_file_size",
     {"8192", "8192", "8192", "8192", "65536", "65536", "65536", "8192", "8192", "8192", "8192"}},
    {"accumulator_size", std::vector<std::string>(11, "4")},
    {"ve_register_file_size",
     {"128", "128", "128", "128", "2048", "2048", "2048", "128", "128", "128", "128"}},
    {"ve_max_access_width", {"2", "2", "2", "2", "8", "8", "8", "2", "2", "2", "2"}},
    {"warmup_base", std::vector<std::string>(11, "20")},
    {"fetch_network_width", {"16", "16", "16", "16", "32", "32", "32", "16", "16", "16", "16"}},
    {"sfr_io_width", {"4", "4", "4", "4", "8", "8", "8", "4", "4", "4", "4"}},
    {"te_io_width", std::vector<std::string>(11, "8")},
    {"completion_tag_width", std::vector<std::string>(11, "5")},
    {"io_queue_depth", {"3", "3", "7", "7", "32", "32", "32", "3", "3", "3", "3"}},
    {"profiling_frequency_in_mhz",
     {"1000", "1000", "1000", "1000", "1000", "1000", "1000", "60", "100", "100", "100"}},
    {"num_control_networks", {"4", "8", "4", "8", "2", "4", "8", "2", "1", "1", "1"}},
    {"num_data_memory_networks", {"4", "8", "4", "8", "2", "4", "8", "2", "1", "1", "1"}},
    {"tu_wait_completion_cycles", {"0", "300", "0", "300", "0", "0", "0", "0", "0", "0", "0"}},
    {"architecture_id", {"0", "0", "2", "2", "1", "1", "1", "0", "0", "0", "0"}},
    {"dram_io_lsu_issue_cycles", std::vector<std::string>(11, "22")},
    {"dram_io_wait_state_transition_cycles", std::vector<std::string>(11, "3")},
    {"max_dram_bandwidth_per_pe",
     {"32", "32", "32", "32", "256", "512", "1024", "16", "32", "32", "32"}},
    {"int_acc_width", {"(0)", "(0)", "(0)", "(0)", "32", "32", "32", "(0)", "(0)", "(0)", "(0)"}},
    {"fp_acc_width", {"(0)", "(0)", "(0)", "(0)", "32", "32", "32", "(0)", "(0)", "(0)", "(0)"}},
    {"sub_fetch_network_width",
     {"(0)", "(0)", "(0)", "(0)", "32", "32", "32", "(0)", "(0)", "(0)", "(0)"}},
    {"ve_register_file_cache_size",
     {"(0)", "(0)", "(0)", "(0)", "1024", "1024", "1024", "(0)", "(0)", "(0)", "(0)"}},
    {"physical_pages", {"(0)", "(0)", "(0)", "(0)", "16", "16", "16", "(0)", "(0)", "(0)", "(0)"}},
    {"virtual_pages",
     {"(0)", "(0)", "(0)", "(0)", "128", "128", "128", "(0)", "(0)", "(0)", "(0)"}},
    {"max_dram_access_width",
     {"(32)", "(32)", "256", "256", "256", "256", "256", "(32)", "(32)", "(32)", "(32)"}},
    {"num_slices_per_pe",
     {"64", "64", "64", "64", "64", "64", "64", "(64)", "(64)", "(64)", "(64)"}},
};

// Expected facts about one preset's text, written down separately from the value table so that an
// error in either one shows up as a mismatch.
struct PresetFacts {
  std::string name;
  // Size of the whole text in bytes, including a leading comment line and the final newline. For
  // example, tamrel-2pe is 3 longer than tamrel: 128 for 64 slices adds one digit, and 300 for 0
  // wait cycles adds two.
  std::size_t length;
  // The version counts as one key although it takes four lines. The 42 leading keys grow to 43 for
  // tamrel, 44 for tamrel-b0 and 50 for corvanta.
  std::size_t keys;
  // Either a comment starting with "#" or the line of the version key itself; rebuild treats the
  // two differently.
  std::string first_line;
};
// In definition order.
const std::vector<PresetFacts> kFacts = {
    {"tamrel", 935, 43, "version:"},
    {"tamrel-2pe", 938, 43, "version:"},
    {"corvanta", 1105, 50, "version:"},
    {"corvanta-2pe", 1106, 50, "version:"},
    {"corvanta-4pe", 1107, 50, "version:"},
    {"tamrel-b0", 962, 44, "version:"},
    {"tamrel-b0-2pe", 965, 44, "version:"},
    {"16dpes", 937, 42, "# configuration for u250"},
    {"8dpes", 939, 42, "# configuration for AWS f1"},
    {"4dpes", 911, 42, "version:"},
    {"1dpes", 911, 42, "version:"},
};

// The table's columns are not in definition order: corvanta is entry 2 of kFacts but column 4
// here. Rows must therefore be indexed through this function and not by the preset's index. An
// unknown name yields 11, one past the end of each row, so a new preset needs a column before it
// is used.
std::size_t column_of(const std::string& name) {
  return static_cast<std::size_t>(std::find(kColumns.begin(), kColumns.end(), name) -
                                  kColumns.begin());
}

// Lists the keys that a preset's text really contains, in text order. rebuild joins them in this
// order, so moving a key changes the expected bytes. The names ending in "dpes" match none of the
// conditions and keep just the 42 leading keys.
std::vector<std::string> keys_of(const std::string& name) {
  std::vector<std::string> keys = kLeadingKeys;
  // Exact names, because a prefix test for "tamrel" would also take in the tamrel-b0 presets,
  // which would then get num_slices_per_pe twice.
  if (name == "tamrel" || name == "tamrel-2pe") keys.push_back("num_slices_per_pe");
  if (name.starts_with("tamrel-b0")) {
    keys.push_back("num_slices_per_pe");
    keys.push_back("max_dram_access_width");
  }
  if (name.starts_with("corvanta"))
    keys.insert(keys.end(), kSecondGenerationTail.begin(), kSecondGenerationTail.end());
  return keys;
}

// Produces the expected text from the table: an optional comment line, then one entry per key from
// keys_of. Failures inside are reported as test expectations, and the function still returns a
// text to compare.
std::string rebuild(const PresetFacts& facts) {
  // Only a comment is added here. When the first line is "version:", the loop writes it with the
  // version key, and adding it here would duplicate it.
  std::string text = facts.first_line.starts_with("#") ? facts.first_line + "\n" : "";
  const std::size_t col = column_of(facts.name);
  for (const std::string& key : keys_of(facts.name)) {
    // at throws when a listed key has no row, but the column index is unchecked and relies on the
    // name being in kColumns.
    const std::string& v = kValues.at(key)[col];
    // A value in parentheses marks a key that the text omits, so meeting one here means keys_of
    // and the table disagree about this preset.
    EXPECT_FALSE(v.starts_with("(")) << facts.name << " " << key;
    if (key == "version") {
      // The version is a YAML list with one item per line: "1.0.3" becomes "- 1", "- 0" and "- 3"
      // below the key. The fixed offsets 0, 2 and 4 work only while each component is a single
      // digit.
      text += "version:\n- " + v.substr(0, 1) + "\n- " + v.substr(2, 1) + "\n- " + v.substr(4, 1) +
              "\n";
    } else {
      text += key + ": " + v + "\n";
    }
  }
  return text;
}

TEST(Presets, TextsByteForByte) {
  // Must hold before the loop, which uses the same index for the names, the texts and the facts.
  ASSERT_EQ(preset_names().size(), kFacts.size());
  for (std::size_t i = 0; i < kFacts.size(); ++i) {
    const PresetFacts& facts = kFacts[i];
    SCOPED_TRACE(facts.name);
    // Pins the definition order too, since a preset's index is how preset_text and preset find it.
    EXPECT_EQ(preset_names()[i], facts.name);
    const std::string_view text = preset_text(i);
    // Checked apart from the rebuilt text. For instance, 8dpes is 28 bytes longer than 4dpes: 27
    // for its comment line and one for the extra digit in size_actual_sram_slice.
    EXPECT_EQ(text.size(), facts.length);
    EXPECT_EQ(text, rebuild(facts));
    EXPECT_EQ(keys_of(facts.name).size(), facts.keys);
    EXPECT_TRUE(text.starts_with(facts.first_line + "\n"));
    EXPECT_TRUE(text.ends_with("\n"));
    // This and the next two checks describe the layout without using the table: no blank lines, no
    // spaces at line ends and no tabs.
    EXPECT_EQ(text.find("\n\n"), std::string_view::npos);
    EXPECT_EQ(text.find(" \n"), std::string_view::npos);
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
  }
}

// Checks each field of the parsed record against the table, including the fields whose keys the
// text leaves out, which TextsByteForByte cannot cover.
TEST(Presets, ParsedRecordsMatchTheTable) {
  for (std::size_t i = 0; i < kFacts.size(); ++i) {
    const std::string& name = kFacts[i].name;
    SCOPED_TRACE(name);
    const Config& c = preset(i);
    const std::size_t col = column_of(name);
    // Driven by the record's own field list, so a field added to Config without a row in the table
    // makes at throw and the test fail.
    for (std::size_t f = 0; f < kConfigFieldCount; ++f) {
      const FieldInfo& info = config_fields()[f];
      std::string v = kValues.at(std::string(info.name))[col];
      // Removes the parentheses from a default: "(32)" has 4 characters, so 2 are taken from
      // offset 1, giving "32". Omitted keys are thus held to the value that the reader fills in.
      if (v.starts_with("(")) v = v.substr(1, v.size() - 2);
      if (info.kind == FieldKind::Version) {
        // The version is an array and has no single number, so it is joined with dots to match the
        // table's spelling; the other fields go through numeric_field.
        EXPECT_EQ(fmt::format("{}.{}.{}", c.version[0], c.version[1], c.version[2]), v);
      } else {
        // The field index must come from config_fields, since the same index selects both the name
        // looked up in the table and the value read here.
        EXPECT_EQ(std::to_string(numeric_field(c, f)), v) << info.name;
      }
    }
    // Each preset must also pass the consistency checks, not merely parse.
    EXPECT_NO_THROW(c.validate());
  }
}

TEST(Presets, LookupByName) {
  struct Case {
    std::string name;
    const char* preset;  // null: none
  };
  // Letter case is ignored but the whole name must match: "1dpe" is a prefix of a real name and
  // "tamrel-2pe-x" extends one, and neither is found. Surrounding spaces are not trimmed. In the
  // last case the two bytes are an accented capital E in UTF-8, which must not be taken for a
  // plain e.
  const std::vector<Case> cases = {
      {"tamrel", "tamrel"},
      {"TAMREL-B0", "tamrel-b0"},
      {"Corvanta-4PE", "corvanta-4pe"},
      {"1dpes", "1dpes"},
      {"16DPES", "16dpes"},
      {"1dpe", nullptr},
      {" tamrel", nullptr},
      {"tamrel ", nullptr},
      {"", nullptr},
      {"tamrel-2pe-x", nullptr},
      {"corvanta-4pe-extra", nullptr},
      {"tamr\xc3\x89l", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Config* found = Config::from_name(tc.name);
    if (tc.preset == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Stops here on a failed lookup, so the address comparison below is made only for a preset
      // that was found.
      ASSERT_NE(found, nullptr);
      const auto names = preset_names();
      // The position in preset_names is also the index that preset takes.
      const std::size_t index = static_cast<std::size_t>(
          std::find(names.begin(), names.end(), std::string_view(tc.preset)) - names.begin());
      // Compares addresses: lookup by name must return the same stored record as access by index,
      // not an equal copy.
      EXPECT_EQ(found, &preset(index));
    }
  }
}

// Eight threads ask for one preset by name at once. Each writes only its own slot, and the slots
// are read after the joins.
TEST(Presets, ParsedOnceAlsoUnderRacingCallers) {
  std::vector<const Config*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = Config::from_name("8dpes"); });
  }
  for (auto& t : threads) t.join();
  // Equal addresses show that the callers share one parsed record.
  for (const Config* c : seen) EXPECT_EQ(c, seen[0]);
  // The text of 8dpes has no num_slices_per_pe key, so 64 is the reader's default, although the
  // preset has only 8 slices.
  EXPECT_EQ(seen[0]->num_slices_per_pe, 64u);
}

}  // namespace
}  // namespace npu_config
