// Reading the device selection from environment variables.
#include "device-api/src/config/env.h"

#include <gtest/gtest.h>

#include "device-api/src/log.h"

namespace device_api {
namespace {

TEST(ConfigFromEnv, FirstSetVariableWinsAndIsLogged) {
  LogCapture capture;
  MapEnvironment env;
  env.set("OSKAVEL_DEVICES", "npu1").set("NPU_DEVNAME", "npu2");
  const auto config = config_from_env(default_config_sources(), env);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->specs, std::vector{DeviceSpec::named(1, CoreRange::all())});
  const std::vector<LogRecord> expected{
      {LogLevel::Info, "oskavel_device::config::env",
       R"(Using config "npu1" from environment variable "OSKAVEL_DEVICES")"}};
  EXPECT_EQ(capture.records(), expected);
}

TEST(ConfigFromEnv, FallsBackToTheLegacyVariableThenTheDefault) {
  {
    LogCapture capture;
    const auto config =
        config_from_env(default_config_sources(), MapEnvironment{{{"NPU_DEVNAME", "npu2"}}});
    EXPECT_EQ(config.value().specs, std::vector{DeviceSpec::named(2, CoreRange::all())});
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message,
              R"(Using config "npu2" from environment variable "NPU_DEVNAME")");
  }
  LogCapture capture;
  const auto config = config_from_env(default_config_sources(), MapEnvironment{});
  EXPECT_EQ(config.value().to_string(), "tamrel(2)*1");
  const std::vector<DeviceSpec> expected{
      DeviceSpec{DeviceSpec::ByArch{Arch::Tamrel, 2, DeviceMode::Fusion, 1}}};
  EXPECT_EQ(config.value().specs, expected);
  EXPECT_TRUE(capture.records().empty());
}

TEST(ConfigFromEnv, AnErrorNeverFallsBack) {
  LogCapture capture;
  MapEnvironment env;
  env.set("OSKAVEL_DEVICES", "").set("NPU_DEVNAME", "npu2");
  const auto config = config_from_env(default_config_sources(), env);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().to_string(),
            R"(Failed to parse given message : Parsing Error: Error { input: "", code: Tag })");
}

TEST(ConfigFromEnv, AValueThatIsNotUnicodeIsAParseError) {
  LogCapture capture;
  MapEnvironment env;
  env.set("OSKAVEL_DEVICES",
          "npu\xff"
          "0")
      .set("NPU_DEVNAME", "npu2");
  const auto config = config_from_env(default_config_sources(), env);
  ASSERT_FALSE(config.has_value());
  const auto* parse = config.error().get_if<DeviceError::ParseError>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->message,
            "npu\xEF\xBF\xBD"
            "0");
  EXPECT_EQ(parse->cause, R"(Config value from "OSKAVEL_DEVICES" should be a valid unicode)");
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace device_api
