// Runtime configuration, session options and the small records of the
// coordinator: validation in order, naming, the device option, deprecated
// variables, byte sizes, session identities and the device manager.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/bootstrap.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/byte_size.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/device_manager.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"
#include "oskavel-rt-core/src/runtime_config.h"
#include "oskavel-rt-core/src/session/options.h"
#include "oskavel-rt-core/tests/coord/coord_fixture.h"
#include "oskavel-telemetry/src/capture.h"

namespace oskavel_rt_core {
namespace {

using Kind = RuntimeErrorKind::Kind;

// The compiler's version answer, asked as a runtime's creation asks it.
CompilerVersionAnswer asked() {
  // The default-made stop token has no stop state, so this question can't be cancelled. The
  // toolchain is looked up at each call, which lets a test change the answer through its override.
  return driver::toolchain()->compiler_version({});
}

// Being a coroutine, this runs validate on a worker, where an asynchronous runtime is current.
// Called directly from the test's thread, the default configuration is refused, as the end of the
// next test shows.
asio::awaitable<std::expected<void, RuntimeErrorKind>> validate_on_worker(RuntimeConfig c) {
  co_return c.validate(asked());
}

// Most cases break one rule of a default configuration. Those that break two show which check
// comes first, since validate returns a single error.
TEST(RuntimeConfigValidation, InOrder) {
  testing::CoordWorld w;
  auto validate = [&](RuntimeConfig c) { return w.run(validate_on_worker(std::move(c))); };
  struct Case {
    const char* what;
    std::function<void(RuntimeConfig&)> change;
    // Empty when the changed configuration must be accepted.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"defaults", [](RuntimeConfig&) {}, std::nullopt},
      {"commit_batch_size 24", [](RuntimeConfig& c) { c.commit_batch_size = 24; }, std::nullopt},
      {"commit_batch_size 25", [](RuntimeConfig& c) { c.commit_batch_size = 25; },
       "invalid runtime config: commit_batch_size must be less than or equal 24"},
      {"fixed commit pinning",
       [](RuntimeConfig& c) { c.commit_thread_pinning_policy = CpuPinningPolicy::fixed(1); },
       std::nullopt},
      {"round-robin commit pinning",
       [](RuntimeConfig& c) {
         // The range 0..2 is not empty, so the refusal is about the policy itself and not about
         // its range.
         c.commit_thread_pinning_policy = CpuPinningPolicy::round_robin(0, 2);
       },
       "invalid runtime config: CpuPinningPolicy of CommitEventHandler doesn't allow the "
       "RoundRobin "
       "policy"},
      {"empty round-robin range",
       [](RuntimeConfig& c) { c.io_thread_pinning_policy = CpuPinningPolicy::round_robin(3, 3); },
       "invalid runtime config: invalid Runtime Config: the round-robin range 3..3 of "
       "io_thread_pinning_policy is empty"},
      {"round robin before the batch limit",
       [](RuntimeConfig& c) {
         // Both settings are refused on their own, and the expected text is that of the pinning
         // policy. Swapping the two checks in validate would make this case fail.
         c.commit_thread_pinning_policy = CpuPinningPolicy::round_robin(0, 2);
         c.commit_batch_size = 25;
       },
       "invalid runtime config: CpuPinningPolicy of CommitEventHandler doesn't allow the "
       "RoundRobin "
       "policy"},
      {"zero event channel", [](RuntimeConfig& c) { c.event_channel_capacity = 0; },
       "invalid runtime config: event_channel_capacity must be greater than 0"},
      {"zero scheduler channel", [](RuntimeConfig& c) { c.scheduler_channel_capacity = 0; },
       "invalid runtime config: scheduler_channel_capacity must be greater than 0"},
      {"zero commit channel is a rendezvous",
       [](RuntimeConfig& c) { c.commit_channel_capacity = 0; }, std::nullopt},
      {"zero commit batch", [](RuntimeConfig& c) { c.commit_batch_size = 0; },
       "invalid runtime config: commit_batch_size must be greater than 0"},
      {"zero I/O threads", [](RuntimeConfig& c) { c.io_thread_num = 0; },
       "invalid runtime config: io_thread_num must be greater than 0"},
      {"zero pool on a dedicated thread",
       [](RuntimeConfig& c) {
         // The zero pool size matters only together with this flag. The next case sets the same
         // zero without it and passes.
         c.use_dedicated_thread = true;
         c.coordinator_blocking_threads = 0;
       },
       "invalid runtime config: coordinator_blocking_threads must be greater than 0"},
      {"zero pool unused without a dedicated thread",
       [](RuntimeConfig& c) { c.coordinator_blocking_threads = 0; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh configuration for each case, so no change leaks into the next one.
    RuntimeConfig config;
    c.change(config);
    auto r = validate(config);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), *c.error);
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(r) << r.error().to_string();
    }
  }

  // The compatibility check comes before everything else.
  w.script->incompatible = true;
  // The batch size is invalid as well, so getting DiagnosisError proves that the compatibility
  // check ran first.
  RuntimeConfig broken;
  broken.commit_batch_size = 25;
  auto r = validate(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::DiagnosisError);
  // The same script also answers the two direct calls below, which would otherwise stop at the
  // compatibility check.
  w.script->incompatible = false;

  // Outside an asynchronous runtime only a dedicated thread will do.
  auto plain = RuntimeConfig{}.validate(asked());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(),
            "invalid runtime config: use_dedicated_thread should be set if no asynchronous runtime "
            "is running in the current thread");
  RuntimeConfig dedicated;
  dedicated.use_dedicated_thread = true;
  EXPECT_TRUE(dedicated.validate(asked()));
}

// A range that does not divide the I/O threads evenly is accepted with a warning. With 8 threads
// over 0..4 the remainder is 8 % 4 = 0, so the one warning expected comes from the default thread
// count.
TEST(RuntimeConfigValidation, UnbalancedIoPinningWarnsOnly) {
  testing::CoordWorld w;
  // Validation logs from a worker of the world's runtime, not from the test's own thread, so the
  // capture has to cover all threads.
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  RuntimeConfig two;
  two.io_thread_pinning_policy = CpuPinningPolicy::round_robin(0, 4);
  EXPECT_TRUE(w.run(validate_on_worker(two)));
  RuntimeConfig eight = two;
  eight.io_thread_num = 8;
  EXPECT_TRUE(w.run(validate_on_worker(eight)));
  std::vector<std::string> warnings;
  // Filtered by target, so events from other parts don't disturb the count.
  for (const auto& e : capture->events())
    if (e.target == "oskavel_rt_core::runtime") warnings.push_back(e.message);
  ASSERT_EQ(warnings.size(), 1u);
  // The line breaks and the indentation belong to the message and are compared exactly.
  EXPECT_EQ(warnings[0],
            "io_thread_num % the count of round-robin range of\n"
            "                io_thread_pinning_policy is not zero, causing unbalanced IO threads "
            "pinning to\n"
            "                CPUs.");
}

// One bad entry refuses the whole option: the valid first entry is not kept, and the error quotes
// the full text instead of the part that failed.
TEST(RuntimeConfigDeviceOption, ParsedOrRefusedWithTheWholeText) {
  auto ok = parse_device_option(RuntimeConfig{}, "npu0pe0-1,npu1pe0-1");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ok->devices);
  EXPECT_EQ(ok->devices->specs.size(), 2u);
  auto bad = parse_device_option(RuntimeConfig{}, "npu0pe0-1,,bogus");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid device configuration: npu0pe0-1,,bogus");
}

// The counter is shared by the whole process, so the exact numbers hold only where no earlier test
// has taken one. The test therefore starts itself again in a child, and the checks run there.
TEST(RuntimeNames, CounterInAFreshProcess) {
  if (testing::in_child()) {
    RuntimeConfig a, named, b;
    named.name = "mine";
    next_runtime_name(a);
    // A configuration that already has a name takes no number, which is why the next unnamed one
    // becomes Runtime-1 and not Runtime-2.
    next_runtime_name(named);
    next_runtime_name(b);
    EXPECT_EQ(a.name, "Runtime-0");
    EXPECT_EQ(named.name, "mine");
    EXPECT_EQ(b.name, "Runtime-1");
    return;
  }
  auto r = testing::run_child("RuntimeNames.CounterInAFreshProcess", {});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // An exit code of 0 is not enough, because a filter that matches no test can also end with it.
  // The output must show that one test really ran.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(DeprecatedEnvs, WarnsForEachOneSet) {
  auto capture = oskavel_telemetry::ScopedCapture::all_threads();
  // The variable may be inherited from the shell that runs the tests, and the first call must find
  // it unset.
  unsetenv("NPU_DEVNAME");
  driver::warn_deprecated_envs();
  EXPECT_TRUE(capture->events().empty());
  setenv("NPU_DEVNAME", "npu0pe0-1", 1);
  driver::warn_deprecated_envs();
  // Cleared before the fatal assertion, which returns early on failure and would leave the
  // variable set for later tests in this process.
  unsetenv("NPU_DEVNAME");
  ASSERT_EQ(capture->events().size(), 1u);
  EXPECT_EQ(capture->events()[0].message,
            "NPU_DEVNAME will be deprecated. Use OSKAVEL_DEVICES instead.");
  EXPECT_EQ(capture->events()[0].level, oskavel_telemetry::Level::Warn);
}

TEST(SessionOptionsCheck, DefaultsAndZeroesRefused) {
  SessionOptions o;
  EXPECT_EQ(o.input_queue_size, 16u);
  EXPECT_EQ(o.output_queue_size, 16u);
  EXPECT_EQ(o.worker_num, 1u);
  EXPECT_FALSE(o.batch_config);
  EXPECT_FALSE(o.compiler_config);
  EXPECT_FALSE(o.compiler_log_path);
  // The monostate alternative means that no runtime has been chosen.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(o.runtime));
  EXPECT_TRUE(o.validate());
  struct Case {
    SessionOptions options;
    std::string error;
  };
  // Each entry changes one option from its default, so the error can only come from that option.
  // Static and dynamic batching share the same message for a size of 0.
  const Case cases[] = {
      {SessionOptions{}.with_input_queue_size(0),
       "invalid runtime config: input_queue_size must be greater than 0"},
      {SessionOptions{}.with_output_queue_size(0),
       "invalid runtime config: output_queue_size must be greater than 0"},
      {SessionOptions{}.with_worker_num(0),
       "invalid runtime config: worker_num must be greater than 0"},
      {SessionOptions{}.with_batch_config(BatchConfig::static_size(0)),
       "invalid batch config: batch size must be greater than 0"},
      {SessionOptions{}.with_batch_config(BatchConfig::dynamic(0, std::nullopt)),
       "invalid batch config: batch size must be greater than 0"},
  };
  for (const auto& c : cases) {
    auto r = c.options.validate();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

TEST(ByteSizes, BinaryAndDecimalUnits) {
  struct Case {
    std::uint64_t bytes;
    const char* binary;
    const char* decimal;
  };
  // Below one unit the count is printed without a decimal. 1000 is still under 1024, so only the
  // decimal form moves up to 1.0 KB. 192 MiB is 201,326,592 bytes, hence 201.3 MB. The largest
  // 64-bit value checks that rounding gives 16.0 EiB without running past the last unit.
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {900, "900 B", "900 B"},
      {1000, "1000 B", "1.0 KB"},
      {1536, "1.5 kiB", "1.5 KB"},
      {192ull << 20, "192.0 MiB", "201.3 MB"},
      {16ull << 30, "16.0 GiB", "17.2 GB"},
      {~0ull, "16.0 EiB", "18.4 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver::binary_size(c.bytes), c.binary) << c.bytes;
    EXPECT_EQ(driver::decimal_size(c.bytes), c.decimal) << c.bytes;
  }
}

TEST(SessionIdentity, RandomVersionFourPrintedByItsFirstBytes) {
  auto a = driver::SessionId::new_random();
  auto b = driver::SessionId::new_random();
  EXPECT_NE(a, b);
  // In a random UUID the upper four bits of byte 6 hold the version, 4, and the top two bits of
  // byte 8 hold the variant, binary 10. The remaining bits are random.
  EXPECT_EQ(a.bytes[6] >> 4, 4);
  EXPECT_EQ(a.bytes[8] >> 6, 2);
  driver::SessionId fixed;
  // Keeps the same two marks: 0x40 >> 4 is 4 and 0x80 >> 6 is 2.
  fixed.bytes = {0x1a, 0x2b, 0x3c, 0x4d, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
  // The short form shows just the first four bytes as eight hex digits, so different sessions can
  // print alike. Compare the identities themselves, not this text.
  EXPECT_EQ(fixed.to_string(), "Sess-1a2b3c4d");
  EXPECT_EQ(npu_utils::debug(fixed), "SessionId(1a2b3c4d-0000-4000-8000-000000000001)");
}

// Follows the free flag of one device through its whole cycle: taken, left alone by lookups,
// released and taken again.
TEST(DeviceManagerTable, AcquireReleaseAndLookup) {
  testing::CoordWorld w;
  auto config = std::make_shared<const RuntimeConfig>();
  npu::NpuApiOptions options;
  options.single_thread = true;
  auto manager = driver::DeviceManager::create(config, options);
  ASSERT_TRUE(manager) << manager.error().to_string();
  ASSERT_EQ(manager->size(), 1u);
  const npu::DeviceId id = manager->all().front().id;
  EXPECT_EQ(id.to_string(), "npu:0:0-1");

  // Takes every free device at once and marks it as used, so the second call finds nothing.
  auto taken = manager->acquire_free();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(manager->acquire_free().empty());
  // Unknown identities change nothing; lookups leave the flags alone.
  manager->release({npu::DeviceId{7, npu::DeviceCores::single(0)}});
  EXPECT_FALSE(manager->is_free(id));
  auto got = manager->get({id});
  ASSERT_TRUE(got);
  EXPECT_FALSE(manager->is_free(id));
  // One unknown identity fails the whole lookup, even though the first one exists, and the error
  // names the unknown one.
  auto missing = manager->get({id, npu::DeviceId{7, npu::DeviceCores::single(0)}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Fatal error: npu:7:0 doesn't exist in DeviceManager");
  manager->release({id});
  EXPECT_TRUE(manager->is_free(id));
  EXPECT_EQ(manager->acquire_free().size(), 1u);

  // Two opened APIs with one identity: the later one is kept, the earlier
  // one dropped (nothing else holds it).
  const auto file = *device_api::DeviceFile::parse("/dev/npu0pe0-1");
  auto earlier = npu::make_npu_api(config, file, options);
  auto later = npu::make_npu_api(config, file, options);
  ASSERT_TRUE(earlier && later);
  // A weak pointer watches the object without keeping it alive. The test moves its own reference
  // to the earlier API into the list below, while the later one is copied so that the pointers can
  // be compared afterwards.
  std::weak_ptr<npu::NpuApi> earlier_watch = *earlier;
  auto twice = driver::DeviceManager::from_apis({std::move(*earlier), *later});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice.all().front().api, *later);
  EXPECT_TRUE(earlier_watch.expired());
}

}  // namespace
}  // namespace oskavel_rt_core
