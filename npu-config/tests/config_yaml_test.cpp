// The YAML readers of a chip configuration: the direct reader's values,
// errors with key paths and positions, the file form laid over a base, and
// the writer.
#include "npu-config/src/config_yaml.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/config_file.h"
#include "npu-config/src/presets.h"
#include "npu-config/src/yaml_scalar.h"
#include "npu-config/tests/config_result.h"

namespace npu_config {
namespace {

std::string tamrel_text() {
  return std::string(preset_text(0));
}

// The text with the line of `key` replaced (or removed when `line` is empty).
std::string with_line(std::string text, std::string_view key, std::string_view line) {
  // The colon keeps a key from matching a longer one that starts the same way: `num_slices:` does
  // not match the line of `num_slices_per_pe`.
  const std::string prefix = std::string(key) + ":";
  // Searching for the line break plus the key finds it only at the start of a line. The first line
  // has no break before it, so it needs the separate test.
  std::size_t pos = text.starts_with(prefix) ? 0 : text.find("\n" + prefix);
  EXPECT_NE(pos, std::string::npos) << key;
  // The match begins at the line break of the previous line, which must stay, so the start moves
  // one character on.
  if (pos != 0) ++pos;
  std::size_t end = text.find('\n', pos) + 1;
  if (key == "version") {
    for (int i = 0; i < 3; ++i) end = text.find('\n', end) + 1;  // its three items
  }
  // Removing a key also removes its line break, so no blank line stays behind and the following
  // lines move up by one. A one-line `version` replaces four lines in the same way.
  text.replace(pos, end - pos, line.empty() ? std::string() : std::string(line) + "\n");
  return text;
}

using testing::error_of;

// Reads text as a configuration file: keys that are absent keep the Tamrel preset's value, and the
// version check is passed in as a function.
npu_utils::Result<Config> file_form(std::string_view text) {
  return config_from_file_text(text, tamrel_preset(), Config::check_version);
}

// Leaves out num_slices_per_pe, which is then read as 64 instead of being reported as a missing
// field. The other checks fix values the same read must give, among them a size_dram that needs
// more than 32 bits.
TEST(ConfigYamlDirect, DefaultsOfTheOptionalKeys) {
  auto c = Config::from_yaml_str(with_line(tamrel_text(), "num_slices_per_pe", ""));
  ASSERT_TRUE(c) << error_of(c);
  EXPECT_EQ(c->max_dram_access_width, 32u);
  EXPECT_EQ(c->num_slices_per_pe, 64u);
  EXPECT_EQ(c->int_acc_width, 0u);
  EXPECT_EQ(c->virtual_pages, 0u);
  EXPECT_EQ(c->size_dram, 17179869184ull);
}

TEST(ConfigYamlDirect, NumberValues) {
  struct Case {
    std::string value;
    std::string expected;  // a number, or the error text
  };
  // Prefixes are lower case only, so 0x40, 0o100 and 0b1000000 all give 64, while 0X40 is text. A
  // leading zero, as in 064, or an underscore also makes the value text. A form with a fraction or
  // exponent is a float even when it is whole, so 1e3 is refused as 1000.0. An integer out of
  // range is an invalid value; any other kind is an invalid type. A `!!` tag forces the kind, and
  // content that does not fit it is an error of its own.
  const std::vector<Case> cases = {
      {"0x40", "64"},
      {"+64", "64"},
      {"0o100", "64"},
      {"0b1000000", "64"},
      {"0x4A", "74"},
      {"+0x40", "64"},
      {"-0", "0"},
      {"4294967295", "4294967295"},
      {"&a 12", "12"},
      {"!!int 12", "12"},
      {"064", "num_pe: invalid type: string \"064\", expected u32 at line 6 column 9"},
      {"'64'", "num_pe: invalid type: string \"64\", expected u32 at line 6 column 9"},
      {"\"6\\t4\"", "num_pe: invalid type: string \"6\\t4\", expected u32 at line 6 column 9"},
      {"64.0", "num_pe: invalid type: floating point `64.0`, expected u32 at line 6 column 9"},
      {"1e3", "num_pe: invalid type: floating point `1000.0`, expected u32 at line 6 column 9"},
      {"1.5", "num_pe: invalid type: floating point `1.5`, expected u32 at line 6 column 9"},
      {".inf", "num_pe: invalid type: floating point `inf`, expected u32 at line 6 column 9"},
      {"-.Inf", "num_pe: invalid type: floating point `-inf`, expected u32 at line 6 column 9"},
      {".NaN", "num_pe: invalid type: floating point `NaN`, expected u32 at line 6 column 9"},
      {"inf", "num_pe: invalid type: string \"inf\", expected u32 at line 6 column 9"},
      {"~", "num_pe: invalid type: unit value, expected u32 at line 6 column 9"},
      {"null", "num_pe: invalid type: unit value, expected u32 at line 6 column 9"},
      {"Null", "num_pe: invalid type: string \"Null\", expected u32 at line 6 column 9"},
      {"true", "num_pe: invalid type: boolean `true`, expected u32 at line 6 column 9"},
      {"True", "num_pe: invalid type: string \"True\", expected u32 at line 6 column 9"},
      {"0X40", "num_pe: invalid type: string \"0X40\", expected u32 at line 6 column 9"},
      {"0x", "num_pe: invalid type: string \"0x\", expected u32 at line 6 column 9"},
      {"0x-4", "num_pe: invalid type: string \"0x-4\", expected u32 at line 6 column 9"},
      {"1_000", "num_pe: invalid type: string \"1_000\", expected u32 at line 6 column 9"},
      {"-1", "num_pe: invalid value: integer `-1`, expected u32 at line 6 column 9"},
      {"-0x10", "num_pe: invalid value: integer `-16`, expected u32 at line 6 column 9"},
      {"4294967296",
       "num_pe: invalid value: integer `4294967296`, expected u32 at line 6 column 9"},
      {"340282366920938463463374607431768211455",
       "num_pe: invalid value: integer `340282366920938463463374607431768211455`, expected u32 at "
       "line 6 column 9"},
      {"[1]", "num_pe: invalid type: sequence, expected u32 at line 6 column 9"},
      {"{a: 1}", "num_pe: invalid type: map, expected u32 at line 6 column 9"},
      {"!!int abc",
       "num_pe: invalid value: string \"abc\", expected an integer at line 6 column 9"},
      {"!!float x", "num_pe: invalid value: string \"x\", expected a float at line 6 column 9"},
      {"!!bool yes",
       "num_pe: invalid value: string \"yes\", expected a boolean at line 6 column 9"},
      {"!!null 0", "num_pe: invalid value: string \"0\", expected null at line 6 column 9"},
      {"!!float 1", "num_pe: invalid type: floating point `1.0`, expected u32 at line 6 column 9"},
      {"!!str 12", "num_pe: invalid type: string \"12\", expected u32 at line 6 column 9"},
      {"!local 12", "num_pe: invalid type: string \"12\", expected u32 at line 6 column 9"},
      // Only the `!!` handle selects a kind: the same tag written verbatim
      // or through another handle is text.
      {"!<tag:yaml.org,2002:int> 12",
       "num_pe: invalid type: string \"12\", expected u32 at line 6 column 9"},
      {"!<tag:yaml.org,2002:int> abc",
       "num_pe: invalid type: string \"abc\", expected u32 at line 6 column 9"},
      {"!<tag:yaml.org,2002:null> ~",
       "num_pe: invalid type: string \"~\", expected u32 at line 6 column 9"},
      {"&a !!int 12", "12"},
      {"!!int &a 12", "12"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value);
    auto c = Config::from_yaml_str(with_line(tamrel_text(), "num_pe", "num_pe: " + tc.value));
    if (c) {
      // A number that was read is turned back into decimal text, so one `expected` column serves
      // both outcomes, and a value accepted by mistake shows up as a mismatch.
      EXPECT_EQ(std::to_string(c->num_pe), tc.expected);
    } else {
      EXPECT_EQ(c.error().to_string(), tc.expected);
    }
  }
}

// What counts is the handle as written and what `!!` is bound to, not the expanded tag: `!e!int`
// expands to the same tag as `!!int` and still yields text.
TEST(ConfigYamlDirect, TagHandlesBoundByDirectives) {
  struct Case {
    std::string directive;
    std::string value;
    std::string expected;  // a number, or the error text
  };
  // The expected line is 8 and not 6 because the directive and the `---` line come before the
  // preset text.
  const std::vector<Case> cases = {
      {"%TAG !e! tag:yaml.org,2002:", "!e!int 12",
       "num_pe: invalid type: string \"12\", expected u32 at line 8 column 9"},
      {"%TAG !e! tag:yaml.org,2002:", "!e!int abc",
       "num_pe: invalid type: string \"abc\", expected u32 at line 8 column 9"},
      {"%TAG !e! tag:yaml.org,2002:", "!!int 12", "12"},
      {"%TAG ! tag:yaml.org,2002:", "!int 12",
       "num_pe: invalid type: string \"12\", expected u32 at line 8 column 9"},
      // `!!` bound elsewhere no longer names the core kinds.
      {"%TAG !! tag:example.com,2000:", "!!int 12",
       "num_pe: invalid type: string \"12\", expected u32 at line 8 column 9"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.directive + " " + tc.value);
    // The `---` is required: directives belong to the document that this marker opens.
    auto c = Config::from_yaml_str(tc.directive + "\n---\n" +
                                   with_line(tamrel_text(), "num_pe", "num_pe: " + tc.value));
    if (c) {
      EXPECT_EQ(std::to_string(c->num_pe), tc.expected);
    } else {
      EXPECT_EQ(c.error().to_string(), tc.expected);
    }
  }
  // Tags on collections and keys keep the handles of later scalars in step.
  auto c =
      Config::from_yaml_str("!<tag:yaml.org,2002:map>\n" +
                            with_line(with_line(tamrel_text(), "num_pe", "!!str num_pe: !!int 16"),
                                      "num_tasks", "num_tasks: !<tag:yaml.org,2002:int> 3"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(),
            "num_tasks: invalid type: string \"3\", expected u32 at line 16 column 12");
}

// The limit is that of the field's own type: 2 to the power 64 minus 1 is accepted, one more is
// refused, and the text says u64 where the other fields say u32.
TEST(ConfigYamlDirect, SixtyFourBitField) {
  auto ok = Config::from_yaml_str(
      with_line(tamrel_text(), "size_dram", "size_dram: 18446744073709551615"));
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_EQ(ok->size_dram, UINT64_MAX);
  EXPECT_EQ(error_of(Config::from_yaml_str(
                with_line(tamrel_text(), "size_dram", "size_dram: 18446744073709551616"))),
            "size_dram: invalid value: integer `18446744073709551616`, expected u64 at line 8 "
            "column 12");
}

TEST(ConfigYamlDirect, VersionValues) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Too few and too many items give different texts, although both name the length found. An error
  // in one item carries its index in the path and the position of that item, while an error about
  // the array as a whole points to where the value begins. `1.0.0` is no number, so it arrives as
  // a string.
  const std::vector<Case> cases = {
      {"version: [1, 0, 3]", "1.0.3"},
      {"version: [1, 0]",
       "version: invalid length 2, expected an array of length 3 at line 1 column 10"},
      {"version: [1, 0, 0, 0]",
       "version: invalid length 4, expected sequence of 3 elements at line 1 column 10"},
      {"version: 1.0.0",
       "version: invalid type: string \"1.0.0\", expected an array of length 3 at line 1 column "
       "10"},
      {"version: {a: 1}",
       "version: invalid type: map, expected an array of length 3 at line 1 column 10"},
      {"version: [1, x, 0]",
       "version[1]: invalid type: string \"x\", expected u32 at line 1 column 14"},
      {"version: [x]", "version[0]: invalid type: string \"x\", expected u32 at line 1 column 11"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.line);
    auto c = Config::from_yaml_str(with_line(tamrel_text(), "version", tc.line));
    if (c) {
      // Joins the three numbers with dots so that the accepted case can be compared with the same
      // string column as the errors.
      EXPECT_EQ(fmt::format("{}.{}.{}", c->version[0], c->version[1], c->version[2]), tc.expected);
    } else {
      EXPECT_EQ(c.error().to_string(), tc.expected);
    }
  }
}

TEST(ConfigYamlDirect, RecordErrors) {
  const std::string t = tamrel_text();
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // With two keys missing, the one declared first is named: num_registers and num_pe are both
  // gone, and num_pe is reported. The duplicate cases work because the preset text already holds a
  // num_pe line.
  const std::vector<Case> cases = {
      {"missing valid_length", with_line(t, "valid_length", ""),
       "missing field `valid_length` at line 1 column 1"},
      {"first missing in declaration order",
       with_line(with_line(t, "num_registers", ""), "num_pe", ""),
       "missing field `num_pe` at line 1 column 1"},
      {"duplicate", t + "num_pe: 2\n", "duplicate field `num_pe` at line 1 column 1"},
      {"duplicate after a comment", "# c\n" + t + "num_pe: 2\n",
       "duplicate field `num_pe` at line 2 column 1"},
      {"empty text", "", "EOF while parsing a value"},
      {"blank lines", "\n\n  \n", "EOF while parsing a value"},
      {"comment only", "# nothing\n", "EOF while parsing a value"},
      {"second document", t + "---\nnum_pe: 1\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"scalar", "5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {"sequence key", "[a]: 1\n" + t,
       "invalid type: sequence, expected field identifier at line 1 column 1"},
      {"unknown alias", "num_pe: *nowhere\n", "unknown anchor at line 1 column 9"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(error_of(Config::from_yaml_str(tc.text)), tc.expected);
  }
  // A default string_view has a null data pointer as well as length zero, and it must be handled
  // like the empty text above.
  EXPECT_EQ(error_of(Config::from_yaml_str(std::string_view())), "EOF while parsing a value");
  // A syntax error reports the parser's message with its position.
  const std::string syntax = error_of(Config::from_yaml_str("num_pe: [1, 2\n"));
  // Only the position part is compared, so the test does not depend on how the parser words its
  // message.
  EXPECT_NE(syntax.find(" at line "), std::string::npos) << syntax;
}

TEST(ConfigYamlDirect, UnknownKeysAndAliases) {
  std::string deep = "extra: " + std::string(200, '[') + std::string(200, ']') + "\n";
  // Unknown keys are skipped here whatever they contain, even 200 nested sequences, which the file
  // form would refuse for depth. NUM_PE differs in letter case and so counts as unknown, which
  // leaves num_pe at the preset's 2.
  auto c = Config::from_yaml_str(deep + "NUM_PE: 9\n" + tamrel_text());
  ASSERT_TRUE(c) << error_of(c);
  EXPECT_EQ(c->num_pe, 2u);

  std::string aliased = with_line(tamrel_text(), "num_pe", "num_pe: &n 4");
  // The alias takes the value of the anchor on the earlier num_pe line, so num_registers becomes
  // 4. An anchor has to come before its aliases in the text.
  aliased = with_line(aliased, "num_registers", "num_registers: *n");
  auto a = Config::from_yaml_str(aliased);
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(a->num_registers, 4u);

  // An alias as a key stands for the key text.
  std::string key_alias = "name: &k num_tasks\n" + with_line(tamrel_text(), "num_tasks", "*k : 9");
  // The anchor is on the value of an unknown key, so anchors must be recorded even where the value
  // itself is dropped. The space in `*k : 9` matters, since YAML 1.2 allows a colon inside an
  // anchor name.
  auto k = Config::from_yaml_str(key_alias);
  ASSERT_TRUE(k) << error_of(k);
  EXPECT_EQ(k->num_tasks, 9u);
}

// Writes the first `items` fields of the preset as a YAML sequence in declaration order, the form
// in which position takes the place of the key.
std::string sequence_form(std::size_t items) {
  const Config c = tamrel_preset();
  std::string out = "[";
  for (std::size_t i = 0; i < items; ++i) {
    if (i > 0) out += ", ";
    // The version is itself an array and cannot be read as one number, so it is written as a
    // nested sequence.
    if (i == kVersionFieldIndex) {
      out += "[1, 0, 0]";
    } else {
      // The remainder keeps the index inside the table when more items than fields are asked for:
      // item 50 of the 51-item case repeats field 0.
      out += std::to_string(numeric_field(c, i % kConfigFieldCount));
    }
  }
  return out + "]";
}

TEST(ConfigYamlDirect, SequenceForm) {
  // 42 items end with valid_length, the last field without a default. The remaining eight are
  // filled in, and their defaults equal the Tamrel preset's values. With 41 items valid_length is
  // missing, so the read fails.
  auto c = Config::from_yaml_str(sequence_form(42));
  ASSERT_TRUE(c) << error_of(c);
  EXPECT_EQ(*c, tamrel_preset());
  EXPECT_EQ(*Config::from_yaml_str(sequence_form(50)), tamrel_preset());
  EXPECT_EQ(error_of(Config::from_yaml_str(sequence_form(41))),
            "invalid length 41, expected struct Config with 50 elements at line 1 column 1");
  // One item too many is refused rather than ignored, and its text differs from that for too few
  // items.
  EXPECT_EQ(error_of(Config::from_yaml_str(sequence_form(51))),
            "invalid length 51, expected sequence of 50 elements at line 1 column 1");
  EXPECT_EQ(error_of(Config::from_yaml_str("[x]")),
            "[0]: invalid type: string \"x\", expected u32 at line 1 column 2");
}

// A round trip over every preset: the written text must read back to an equal record. The writer
// starts with num_pe, whereas the preset text starts with version, and it writes the version as a
// block list.
TEST(ConfigYamlWriter, WritesAllKeysAndReadsBack) {
  for (std::size_t i = 0; i < kPresetCount; ++i) {
    const Config& c = preset(i);
    const std::string text = config_to_yaml(c);
    EXPECT_TRUE(text.starts_with("num_pe: ")) << text;
    EXPECT_NE(text.find("\nversion:\n- "), std::string::npos);
    auto back = Config::from_yaml_str(text);
    // Must stop here on failure, because the next line dereferences the result.
    ASSERT_TRUE(back) << error_of(back);
    EXPECT_EQ(*back, c);
  }
}

// Unlike the direct reader, this form needs no complete record: keys that are absent keep the base
// value.
TEST(ConfigYamlFile, LaidOverTheBase) {
  const Config base = tamrel_preset();
  struct Case {
    const char* what;
    std::string text;
    std::function<void(Config&)> change;  // applied to the base
  };
  // A repeated key is allowed here and the last value wins, where the direct reader reports a
  // duplicate. A different patch number passes the version check. Setting only architecture_id
  // changes that one field and does not switch to another preset's values.
  const std::vector<Case> cases = {
      {"one key", "num_pe: 1\n", [](Config& c) { c.num_pe = 1; }},
      {"architecture only", "architecture_id: 1\n", [](Config& c) { c.architecture_id = 1; }},
      {"letter case differs", "NUM_PE: 4\n", [](Config&) {}},
      {"later value wins", "num_pe: 2\nnum_pe: 4\n", [](Config& c) { c.num_pe = 4; }},
      {"patch version", "version: [1, 0, 7]\n", [](Config& c) { c.version = {1, 0, 7}; }},
      {"valid length", "valid_length: 216\n", [](Config& c) { c.valid_length = 216; }},
      {"unknown nested key", "extra: {a: [1, {b: 2}]}\n", [](Config&) {}},
      {"hex value", "num_slices: 0x80\n", [](Config& c) { c.num_slices = 128; }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Starts from the base and applies just the listed change, so the comparison of whole records
    // also catches a field that was altered unintentionally.
    Config expected = base;
    tc.change(expected);
    auto c = file_form(tc.text);
    ASSERT_TRUE(c) << error_of(c);
    EXPECT_EQ(*c, expected);
  }
}

// Errors from converting a known key's value carry neither key path nor position here, unlike
// those of the direct reader. Errors about the top level, about a key that is no string or about a
// failed tag still have a position.
TEST(ConfigYamlFile, Errors) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The outer mapping counts as a level: with 127 sequences inside it the depth is 128, which is
  // still accepted. One more sequence makes 129 and is refused, even though `x` is an unknown key.
  const std::string deep_ok = "x: " + std::string(127, '[') + std::string(127, ']') + "\n";
  const std::string too_deep = "x: " + std::string(128, '[') + std::string(128, ']') + "\n";
  // The version is checked before the values are converted, so a file with a bad num_pe and
  // version 2.0.0 reports the version. A different major number gives an equality text, a
  // different minor number only the plain sentence. A tag that does not fit its content is an
  // error even below an unknown key, with the full path: x.a[1] at column 12, where the tag
  // begins.
  const std::vector<Case> cases = {
      {"text value", "num_pe: abc\n", "invalid type: string \"abc\", expected u32"},
      {"negative", "num_pe: -1\n", "invalid value: integer `-1`, expected u32"},
      {"mapping value", "num_pe: {a: 1}\n", "invalid type: map, expected u32"},
      {"short version", "version: [1, 0]\n", "invalid length 2, expected an array of length 3"},
      {"long version", "version: [1, 0, 0, 0]\n",
       "invalid length 4, expected fewer elements in sequence"},
      {"scalar version", "version: 1.0.0\n",
       "invalid type: string \"1.0.0\", expected an array of length 3"},
      {"minor version", "version: [1, 1, 0]\n",
       "The given configuration file (w/ version 1.1.0) is not compatible with the current "
       "version(1.0.0)."},
      {"major version", "version: [2, 0, 0]\n",
       "assertion failed: `(left == right)`\n  left: `\"2\"`,\n right: `\"1\"`: The given "
       "configuration file (w/ version 2.0.0) is not compatible with the current version(1.0.0)."},
      {"version before values", "num_pe: abc\nversion: [2, 0, 0]\n",
       "assertion failed: `(left == right)`\n  left: `\"2\"`,\n right: `\"1\"`: The given "
       "configuration file (w/ version 2.0.0) is not compatible with the current version(1.0.0)."},
      {"top scalar", "5\n", "invalid type: integer `5`, expected a map at line 1 column 1"},
      {"top sequence", "- 1\n", "invalid type: sequence, expected a map at line 1 column 1"},
      {"sequence key", "[a]: 1\n", "invalid type: sequence, expected a string at line 1 column 1"},
      {"nesting at the limit", deep_ok, "<ok>"},
      {"nesting beyond the limit", too_deep, "recursion limit exceeded"},
      {"nesting beyond the limit below a key", "a:\n  b: " + too_deep.substr(3),
       "recursion limit exceeded"},
      {"nested tag", "x: {a: [1, !!int z]}\n",
       "x.a[1]: invalid value: string \"z\", expected an integer at line 1 column 12"},
      {"empty", "", "EOF while parsing a value"},
      {"second document", "num_pe: 1\n---\nnum_pe: 2\n",
       "deserializing from YAML containing more than one document is not supported"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // error_of gives "<ok>" for a successful read, so the case at the nesting limit fits in the
    // same table as the errors.
    EXPECT_EQ(error_of(file_form(tc.text)), tc.expected);
  }
}

// Guards against expanding aliases by copying or by walking every path. The text itself stays
// small: twelve lines with ten aliases each, 120 in all.
TEST(ConfigYamlFile, AliasHeavyInputStaysLinear) {
  // Each level refers to the previous one ten times: 10^12 paths, few nodes.
  std::string text = "a0: &a0 [1, 2]\n";
  for (int i = 1; i <= 12; ++i) {
    text += fmt::format("a{}: &a{} [", i, i);
    // The separator is written before every item but the first, so the level for i = 1 reads `a1:
    // &a1 [*a0, *a0, ...]`.
    for (int k = 0; k < 10; ++k) text += fmt::format("{}*a{}", k ? ", " : "", i - 1);
    text += "]\n";
  }
  const auto start = std::chrono::steady_clock::now();
  auto c = file_form(text + "num_pe: 3\n");
  ASSERT_TRUE(c) << error_of(c);
  // num_pe follows the nested aliases, so this also shows that reading carries on correctly after
  // them.
  EXPECT_EQ(c->num_pe, 3u);
  // The limit is far above what a linear read needs but out of reach for one that follows all
  // 10^12 paths. The clock starts after the text is built, so only reading is timed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Tests the choice of kind for plain scalars directly, without a document around them. std::get
// throws if another kind was chosen, so each line checks the kind as well as the value.
TEST(YamlScalar, PlainResolution) {
  using yaml::resolve_plain;
  EXPECT_TRUE(std::holds_alternative<yaml::Null>(resolve_plain("~")));
  EXPECT_TRUE(std::holds_alternative<yaml::Null>(resolve_plain("")));
  EXPECT_EQ(std::get<bool>(resolve_plain("false")), false);
  // The sign applies to the prefixed number as a whole: octal 17 is 8 + 7 = 15, giving -15, and in
  // the next line binary 101 is 4 + 1 = 5, giving -5.
  EXPECT_EQ(yaml::to_string(std::get<yaml::Integer>(resolve_plain("-0o17"))), "-15");
  EXPECT_EQ(yaml::to_string(std::get<yaml::Integer>(resolve_plain("-0b101"))), "-5");
  // A leading zero turns digits into text, with or without a sign, so 007 is not read as 7. The
  // rule covers integers only: 00.5 below is still a float.
  EXPECT_EQ(std::get<std::string>(resolve_plain("007")), "007");
  EXPECT_EQ(std::get<std::string>(resolve_plain("-007")), "-007");
  EXPECT_EQ(std::get<std::string>(resolve_plain("+-1")), "+-1");
  EXPECT_EQ(std::get<double>(resolve_plain("00.5")), 0.5);
  EXPECT_EQ(std::get<double>(resolve_plain(".5")), 0.5);
  EXPECT_EQ(std::get<double>(resolve_plain("5.")), 5.0);
  EXPECT_EQ(std::get<double>(resolve_plain("+1.5e2")), 150.0);
  // A float too small to represent becomes 0.0, but one too large stays text instead of becoming
  // infinity.
  EXPECT_EQ(std::get<double>(resolve_plain("1e-400")), 0.0);
  EXPECT_EQ(std::get<std::string>(resolve_plain("1e400")), "1e400");
  // The special float names need their leading dot, so a bare `nan` is text, while `.NaN` is a
  // float in the number table above.
  EXPECT_EQ(std::get<std::string>(resolve_plain("nan")), "nan");
  EXPECT_EQ(std::get<std::string>(resolve_plain("1.0.0")), "1.0.0");
  // Floats are written out in full digits with `.0` added to whole values, never in exponent form
  // for this size.
  EXPECT_EQ(yaml::unexpected(resolve_plain("1e20")), "floating point `100000000000000000000.0`");
}

}  // namespace
}  // namespace npu_config
