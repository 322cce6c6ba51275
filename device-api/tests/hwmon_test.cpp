// Sensor file names and sensor discovery.
#include "device-api/src/hwmon.h"

#include <gtest/gtest.h>

#include "fake_device_fs.h"

namespace device_api {
namespace {

// Checks how hwmon file names split into a sensor kind, an index and an item, and how a folder of
// such files becomes a SensorMap keyed by kind. The name tests call the parsers directly. The
// discovery tests first fill an in-memory file system and then run the search over it, so a file
// added after the search has no effect on the result. Expected errors are compared as whole
// strings, so a change of wording fails here too.
TEST(SensorName, KindsAndIndices) {
  // The index is a decimal number that must fit in eight bits: 255 is the largest accepted, and
  // leading zeros are dropped, so temp007 is index 7.
  const std::pair<std::string_view, std::pair<SensorKind, std::uint8_t>> ok[] = {
      {"curr1", {SensorKind::Current, 1}},       {"in0", {SensorKind::Voltage, 0}},
      {"power2", {SensorKind::Power, 2}},        {"temp255", {SensorKind::Temperature, 255}},
      {"temp007", {SensorKind::Temperature, 7}},
  };
  for (const auto& [text, expected] : ok)
    EXPECT_EQ(parse_sensor_name(text).value(), expected) << text;

  // The error tells where the name broke. Letters before the digits that match no kind, case
  // included, give the unsupported type; a known kind with no index, with text after it or with an
  // index above 255 gives the whole name as invalid.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"fan1", "Unsupported type: fan"},         {"Temp1", "Unsupported type: Temp"},
      {"temp", "Invalid file name: temp"},       {"temp1a", "Invalid file name: temp1a"},
      {"temp256", "Invalid file name: temp256"}, {"", "Invalid file name: "},
  };
  for (const auto& [text, message] : bad) {
    const auto parsed = parse_sensor_name(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().to_string(), message);
  }
}

TEST(SensorFileName, ItemIsEverythingAfterTheFirstUnderscore) {
  // Only the first underscore splits: curr1 gives kind and index, and the second underscore stays
  // inside the item.
  const auto entry = parse_hwmon_file_name("/x/curr1_crit_alarm").value();
  EXPECT_EQ(entry.item, "crit_alarm");
  EXPECT_EQ(entry.kind, SensorKind::Current);
  EXPECT_EQ(entry.index, 1);
  EXPECT_EQ(entry.path, "/x/curr1_crit_alarm");
  // An underscore with nothing after it is accepted with an empty item, while a name without one
  // is an error, as temp1 shows next. The errors quote the file name without its folder.
  EXPECT_EQ(parse_hwmon_file_name("/x/in0_").value().item, "");
  EXPECT_EQ(parse_hwmon_file_name("/x/temp1").error().to_string(), "Invalid file name: temp1");
  EXPECT_EQ(parse_hwmon_file_name("/x/fan1_input").error().to_string(), "Unsupported type: fan");
}

class SensorDiscovery : public ::testing::Test {
 protected:
  static constexpr const char* kDir = "/sys/bus/pci/devices/0000:01:00.0/hwmon/hwmon2";
  std::filesystem::path file(std::string_view name) { return std::filesystem::path(kDir) / name; }
  // The bus name is passed with a leading space and a line break, as if read raw from an
  // attribute. Discovery has to trim it, or the path would not match kDir.
  HwmonResult<SensorMap> discover() { return fetch_hwmon_sensors(fs_, "/sys", " 0000:01:00.0\n"); }
  testing::MemoryDeviceFs fs_;
};

TEST_F(SensorDiscovery, LabelsNameSensorsAndOtherFilesBecomeItems) {
  // Files that do not parse as a sensor (fan1_input, temp_input, temp256_input, temp1 and the
  // plain names) are skipped without failing the search. The label of temp3 has no other file
  // beside it, so it makes no sensor.
  fs_.add(file("temp1_input"), "40000\n")
      .add(file("temp1_label"), "GPU temp\n")
      .add(file("temp2_input"))
      .add(file("temp2_max"))
      .add(file("temp3_label"), "alone\n")
      .add(file("in0_input"))
      .add(file("curr1_input"))
      .add(file("power1_average"))
      .add(file("fan1_input"))
      .add(file("name"), "npu\n")
      .add(file("uevent"))
      .add(file("temp_input"))
      .add(file("temp256_input"))
      .add(file("temp1"));
  const SensorMap sensors = discover().value();
  // The label supplies the sensor's name and is not kept among its items; sensors without a label
  // are named by their index.
  const SensorMap expected{
      {SensorKind::Current, {Sensor{"1", {{"input", file("curr1_input")}}}}},
      {SensorKind::Voltage, {Sensor{"0", {{"input", file("in0_input")}}}}},
      {SensorKind::Power, {Sensor{"1", {{"average", file("power1_average")}}}}},
      {SensorKind::Temperature,
       {Sensor{"GPU temp", {{"input", file("temp1_input")}}},
        Sensor{"2", {{"input", file("temp2_input")}, {"max", file("temp2_max")}}}}},
  };
  EXPECT_EQ(sensors, expected);
}

TEST_F(SensorDiscovery, SensorsRunByIndexWhateverTheDirectoryOrder) {
  // The in-memory listing is in name order: temp10 comes before temp9.
  fs_.add(file("temp10_input")).add(file("temp9_input")).add(file("temp9_label"), "nine");
  const SensorMap sensors = discover().value();
  ASSERT_EQ(sensors.at(SensorKind::Temperature).size(), 2u);
  // The label changes the name but not the place: index 9 still comes before 10, though as text
  // "10" would sort before "nine".
  EXPECT_EQ(sensors.at(SensorKind::Temperature)[0].name, "nine");
  EXPECT_EQ(sensors.at(SensorKind::Temperature)[1].name, "10");
}

TEST_F(SensorDiscovery, UnreadableOrNonTextLabelsFallBackToTheIndex) {
  // The label file is listed but reading it fails, so the search must carry on with the index as
  // the name.
  fs_.add(file("temp1_input")).add(file("temp1_label")).refuse(file("temp1_label"));
  fs_.add(file("in1_input")).add(file("in1_label"), "\xff\n");
  const SensorMap sensors = discover().value();
  EXPECT_EQ(sensors.at(SensorKind::Temperature)[0].name, "1");
  EXPECT_EQ(sensors.at(SensorKind::Voltage)[0].name, "1");
}

TEST_F(SensorDiscovery, TheLowestNumberedHwmonFolderIsUsed) {
  const std::filesystem::path base = "/sys/bus/pci/devices/0000:01:00.0/hwmon";
  // Folder numbers are compared as numbers: 9 is below 10, although hwmon10 comes first as text.
  fs_.add(base / "hwmon10" / "temp1_input").add(base / "hwmon9" / "in0_input");
  const SensorMap sensors = discover().value();
  // Sensors of the two folders are not merged, so the temperature in hwmon10 is absent.
  EXPECT_EQ(sensors.size(), 1u);
  EXPECT_TRUE(sensors.contains(SensorKind::Voltage));
}

TEST_F(SensorDiscovery, MissingFolderIsAnIoErrorAndNoSensorFilesGiveNoSensors) {
  testing::MemoryDeviceFs none;
  // The card's folder exists here but has no hwmon folder in it, which is an error. A hwmon folder
  // without sensor files, below, is a success with an empty map.
  none.add("/sys/bus/pci/devices/0000:01:00.0/other");
  const auto missing = fetch_hwmon_sensors(none, "/sys", "0000:01:00.0");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "IoError: No such file or directory");

  testing::MemoryDeviceFs bare;
  bare.add("/sys/bus/pci/devices/0000:01:00.0/hwmon/hwmon0/name");
  EXPECT_EQ(fetch_hwmon_sensors(bare, "/sys", "0000:01:00.0").value(), SensorMap{});
}

}  // namespace
}  // namespace device_api
