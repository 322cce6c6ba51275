// Printed forms of device identities, NPU API and runtime errors, and the
// request records, in one table; and device resolution on a "tamrel"
// library over a simulated device tree (in a child process, since the
// device root is read once per process).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/mem.h"
#include "oskavel-rt-core/src/npu/npu_api.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-rt-core/tests/stop_text.h"
#include "platform-sim/device-tree/src/device_tree.h"

namespace oskavel_rt_core {
namespace {

using npu::DeviceCores;
using npu::DeviceId;
using npu::NpuApiError;
using npu::NpuApiErrorKind;
using npu_utils::debug;
using npu_utils::debug_alt;

TEST(PrintedForms, Table) {
  DeviceId fused{0, DeviceCores::fusion(0, 1)};
  DeviceId wide{0, DeviceCores::fusion(0, 3)};
  DeviceId multi{2, DeviceCores::multi_core()};
  DeviceId top{255, DeviceCores::single(255)};
  auto io = NpuApiError(fused, NpuApiErrorKind::io_failed(npu::DramIoKind::DramWrite), 5);
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {fused.to_string(), "npu:0:0-1"},
      {wide.to_string(), "npu:0:0-3"},
      {debug(wide), "DeviceId(0, Fusion(0, 3))"},
      {multi.to_string(), "npu:2:*"},
      {debug(multi), "DeviceId(2, MultiCore)"},
      {top.to_string(), "npu:255:255"},
      {debug(top), "DeviceId(255, Single(255))"},
      {debug_alt(fused), "DeviceId(\n    0,\n    Fusion(\n        0,\n        1,\n    ),\n)"},
      {NpuApiError(fused, NpuApiErrorKind::library_open_failed(), 0).to_string(),
       "fail to open library (deivce: npu:0:0-1)"},
      {NpuApiError(fused, NpuApiErrorKind::device_open_failed(), -2).to_string(),
       "fail to initialize the device (device: npu:0:0-1, code: -2)"},
      {io.to_string(), "fail to IO operation (DramWrite) (device: npu:0:0-1, code: 5)"},
      {NpuApiError(fused, NpuApiErrorKind::program_binary_failed(), 3).to_string(),
       "fail to program the device (device: npu:0:0-1, code: 3)"},
      {NpuApiError(fused, NpuApiErrorKind::memory_alloc_failed(1048576), -12).to_string(),
       "fail to allocate DRAM memory (required: 1048576B, device: npu:0:0-1, code: -12)"},
      {NpuApiError(fused, NpuApiErrorKind::other(), 9).to_string(),
       "unknown NPU API error (device: npu:0:0-1, code: 9)"},
      {debug(NpuApiError(multi, NpuApiErrorKind::io_failed(npu::DramIoKind::DramRead), 5)),
       "NpuApiError { device: DeviceId(2, MultiCore), kind: IoFailed(DramRead), cause: 5, "
       "backtrace: <disabled> }"},
      {debug(NpuApiErrorKind::memory_alloc_failed(7)), "MemoryAllocFailed { required: 7 }"},
      {debug(npu::DramAddressRange{0x1000, 0x2000}),
       "DramAddressRange { base: 4096, limit: 8192 }"},
      {npu::HalError::hal(-3).to_string(), "Error: -3"},
      {debug(npu::HalError::hal(-3)), "Hal(-3)"},
      {npu::HalError::failed_to_load().to_string(), "Failed to open a library"},
      {debug(npu::HalError::failed_to_load()), "FailedToLoadLibrary"},
      {debug(npu::CommitInfo{1, 2}), "CommitInfo { addr: 1, size: 2 }"},
      {debug(npu::NpuTaskBody{1, 2, 7u}),
       "NpuTaskBody { pe_id: 1, task_info_index: 2, entry: Some(7) }"},
      {debug(npu::NpuProfilerError{npu::NpuProfilerError::Kind::NpuError, npu::HalError::hal(5)}),
       "NpuError(Hal(5))"},
      {npu::to_string(npu::WaitRequest{1, 64, 3, std::nullopt, true, {}}),
       "WaitRequest { addr: 64, index: 3, buf_with_aligned_size: None }"},
      {npu::to_string(npu::IoWriteRequestTensor{
           npu::WriteSource::borrowed(std::span<const std::uint8_t>()), 0x100, 3}),
       "IoWriteRequestTensor { src: Tensor(3) (0 B), dest: 0x100 }"},
      {std::string(npu::npu_arch_name(npu::arch_from_id(0, 128))), "tamrel-2pe"},
      {std::string(npu::npu_arch_name(npu::arch_from_id(1, 256))), "corvanta-4pe"},
      {std::string(npu::npu_arch_variant(npu::arch_from_id(0, 16))), "DPES_16"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
  npu::IoBatchArray a;
  for (std::uint32_t i = 1; i <= 8; ++i) a.push(i);
  EXPECT_EQ(debug(a), "IoBatchArray([1, 2, 3, 4, 5, 6, 7, 8])");
  EXPECT_THROW(a.push(9), npu_utils::InvariantViolation);
  try {
    npu::arch_from_id(3, 64);
    FAIL();
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "Unknown device: architecture_id = 3, num_slices = 64");
  }
}

// A device node's mode and core range name the cores; a single or fusion
// node without a range is a broken invariant of the device layer.
TEST(DeviceIdFrom, ModeAndCoreRange) {
  using device_api::CoreRange;
  using device_api::DeviceMode;
  const auto file = [](std::uint8_t index, DeviceMode mode, CoreRange range) {
    device_api::DeviceFile f;
    f.device_index = index;
    f.mode = mode;
    f.core_range = range;
    return f;
  };
  struct Row {
    device_api::DeviceFile file;
    const char* printed;
  };
  const Row rows[] = {
      {file(0, DeviceMode::Fusion, CoreRange::range(0, 1)), "npu:0:0-1"},
      {file(2, DeviceMode::Single, CoreRange::range(1, 1)), "npu:2:1"},
      // A single node uses the first core of its range alone.
      {file(1, DeviceMode::Single, CoreRange::range(3, 5)), "npu:1:3"},
      {file(3, DeviceMode::MultiCore, CoreRange::all()), "npu:3:*"},
      {file(3, DeviceMode::MultiCore, CoreRange::range(0, 1)), "npu:3:*"},
  };
  for (const Row& r : rows) EXPECT_EQ(DeviceId::from(r.file).to_string(), r.printed);
  EXPECT_EQ(DeviceId::from(rows[0].file), (DeviceId{0, DeviceCores::fusion(0, 1)}));
  EXPECT_EQ(testing::stop_text(
                [&] { (void)DeviceId::from(file(0, DeviceMode::Single, CoreRange::all())); }),
            "DeviceMode::Single cannot have CoreRange::All");
  EXPECT_EQ(testing::stop_text(
                [&] { (void)DeviceId::from(file(0, DeviceMode::Fusion, CoreRange::all())); }),
            "DeviceMode::Fusion cannot have CoreRange::All");
}

TEST(PrintedForms, RuntimeErrors) {
  using DK = DeviceAccessError::Kind;
  using RK = RuntimeErrorKind::Kind;
  auto firmware = CompatibilityError::mismatch(CompatibilityError::Kind::IncompatibleFirmware,
                                               ">=1.3.0, <1.8.0", "1.8.0");
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {RuntimeErrorKind::from(DeviceAccessError::text(DK::NoAvailableDevice, "")).to_string(),
       "runtime error: No available device"},
      {RuntimeErrorKind::from(DeviceAccessError::from(firmware)).to_string(),
       "incompatible firmware: >=1.3.0, <1.8.0 required, but 1.8.0 found"},
      {RuntimeErrorKind::io_error("/tmp/x", device_api::OsError{2, "No such file or directory"})
           .to_string(),
       "fail to open /tmp/x: No such file or directory"},
      {DeviceAccessError::operation_failed(DeviceId{}, "boom").to_string(),
       "Fail to execute device operation: boom"},
      // The device is not part of the text: two devices print alike.
      {DeviceAccessError::operation_failed(DeviceId{3, DeviceCores::fusion(0, 1)}, "boom")
           .to_string(),
       DeviceAccessError::operation_failed(DeviceId{}, "boom").to_string()},
      {RuntimeErrorKind::from(DeviceAccessError::text(DK::CompilerError, "bad yaml")).to_string(),
       "runtime error: Compilation error: bad yaml"},
      {DeviceAccessError::open_failed(NpuApiError(DeviceId{0, DeviceCores::fusion(0, 1)},
                                                  NpuApiErrorKind::library_open_failed(), 0))
           .to_string(),
       "Fail to open NPU device: fail to open library (deivce: npu:0:0-1)"},
      {RuntimeErrorKind::with_text(RK::InvalidRuntimeConfig,
                                   "commit_batch_size must be less than or equal 24")
           .to_string(),
       "invalid runtime config: commit_batch_size must be less than or equal 24"},
      {RuntimeErrorKind::unit(RK::SessionTerminated).to_string(),
       "session has been already terminated"},
      {debug(RuntimeErrorKind::unit(RK::BadInputTensorSize)), "BadInputTensorSize"},
      {debug(firmware), "IncompatibleFirmware { required: \">=1.3.0, <1.8.0\", found: \"1.8.0\" }"},
      {debug(DeviceAccessError::text(DK::DeviceBusy, "x")), "DeviceBusy { cause: \"x\" }"},
      {CompatibilityError::others("x").to_string(), "other fatal error: x"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
  auto diag = RuntimeErrorKind::from(DeviceAccessError::from(firmware));
  EXPECT_EQ(diag.kind, RK::DiagnosisError);
  EXPECT_EQ(diag.source(), nullptr);
  CompatibilityError io{
      CompatibilityError::Kind::Io, {}, {}, device_api::OsError{5, "I/O error"}, {}};
  EXPECT_NE(RuntimeErrorKind::from(DeviceAccessError::from(io)).source(), nullptr);
}

TEST(TamrelKindChild, OpensNodesOfTheSimulatedTree) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  ASSERT_EQ(npu::hal_type(), npu::HalType::Tamrel);
  EXPECT_EQ(npu::hal_version(), "0.12.0");
  auto files = npu::resolve_device_names(std::nullopt);  // from OSKAVEL_DEVICES
  ASSERT_TRUE(files) << files.error().to_string();
  ASSERT_EQ(files->size(), 1u);
  auto first = npu::RawNpu::open(files->front());
  ASSERT_TRUE(first) << first.error().to_string() << " " << files->front().path;
  EXPECT_EQ((*first)->device_description(), "tamrel, 64dpes");
  // The node is held while open: a second open answers busy.
  auto second = npu::RawNpu::open(files->front());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), npu::HalError::hal(OSKAVEL_HAL_BUSY));
  first->reset();
  auto third = npu::RawNpu::open(files->front());
  EXPECT_TRUE(third) << third.error().to_string();
}

TEST(TamrelKindChild, SimulatorIgnoresTheSelection) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto files = npu::resolve_device_names(std::nullopt);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().path, "/dev/npu0pe0-1");
}

TEST(TamrelKind, InChildProcesses) {
  auto root =
      std::filesystem::temp_directory_path() / ("oskavel-rt-core-tree-" + std::to_string(getpid()));
  ASSERT_TRUE(platform_sim::build_device_tree(
      root, platform_sim::SimDeviceTree::of_arch(device_api::Arch::Tamrel, 2)));
  std::string sim_dir =
      std::string(OSKAVEL_TEST_SIM_HAL).substr(0, std::string(OSKAVEL_TEST_SIM_HAL).rfind('/'));
  struct Case {
    const char* test;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"TamrelKindChild.OpensNodesOfTheSimulatedTree",
       {{"OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL},
        {"OSKAVEL_SIM_HAL", "kind=tamrel;preset=tamrel"},
        {"OSKAVEL_DEVICE_ROOT", root.string()},
        {"OSKAVEL_DEVICES", "npu1pe0-1"},
        {"NPU_DEVNAME", "npu0pe0-1"}}},
      {"TamrelKindChild.SimulatorIgnoresTheSelection",
       {{"OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL}, {"OSKAVEL_DEVICES", "npu7pe0-1"}}},
  };
  for (const auto& c : cases) {
    auto r = testing::run_child(c.test, c.env);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace oskavel_rt_core
