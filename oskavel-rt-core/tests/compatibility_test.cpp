// The version compatibility checks against the simulated library (its kind
// and version set by knobs), the stand-in compiler and a simulated device
// tree whose firmware and driver attributes each case rewrites.
#include "oskavel-rt-core/src/npu/compatibility.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "device-api/src/list.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/bridge/child_process.h"
#include "oskavel-compiler/tests/bridge/standin.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-rt-core/tests/stop_text.h"
#include "platform-sim/device-tree/src/device_tree.h"

namespace oskavel_rt_core::npu {
namespace {

namespace fs = std::filesystem;
using oskavel_compiler::bridge_process_settings;
using oskavel_compiler::testing::standin_settings;

// Runs the compatibility checks under conditions the tests set up and compares each result as
// text. Library cases set knobs on the simulator, compiler cases override the bridge process
// settings, and device cases rewrite two attribute files in a temporary tree. outcome gives "ok"
// or the error's debug text, so a table row states both the error kind and its fields. Text that
// is no version stops the check instead, and stop_text captures that message.
std::string outcome(const CompatibilityResult& r) {
  return r ? "ok" : npu_utils::debug(r.error());
}

// The check with the compiler's answer asked now, as a runtime's creation
// asks it.
CompatibilityResult checked() {
  return check_compatibility(oskavel_compiler::compiler_version());
}

using testing::stop_text;

TEST(CheckCompatibility, LibraryKindPicksItsRangeThenTheCompilerIsAsked) {
  testing::ScopedSim sim;
  auto compiler = bridge_process_settings().override_with(standin_settings());
  struct Case {
    const char* knobs;
    const char* expected;
  };
  // The kind picks the range: 0.10.4 passes under the default kind but is below the 0.11.0 that
  // tamrel needs. Upper bounds are excluded, so 0.11.0 and 0.13.0 fail. 0.10.1-rc.1 fails although
  // it sorts inside its range, because the range's only pre-release bound belongs to 0.10.0. Build
  // metadata is dropped from the reported version.
  const Case cases[] = {
      {"", "ok"},  // "sim" 0.10.1
      {"version=0.10.4", "ok"},
      {"kind=tamrel", "ok"},  // 0.12.0
      {"kind=tamrel;version=0.10.4",
       "IncompatibleLibHal { required: \">=0.11.0, <0.13.0\", found: \"0.10.4\" }"},
      {"version=0.11.0",
       "IncompatibleToolchain { required: \">=0.10.0-dev, <0.11.0\", found: \"0.11.0\" }"},
      {"kind=tamrel;version=0.13.0+build.7",
       "IncompatibleLibHal { required: \">=0.11.0, <0.13.0\", found: \"0.13.0\" }"},
      {"version=0.10.1-rc.1",
       "IncompatibleToolchain { required: \">=0.10.0-dev, <0.11.0\", found: \"0.10.1-rc.1\" }"},
  };
  for (const Case& c : cases) {
    // Without the reset, the tamrel kind of one row would carry over to the next, which sets only
    // a version and expects the default kind's range.
    sim.sim().oskavel_sim_reset();
    ASSERT_EQ(sim.sim().oskavel_sim_configure(c.knobs), 0) << c.knobs;
    EXPECT_EQ(outcome(checked()), c.expected) << c.knobs;
  }

  sim.sim().oskavel_sim_configure("version=0.10");
  EXPECT_EQ(stop_text([] { (void)checked(); }), "invalid HAL version string");
}

TEST(CheckCompatibility, CompilerFailuresAfterTheLibraryPassed) {
  testing::ScopedSim sim;
  struct Case {
    oskavel_compiler::BridgeProcessSettings settings;
    const char* expected;
  };
  auto empty = fs::temp_directory_path() / ("oskavel-no-compiler-" + std::to_string(getpid()));
  fs::create_directories(empty);
  auto nowhere = standin_settings();
  nowhere.search_path = empty.string();
  // The part after # is the revision. A differing version is an error that shows both parts, while
  // a differing revision alone still gives "ok".
  const Case cases[] = {
      {nowhere, "CompilerNotFound"},
      {standin_settings({{"OSKAVEL_STANDIN_VERSION", "0.11.0"}}),
       "IncompatibleToolchain { required: \"0.10.0#f8f05c8ea\", found: \"0.11.0#f8f05c8ea\" }"},
      // Another revision is only a warning.
      {standin_settings({{"OSKAVEL_STANDIN_REVISION", "0000000"}}), "ok"},
      {standin_settings({{"OSKAVEL_STANDIN_FAULT_VERSION", "truncated"}}),
       "Others(\"failed to fill whole buffer\")"},
  };
  for (const Case& c : cases) {
    auto scope = bridge_process_settings().override_with(c.settings);
    EXPECT_EQ(outcome(checked()), c.expected);
  }
  // A library mismatch is reported before the compiler's answer is judged.
  sim.sim().oskavel_sim_configure("version=0.9.0");
  // These settings alone give CompilerNotFound, as in the first row, so the library's text here
  // shows which error wins.
  auto scope = bridge_process_settings().override_with(nowhere);
  EXPECT_EQ(outcome(checked()),
            "IncompatibleToolchain { required: \">=0.10.0-dev, <0.11.0\", found: \"0.9.0\" }");
  fs::remove_all(empty);
}

TEST(CheckCompatibilityChild, NoLibraryIsAnErrorValue) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  EXPECT_EQ(outcome(checked()), "Others(\"Failed to open a library\")");
}

TEST(CheckCompatibility, ALibraryThatDoesNotLoadInAChildProcess) {
  auto r = testing::run_child("CheckCompatibilityChild.NoLibraryIsAnErrorValue",
                              {{"OSKAVEL_HAL_PATH", "/nonexistent/liboskavel_hal.so"}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A skipped test also exits with 0, so the exit code alone would not show that the child ran the
  // check.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(CheckDeviceCompatibility, FirmwareBeforeDriverAndTheTextUpToItsComma) {
  const fs::path root =
      fs::temp_directory_path() / ("oskavel-compat-tree-" + std::to_string(getpid()));
  ASSERT_TRUE(platform_sim::build_device_tree(
      root, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, 1)));
  const auto device_root = device_api::DeviceRoot::at(root);
  // One device serves all the rows while its files change underneath, so the check has to read the
  // attributes at each call.
  auto device = device_api::get_device(device_root, 0);
  ASSERT_TRUE(device) << device.error().to_string();
  const fs::path fw = device_api::mgmt_attribute_path(device_root.sysfs_root, 0, "fw_version");
  const fs::path driver = device_api::mgmt_attribute_path(device_root.sysfs_root, 0, "version");
  auto write = [](const fs::path& p, const char* text) {
    if (text == nullptr) {
      fs::remove(p);
    } else {
      std::ofstream(p) << text << "\n";
    }
  };

  struct Case {
    const char* firmware;  // nullptr: the attribute file is missing
    const char* driver;
    const char* expected;  // "Others" alone: any read failure text
  };
  // In the third row both versions are out of range and only the firmware is reported, so it is
  // judged first. The fourth has firmware 1.7.9, inside its range, and so reaches the driver.
  // Numbers are compared as numbers: 1.9.3 is below 1.10.0, though as text it would sort after it.
  const Case cases[] = {
      {"1.7.0, simulated", "1.9.0", "ok"},
      {"1.3.0", "1.9.3, built for the simulator", "ok"},
      {"1.8.0", "1.10.0",
       "IncompatibleFirmware { required: \">=1.3.0, <1.8.0\", found: \"1.8.0\" }"},
      {"1.7.9", "1.10.0",
       "IncompatibleDriver { required: \">=1.5.0, <1.10.0\", found: \"1.10.0\" }"},
      {"1.2.0-rc.1", "1.5.0",
       "IncompatibleFirmware { required: \">=1.3.0, <1.8.0\", found: \"1.2.0-rc.1\" }"},
      {nullptr, "1.9.0", "Others"},
      {"1.7.0", nullptr, "Others"},
  };
  for (const Case& c : cases) {
    write(fw, c.firmware);
    write(driver, c.driver);
    const std::string got = outcome(check_device_compatibility(*device));
    // The string_view makes this compare characters; two const char* would compare addresses.
    if (std::string_view(c.expected) == "Others") {
      EXPECT_TRUE(got.starts_with("Others(\"")) << got;
    } else {
      EXPECT_EQ(got, c.expected) << (c.firmware ? c.firmware : "-") << " / "
                                 << (c.driver ? c.driver : "-");
    }
  }

  // The firmware must be valid here, or its error would come before the driver text is parsed. The
  // part before the comma is "garbage", yet the message quotes the whole attribute.
  write(fw, "1.7.0");
  write(driver, "garbage, 1.9.0");
  EXPECT_EQ(stop_text([&] { (void)check_device_compatibility(*device); }),
            "invalid version string from driver or firmware: 'garbage, 1.9.0'");
  ASSERT_TRUE(platform_sim::remove_device_tree(root));
  fs::remove_all(root);
}

// With two commas, "2.0.0-rc.2,x,y" is cut at the first and keeps its pre-release part. A leading
// space is not removed, so " 1.9.3,x" stops the parser.
TEST(ParseDriverVersion, CutsAtTheFirstCommaWithoutTrimming) {
  EXPECT_EQ(parse_driver_version("1.9.3, extra words").to_string(), "1.9.3");
  EXPECT_EQ(parse_driver_version("1.9.3").to_string(), "1.9.3");
  EXPECT_EQ(parse_driver_version("2.0.0-rc.2,x,y").to_string(), "2.0.0-rc.2");
  EXPECT_EQ(stop_text([] { (void)parse_driver_version(" 1.9.3,x"); }),
            "invalid version string from driver or firmware: ' 1.9.3,x'");
  EXPECT_EQ(stop_text([] { (void)parse_driver_version(""); }),
            "invalid version string from driver or firmware: ''");
}

}  // namespace
}  // namespace oskavel_rt_core::npu
