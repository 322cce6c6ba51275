// The device-selection text: grammar, printed forms, parse errors, and the
// architecture names.
#include "device-api/src/config/selection.h"

#include <gtest/gtest.h>

namespace device_api {
namespace {

// Pins down the text that selects devices: what parses, how it prints and what each failure
// reports. Table rows go through DeviceSpec::parse, and a ParseCase pairs an input with the entry
// it must give and the form it prints as. DeviceConfig::from_str splits a list at its commas and
// applies the same grammar to each item, stopping at the first failure. Architecture names are
// checked apart, because arch_from_str accepts other spellings than the item grammar does.
struct ParseCase {
  std::string_view text;
  DeviceSpec expected;
  std::string_view printed;
};

TEST(DeviceSpecParse, AcceptedItemsAndTheirPrintedForms) {
  // The compact and the colon notation give equal entries, and both print with colons. In the
  // count form, no core number means one core in Single mode, the same as (1); other numbers, 0
  // included, give Fusion. Numbers are decimal even with leading zeros, so 04 and 010 are 4 and
  // 10. A count of 0 is accepted.
  const ParseCase cases[] = {
      {"npu0pe0-1", DeviceSpec::named(0, CoreRange::range(0, 1)), "npu:0:0-1"},
      {"npu:0:0-1", DeviceSpec::named(0, CoreRange::range(0, 1)), "npu:0:0-1"},
      {"npu1pe2", DeviceSpec::named(1, CoreRange::single(2)), "npu:1:2"},
      {"npu:1:2", DeviceSpec::named(1, CoreRange::single(2)), "npu:1:2"},
      {"npu3", DeviceSpec::named(3, CoreRange::all()), "npu:3"},
      {"npu:3", DeviceSpec::named(3, CoreRange::all()), "npu:3"},
      {"npu007", DeviceSpec::named(7, CoreRange::all()), "npu:7"},
      {"npu255pe0-255", DeviceSpec::named(255, CoreRange::range(0, 255)), "npu:255:0-255"},
      {"tamrel(2)*1", DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 2, DeviceMode::Fusion, 1}},
       "tamrel(2)*1"},
      {"tamrel*4", DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 1, DeviceMode::Single, 4}},
       "tamrel(1)*4"},
      {"tamrel(1)*4", DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 1, DeviceMode::Single, 4}},
       "tamrel(1)*4"},
      {"tamrel(04)*010", DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 4, DeviceMode::Fusion, 10}},
       "tamrel(4)*10"},
      {"tamrel(0)*1", DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 0, DeviceMode::Fusion, 1}},
       "tamrel*1"},
      {"tamrel*0", DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 1, DeviceMode::Single, 0}},
       "tamrel(1)*0"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto spec = DeviceSpec::parse(c.text);
    ASSERT_TRUE(spec.has_value()) << spec.error().to_string();
    // Comparing the entry as well as the text catches a wrong mode, which the printed form does
    // not show.
    EXPECT_EQ(*spec, c.expected);
    EXPECT_EQ(spec->to_string(), c.printed);
    // The printed form reads back as the same entry, but for a core count
    // of 0, which prints as none and so reads back as one core.
    if (c.text != "tamrel(0)*1") EXPECT_EQ(DeviceSpec::parse(c.printed).value(), c.expected);
  }
}

TEST(DeviceSpecParse, PrintedFormWithoutCoreCount) {
  // A core number of 0 is left out of the text, while 1 is printed, as in tamrel-a0(1)*3 below.
  EXPECT_EQ(DeviceSpec::by_arch(Arch::Tamrel, 0, 1).to_string(), "tamrel*1");
  EXPECT_EQ(DeviceSpec::by_arch(Arch::Corvanta, 8, 2).to_string(), "corvanta(8)*2");
  EXPECT_EQ(DeviceSpec::by_arch(Arch::TamrelA0, 1, 3).to_string(), "tamrel-a0(1)*3");
  // The debug form does show the mode: by_arch was given only the numbers and derived Fusion from
  // 2 cores.
  EXPECT_EQ(npu_utils::debug(DeviceSpec::by_arch(Arch::Tamrel, 2, 1)),
            "ByArch { arch: tamrel, core_num: 2, mode: Fusion, count: 1 }");
  EXPECT_EQ(npu_utils::debug(DeviceSpec::named(0, CoreRange::range(0, 1))),
            "Named { device_index: 0, core_range: Range(0, 1) }");
}

// The item is expected back unchanged as the error's message; cause is the exact text of the
// parser's own error.
struct RejectCase {
  std::string_view item;
  std::string_view cause;
};

// An item that fits neither notation for a named device is tried as a count form last, and the
// error of that attempt is the one kept. That is why npu0pe2-1 is quoted from its start, although
// the fault is in its range.
TEST(DeviceSpecParse, RejectedItemsReportWhereTheCountFormStopped) {
  // The quoted input is what was left when parsing stopped. tamrel*1x leaves x where the end was
  // due, and tamrel(2) leaves nothing where the star was due. In tamrel(300)*1 the number does not
  // fit eight bits, so the optional core part is not taken and the star is missed at the bracket.
  // A count that is too large is MapRes, one without digits is Digit. A range must rise, so 1-1
  // fails like 2-1.
  const RejectCase cases[] = {
      {"", R"(Parsing Error: Error { input: "", code: Tag })"},
      {"npu0pe1-1", R"(Parsing Error: Error { input: "npu0pe1-1", code: Tag })"},
      {"npu0pe2-1", R"(Parsing Error: Error { input: "npu0pe2-1", code: Tag })"},
      {"npu256", R"(Parsing Error: Error { input: "npu256", code: Tag })"},
      {"npu0pe", R"(Parsing Error: Error { input: "npu0pe", code: Tag })"},
      {"npu:0:", R"(Parsing Error: Error { input: "npu:0:", code: Tag })"},
      {"npu:0:*", R"(Parsing Error: Error { input: "npu:0:*", code: Tag })"},
      {" npu0", R"(Parsing Error: Error { input: " npu0", code: Tag })"},
      {"npu0 ", R"(Parsing Error: Error { input: "npu0 ", code: Tag })"},
      {"TAMREL*1", R"(Parsing Error: Error { input: "TAMREL*1", code: Tag })"},
      {"corvanta*1", R"(Parsing Error: Error { input: "corvanta*1", code: Tag })"},
      {"tamrel", R"(Parsing Error: Error { input: "", code: Tag })"},
      {"tamrel(2)", R"(Parsing Error: Error { input: "", code: Tag })"},
      {"tamrel(300)*1", R"(Parsing Error: Error { input: "(300)*1", code: Tag })"},
      {"tamrel*", R"(Parsing Error: Error { input: "", code: Digit })"},
      {"tamrel*all", R"(Parsing Error: Error { input: "all", code: Digit })"},
      {"tamrel*256", R"(Parsing Error: Error { input: "256", code: MapRes })"},
      {"tamrel*99999999999999999999",
       R"(Parsing Error: Error { input: "99999999999999999999", code: MapRes })"},
      {"tamrel*1x", R"(Parsing Error: Error { input: "x", code: Eof })"},
      {"a\"b\\", R"(Parsing Error: Error { input: "a\"b\\", code: Tag })"},
      {"tab\there", R"(Parsing Error: Error { input: "tab\there", code: Tag })"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.item);
    const auto spec = DeviceSpec::parse(c.item);
    ASSERT_FALSE(spec.has_value()) << spec->to_string();
    const auto* parse = spec.error().get_if<DeviceError::ParseError>();
    // get_if gives null for another kind of error, so this check has to come before the pointer is
    // used.
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->message, c.item);
    EXPECT_EQ(parse->cause, c.cause);
    // The item appears as typed in the outer message, while the cause shows it with quotes,
    // backslashes and tabs escaped.
    EXPECT_EQ(spec.error().to_string(),
              fmt::format("Failed to parse given message {}: {}", c.item, c.cause));
  }
}

TEST(DeviceConfigParse, SplitsAtEveryComma) {
  const auto config = DeviceConfig::from_str("npu0,npu1pe0,tamrel(2)*2");
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->specs.size(), 3u);
  // A name without a core part stands for all cores of the card, which differs from naming core 0
  // as the second item does.
  EXPECT_EQ(config->specs[0], DeviceSpec::named(0, CoreRange::all()));
  EXPECT_EQ(config->specs[1], DeviceSpec::named(1, CoreRange::single(0)));
  EXPECT_EQ(config->specs[2], DeviceSpec::by_arch(Arch::Tamrel, 2, 2));
  // The list prints its items in the given order, each in its own printed form, so npu1pe0 comes
  // back as npu:1:0.
  EXPECT_EQ(config->to_string(), "npu:0,npu:1:0,tamrel(2)*2");
}

TEST(DeviceConfigParse, TheFirstFailingItemIsTheError) {
  // The expected message is the first item that fails. An empty text counts as one empty item, and
  // a comma at either end adds another, so these are errors and not shorter lists. Spaces are not
  // trimmed, so " npu1" fails with its space. With two bad items, tamrel*x is reported and npu9999
  // is not.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"", ""},
      {"npu0,,npu1", ""},
      {"npu0,", ""},
      {",npu0", ""},
      {"npu0,tamrel*x,npu9999", "tamrel*x"},
      {"npu0, npu1", " npu1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto config = DeviceConfig::from_str(c.text);
    ASSERT_FALSE(config.has_value());
    ASSERT_TRUE(config.error().is<DeviceError::ParseError>());
    EXPECT_EQ(config.error().get_if<DeviceError::ParseError>()->message, c.message);
  }
  EXPECT_EQ(DeviceConfig::from_str("").error().to_string(),
            R"(Failed to parse given message : Parsing Error: Error { input: "", code: Tag })");
}

TEST(ArchNames, AcceptedTextsAndPrintedNames) {
  // Case is ignored, and a suffix joined to the name picks the revision: b0 or none is Tamrel, a0
  // is TamrelA0. A hyphen, an unknown suffix or a space at the end gives no architecture.
  const struct {
    std::string_view text;
    std::optional<Arch> arch;
  } cases[] = {
      {"TamRel", Arch::Tamrel},   {"TAMRELB0", Arch::Tamrel},   {"tamrelb0", Arch::Tamrel},
      {"tamrel", Arch::Tamrel},   {"tamrela0", Arch::TamrelA0}, {"Corvanta", Arch::Corvanta},
      {"U250", Arch::U250},       {"tamrel-a0", std::nullopt},  {"tamrel-b0", std::nullopt},
      {"tamrelc0", std::nullopt}, {"", std::nullopt},           {"tamrel ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arch_from_str(c.text), c.arch) << c.text;
  // The printed name has a hyphen that arch_from_str refuses, so this name cannot be read back by
  // that function.
  EXPECT_EQ(fmt::format("{}", Arch::TamrelA0), "tamrel-a0");
  EXPECT_EQ(fmt::format("{}", Arch::Tamrel), "tamrel");
  EXPECT_EQ(fmt::format("{}", Arch::Corvanta), "corvanta");
  EXPECT_EQ(fmt::format("{}", Arch::U250), "u250");
}

}  // namespace
}  // namespace device_api
