// Reading the device selection from environment variables.
#include "device-api/src/config/env.h"

#include <gtest/gtest.h>

#include "oskavel-telemetry/src/capture.h"

namespace device_api {
namespace {

// Covers how a device selection is picked from an ordered list of environment variables with a
// built-in default behind them. Each test fills a map that stands in for the process environment,
// so the real one is neither read nor changed. A log capture opened before the call shows whether
// the choice was reported: one Info event when a variable supplied the selection, none when the
// default did.
TEST(ConfigFromEnv, FirstSetVariableWinsAndIsLogged) {
  oskavel_telemetry::ScopedCapture capture;
  MapEnvironment env;
  env.set("OSKAVEL_DEVICES", "npu1").set("NPU_DEVNAME", "npu2");
  const auto config = config_from_env(default_config_sources(), env);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->specs, std::vector{DeviceSpec::named(1, CoreRange::all())});
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, oskavel_telemetry::Level::Info);
  EXPECT_EQ(events[0].target, "oskavel_device::config::env");
  EXPECT_EQ(events[0].message,
            R"(Using config "npu1" from environment variable "OSKAVEL_DEVICES")");
}

TEST(ConfigFromEnv, FallsBackToTheLegacyVariableThenTheDefault) {
  {
    // The inner block ends this capture before the second one starts, so the later check for no
    // events sees only the default case.
    oskavel_telemetry::ScopedCapture capture;
    const auto config =
        config_from_env(default_config_sources(), MapEnvironment{{{"NPU_DEVNAME", "npu2"}}});
    EXPECT_EQ(config.value().specs, std::vector{DeviceSpec::named(2, CoreRange::all())});
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].message,
              R"(Using config "npu2" from environment variable "NPU_DEVNAME")");
  }
  oskavel_telemetry::ScopedCapture capture;
  const auto config = config_from_env(default_config_sources(), MapEnvironment{});
  // The default asks for one node that fuses two tamrel cores, which the expected spec below
  // spells out field by field.
  EXPECT_EQ(config.value().to_string(), "tamrel(2)*1");
  const std::vector<DeviceSpec> expected{
      DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 2, DeviceMode::Fusion, 1}}};
  EXPECT_EQ(config.value().specs, expected);
  EXPECT_TRUE(capture.events().empty());
}

TEST(ConfigFromEnv, AnErrorNeverFallsBack) {
  oskavel_telemetry::ScopedCapture capture;
  MapEnvironment env;
  // Being set is what selects a variable. The first value does not parse, and the valid npu2
  // behind it must not hide that error.
  env.set("OSKAVEL_DEVICES", "").set("NPU_DEVNAME", "npu2");
  const auto config = config_from_env(default_config_sources(), env);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().to_string(),
            R"(Failed to parse given message : Parsing Error: Error { input: "", code: Tag })");
}

TEST(ConfigFromEnv, AValueThatIsNotUnicodeIsAParseError) {
  oskavel_telemetry::ScopedCapture capture;
  MapEnvironment env;
  // The literal is split because a hex escape takes in every hex digit that follows; joined, the 0
  // would become part of the escape.
  env.set("OSKAVEL_DEVICES",
          "npu\xff"
          "0")
      .set("NPU_DEVNAME", "npu2");
  const auto config = config_from_env(default_config_sources(), env);
  ASSERT_FALSE(config.has_value());
  const auto* parse = config.error().get_if<DeviceError::ParseError>();
  ASSERT_NE(parse, nullptr);
  // The byte FF can start no UTF-8 sequence, so it alone becomes U+FFFD and the 0 after it
  // survives.
  EXPECT_EQ(parse->message,
            "npu\xEF\xBF\xBD"
            "0");
  EXPECT_EQ(parse->cause, R"(Config value from "OSKAVEL_DEVICES" should be a valid unicode)");
  EXPECT_TRUE(capture.events().empty());
}

}  // namespace
}  // namespace device_api
