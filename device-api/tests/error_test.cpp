// Texts of the device layer's errors.
#include "device-api/src/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace device_api {
namespace {

// Fixes the exact wording of the device layer's errors, from the outer DeviceError down to the
// sensor and counter errors it can wrap. Tables pair a constructed error with its text, and the
// outer table checks to_string and the formatter against the same string so that the two cannot
// drift apart. The remaining tests cover how system errors are sorted into variants and how the
// debug form shows variant names and fields.
TEST(DeviceErrorText, EveryVariantPrintsItsFixedText) {
  const OsError missing = OsError::from_errno(ENOENT);
  const OsError refused = OsError::from_errno(EACCES);
  // A wrapped error prints its own text after the outer prefix, and a sensor error also names its
  // card: index 3 with InvalidFileName q becomes "HwmonError: [npu3] Invalid file name: q". The
  // system messages for ENOENT and EACCES are part of the expected strings, so these cases also
  // depend on the C library's wording.
  const std::pair<DeviceError, std::string> cases[] = {
      {{DeviceError::DeviceNotFound{"npu3"}}, "Device npu3 not found"},
      {{DeviceError::DeviceBusy{"npu:0:1"}}, "Device npu:0:1 found but still in use"},
      {{DeviceError::IoError{missing}}, "IoError: No such file or directory"},
      {{DeviceError::PermissionDenied{refused}}, "PermissionDenied: Permission denied"},
      {{DeviceError::UnknownArch{"x", "y"}}, "Unknown architecture, arch: x, rev: y"},
      {{DeviceError::IncompatibleDriver{"npuX file cannot be recognized"}},
       "Incompatible device driver: npuX file cannot be recognized"},
      {{DeviceError::HwmonError{3, HwmonError{HwmonError::InvalidFileName{"q"}}}},
       "HwmonError: [npu3] Invalid file name: q"},
      {{DeviceError::HwmonError{0, HwmonError{HwmonError::IoError{missing}}}},
       "HwmonError: [npu0] IoError: No such file or directory"},
      {{DeviceError::PerformanceCounterError{
           PerformanceCounterError{PerformanceCounterError::DeviceNotInUse{}}}},
       "PerformanceCounterError: This device is not in use"},
      {{DeviceError::UnexpectedValue{"v"}}, "Unexpected value: v"},
      {{DeviceError::ParseError{"m", "c"}}, "Failed to parse given message m: c"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.to_string(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

// These texts carry no outer prefix, because the inner types are printed directly. Errors with two
// fields join them with a space, as in "temp1 input".
TEST(DeviceErrorText, InnerErrorTexts) {
  const std::pair<HwmonError, std::string> hwmon[] = {
      {{HwmonError::UnsupportedType{"fan"}}, "Unsupported type: fan"},
      {{HwmonError::InvalidFileName{"temp1a"}}, "Invalid file name: temp1a"},
      {{HwmonError::ItemNameNotFound{"temp1", "input"}}, "Item Not found: temp1 input"},
      {{HwmonError::UnexpectedValueFormat{"temp1", "abc"}}, "Unexpected value format: temp1 abc"},
  };
  for (const auto& [error, text] : hwmon) EXPECT_EQ(error.to_string(), text);
  const std::pair<PerformanceCounterError, std::string> counters[] = {
      {{PerformanceCounterError::NotFoundPerformanceCounterFile{}},
       "Not found PerformanceCounter file."},
      {{PerformanceCounterError::UnexpectedFileFormat{}}, "Unexpected PerformanceCounter format."},
      {{PerformanceCounterError::IoError{OsError::from_errno(EIO)}}, "IoError: Input/output error"},
  };
  for (const auto& [error, text] : counters) EXPECT_EQ(error.to_string(), text);
}

// EACCES and EPERM both mean that access was refused and share one variant. Other failures,
// including the invalid UTF-8 one, become IoError, so a caller can tell a permission problem apart
// by the variant alone.
TEST(DeviceErrorText, OsFailuresSplitIntoRefusalsAndOthers) {
  EXPECT_TRUE(
      DeviceError::from_os(OsError::from_errno(EACCES)).is<DeviceError::PermissionDenied>());
  EXPECT_TRUE(DeviceError::from_os(OsError::from_errno(EPERM)).is<DeviceError::PermissionDenied>());
  EXPECT_TRUE(DeviceError::from_os(OsError::from_errno(ENOENT)).is<DeviceError::IoError>());
  EXPECT_TRUE(DeviceError::from_os(OsError::invalid_utf8()).is<DeviceError::IoError>());
}

TEST(DeviceErrorText, DebugFormNamesVariantAndFields) {
  // The debug form quotes text fields, unlike the plain text, so an empty or padded value stays
  // visible.
  EXPECT_EQ(npu_utils::debug(DeviceError{DeviceError::UnknownArch{"corvanta", "b0"}}),
            R"(UnknownArch { arch: "corvanta", rev: "b0" })");
  // The cause is printed in its own debug form, nested inside the outer braces.
  EXPECT_EQ(npu_utils::debug(DeviceError{
                DeviceError::HwmonError{1, HwmonError{HwmonError::UnsupportedType{"fan"}}}}),
            R"(HwmonError { device_index: 1, cause: UnsupportedType { name: "fan" } })");
}

}  // namespace
}  // namespace device_api
