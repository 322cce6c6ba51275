// The hardware library through the real loader: the load cases in child
// processes, then the raw device end to end on the simulated library (DRAM,
// an add-one program, task starts, commits, bounds, the configuration record).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "npu-config/src/config_binary.h"
#include "npu-config/src/global_config.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"
#include "oskavel-rt-core/tests/sim_fixture.h"
#include "oskavel-rt-core/tests/sim_npu.h"
#include "oskavel-rt-core/tests/wait_until.h"
#include "oskavel-telemetry/src/capture.h"
#include "platform-sim/hardware/src/sim_program.h"

namespace oskavel_rt_core::npu {
namespace {

using platform_sim::SimOp;
using platform_sim::SimProgram;
using platform_sim::SimTask;
using testing::ScopedSim;

const char* kSimDir = OSKAVEL_TEST_SIM_HAL;

std::string dir_of(const std::string& file) {
  return file.substr(0, file.rfind('/'));
}

// --- load cases, each in a fresh process ---

TEST(HalLoadChild, FailsWithoutLibrary) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  oskavel_telemetry::ScopedCapture capture;
  const auto& first = ensure_hal_loaded();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "Failed to open a library");
  const auto& second = ensure_hal_loaded();
  EXPECT_EQ(&first, &second);  // never tried again
  auto records = capture.events();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, oskavel_telemetry::Level::Error);
  EXPECT_EQ(records[0].target, "oskavel_rt_core::npu::raw::sys");
  EXPECT_TRUE(records[0].message.starts_with("Failed to open a library: ")) << records[0].message;
}

TEST(HalLoadChild, LoadsWithoutInterrupt) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const auto& hal = ensure_hal_loaded();
  ASSERT_TRUE(hal);
  EXPECT_EQ((*hal)->symbol(HalFn::npu_interrupt).address, nullptr);
  EXPECT_FALSE((*hal)->symbol(HalFn::npu_interrupt).error.empty());
  auto npu = RawNpu::open(*device_api::DeviceFile::parse("/dev/npu0pe0-1"));
  ASSERT_TRUE(npu);
  EXPECT_TRUE((*npu)->allocate_dram(64));
  EXPECT_EQ(hal_type(), HalType::Sim);
}

TEST(HalLoadChild, ProgramLoadStopsWithoutProgramBinary) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  auto npu = RawNpu::open(*device_api::DeviceFile::parse("/dev/npu0pe0-1"));
  ASSERT_TRUE(npu);
  std::vector<std::uint8_t> bytes = SimProgram{}.encode();
  try {
    (void)(*npu)->program_binary(bytes);
    FAIL() << "expected a stop";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "Expected function, got error.");
  }
}

TEST(HalLoadChild, ExplicitPathLoads) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  ASSERT_TRUE(ensure_hal_loaded());
  EXPECT_EQ(hal_version(), "0.10.1");
}

// The kind's text, or the text of the stop.
std::string type_outcome() {
  try {
    return std::string(hal_type_name(hal_type()));
  } catch (const npu_utils::InvariantViolation& e) {
    return e.text();
  }
}

TEST(HalLoadChild, TypeTextFromTheEnvironment) {
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  ASSERT_TRUE(ensure_hal_loaded());
  EXPECT_EQ(type_outcome(), "invalid UTF-8 encoding");
}

TEST(HalLoad, CasesInChildProcesses) {
  struct Case {
    const char* test;
    std::map<std::string, std::string> env;
  };
  std::string sim_dir = dir_of(kSimDir);
  const Case cases[] = {
      {"HalLoadChild.FailsWithoutLibrary", {{"LD_LIBRARY_PATH", ""}}},
      // A relative path is refused even where it would resolve.
      {"HalLoadChild.FailsWithoutLibrary",
       {{"LD_LIBRARY_PATH", sim_dir}, {"OSKAVEL_HAL_PATH", "liboskavel_hal.so"}}},
      // An explicit path never falls back to the search path.
      {"HalLoadChild.FailsWithoutLibrary",
       {{"LD_LIBRARY_PATH", sim_dir}, {"OSKAVEL_HAL_PATH", "/nonexistent/liboskavel_hal.so"}}},
      {"HalLoadChild.LoadsWithoutInterrupt",
       {{"LD_LIBRARY_PATH", OSKAVEL_TEST_SIM_HAL_NO_INTERRUPT_DIR}}},
      {"HalLoadChild.ProgramLoadStopsWithoutProgramBinary",
       {{"LD_LIBRARY_PATH", OSKAVEL_TEST_SIM_HAL_NO_PROGRAM_DIR}}},
      {"HalLoadChild.ExplicitPathLoads", {{"LD_LIBRARY_PATH", ""}, {"OSKAVEL_HAL_PATH", kSimDir}}},
      {"HalLoadChild.ExplicitPathLoads", {{"LD_LIBRARY_PATH", sim_dir}}},
      // The type text knob, escaped and as raw bytes.
      {"HalLoadChild.TypeTextFromTheEnvironment",
       {{"LD_LIBRARY_PATH", sim_dir}, {"OSKAVEL_SIM_HAL", "type_text=sim\\xff"}}},
      {"HalLoadChild.TypeTextFromTheEnvironment",
       {{"LD_LIBRARY_PATH", sim_dir}, {"OSKAVEL_SIM_HAL", "type_text=si\xc3\x28"}}},
  };
  for (const auto& c : cases) {
    auto r = testing::run_child(c.test, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.test << "\n" << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << c.test << "\n"
                                                                       << r.output;
    EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << c.test << "\n" << r.output;
  }
}

TEST(HalIdentity, TheTypeTextIsOneOfFourKindsAndUtf8) {
  ScopedSim sim;
  struct Case {
    const char* knobs;
    const char* expected;  // the kind's text or the stop's
  };
  const Case cases[] = {
      {"", "sim"},
      {"kind=tamrel", "tamrel"},
      {"type_text=xrt", "xrt"},
      {"type_text=zvk", "zvk"},
      {"kind=tamrel;type_text=sim", "sim"},  // the text decides
      {"type_text=Sim", "Unknown hal type: Sim"},
      {"type_text=sim ", "Unknown hal type: sim "},
      {"type_text=\\xc3\\xa9", "Unknown hal type: \xc3\xa9"},  // UTF-8, no kind
      {"type_text=\\xff", "invalid UTF-8 encoding"},
      {"type_text=si\xc3\x28", "invalid UTF-8 encoding"},       // raw bytes
      {"type_text=\\xed\\xa0\\x80", "invalid UTF-8 encoding"},  // a surrogate
      {"type_text=sim\\xe2\\x82", "invalid UTF-8 encoding"},    // cut short
  };
  for (const Case& c : cases) {
    sim.sim().oskavel_sim_reset();
    ASSERT_EQ(sim.sim().oskavel_sim_configure(c.knobs), 0) << c.knobs;
    EXPECT_EQ(type_outcome(), c.expected) << c.knobs;
  }
  // A broken escape is refused and changes nothing; empty gives the kind's
  // own text back.
  sim.sim().oskavel_sim_reset();
  for (const char* broken : {"type_text=\\x4", "type_text=\\xzz", "type_text=a\\x"})
    EXPECT_EQ(sim.sim().oskavel_sim_configure(broken), 22) << broken;
  EXPECT_EQ(type_outcome(), "sim");
  ASSERT_EQ(sim.sim().oskavel_sim_configure("type_text=zvk"), 0);
  ASSERT_EQ(sim.sim().oskavel_sim_configure("type_text="), 0);
  EXPECT_EQ(type_outcome(), "sim");
}

TEST(HalIdentity, IdentityTextsAreCopiedWithEachInvalidSequenceReplaced) {
  // Each maximal ill-formed subpart becomes one U+FFFD; well-formed text is
  // copied as it stands.
  ScopedSim sim;
  const char* const r = "\xEF\xBF\xBD";
  struct Case {
    const char* knobs;
    std::string expected;
  };
  const Case cases[] = {
      {"version=0.12.0", "0.12.0"},
      {"version=0.12.0-\\xc3\\xa9", "0.12.0-\xc3\xa9"},
      {"version=0.12\\xff", std::string("0.12") + r},
      {"version=0.12\\xc0\\x80", std::string("0.12") + r + r},                    // an overlong NUL
      {"version=0.12\\xed\\xa0\\x80", std::string("0.12") + r + r + r},           // a surrogate
      {"version=0.12\\xf4\\x90\\x80\\x80", std::string("0.12") + r + r + r + r},  // past U+10FFFF
      {"version=0.12\\xe2\\x82", std::string("0.12") + r},  // cut short: one sequence
      {"version=0.12\\xe2\\x82x", std::string("0.12") + r + "x"},
  };
  for (const Case& c : cases) {
    sim.sim().oskavel_sim_reset();
    ASSERT_EQ(sim.sim().oskavel_sim_configure(c.knobs), 0) << c.knobs;
    EXPECT_EQ(hal_version(), c.expected) << c.knobs;
  }
  EXPECT_EQ(sim.sim().oskavel_sim_configure("version=\\xzz"), 22);
}

// --- the raw device on the simulated library ---

constexpr std::uint64_t SimDeviceBase() {
  return std::uint64_t{1} << 32;
}

using testing::open_sim;

// Task (0, 0): out[i] = in[i] + 1 for `len` bytes at offsets 0 -> 4096, then
// commit the output.
std::vector<std::uint8_t> add_one_program(std::uint64_t len) {
  SimProgram p;
  p.tasks.push_back(SimTask{{0, 0, {}}, {SimOp::add(4096, 0, len, 1), SimOp::commit(4096, len)}});
  p.tasks.push_back(
      SimTask{{0, 1, 7u}, {SimOp::xor_with(4096, 0, len, 0xff), SimOp::commit(4096, len)}});
  return p.encode();
}

std::vector<CommitInfo> wait_commits(const RawNpu& npu, std::size_t want) {
  std::vector<CommitInfo> all;
  for (int tries = 0; all.size() < want && tries < 200; ++tries) {
    std::vector<CommitInfo> batch;
    batch.reserve(24);
    auto r = npu.wait_for_commit_all(50, batch);
    if (!r && r.error().code() == OSKAVEL_HAL_TIMED_OUT) continue;
    EXPECT_TRUE(r) << r.error().to_string();
    all.insert(all.end(), batch.begin(), batch.end());
  }
  return all;
}

TEST(RawNpu, ConfigurationRecordIsTheChipConfigurationPlusFourZeroBytes) {
  ScopedSim sim;
  auto npu = open_sim();
  auto expected = npu_config::encode_config(npu_config::global_config());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), npu->config().bytes.begin()));
  for (std::size_t i = 212; i < 216; ++i) EXPECT_EQ(npu->config().bytes[i], 0);
  const auto& c = npu_config::global_config();
  EXPECT_EQ(npu->config().size_dram(), c.size_dram);
  EXPECT_EQ(npu->config().size_dram_bulk(), c.size_dram_bulk);
  EXPECT_EQ(npu->config().sram_slice(), c.size_sram_slice_address_space);
  EXPECT_EQ(npu->config().operand_queue_depth(), c.operand_queue_depth);
  EXPECT_EQ(npu->config().num_slices(), c.num_slices);
  EXPECT_EQ(npu->config().profiling_frequency_in_mhz(), c.profiling_frequency_in_mhz);
  EXPECT_EQ(npu->config().architecture_id(), static_cast<std::int32_t>(c.architecture_id));
  EXPECT_EQ(npu->device_description(), fmt::format("sim, {}dpes", c.num_slices));
}

TEST(RawNpu, AddOneProgramRoundTrip) {
  ScopedSim sim;
  auto npu = open_sim();
  constexpr std::uint64_t kLen = 1000;
  ASSERT_TRUE(npu->program_binary(add_one_program(kLen)));
  // Two areas in flight at once, interleaved.
  std::uint64_t a = *npu->allocate_dram(8192), b = *npu->allocate_dram(8192);
  EXPECT_GE(a, std::uint64_t{1} << 32);
  EXPECT_NE(a, b);
  std::vector<std::uint8_t> in_a(kLen), in_b(kLen);
  for (std::size_t i = 0; i < kLen; ++i)
    in_a[i] = static_cast<std::uint8_t>(i), in_b[i] = static_cast<std::uint8_t>(3 * i);
  ASSERT_TRUE(npu->write_to_dram(in_a, a));
  ASSERT_TRUE(npu->write_to_dram(in_b, b));
  ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 0, {}}));
  ASSERT_TRUE(npu->send_operands(b, NpuTaskBody{0, 1, 7u}));
  auto commits = wait_commits(*npu, 2);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0], (CommitInfo{a + 4096, kLen}));
  EXPECT_EQ(commits[1], (CommitInfo{b + 4096, kLen}));
  std::vector<std::uint8_t> out(kLen);
  ASSERT_TRUE(npu->read_from_dram(a + 4096, out));
  for (std::size_t i = 0; i < kLen; ++i)
    ASSERT_EQ(out[i], static_cast<std::uint8_t>(in_a[i] + 1)) << i;
  ASSERT_TRUE(npu->read_from_dram(b + 4096, out));
  for (std::size_t i = 0; i < kLen; ++i)
    ASSERT_EQ(out[i], static_cast<std::uint8_t>(in_b[i] ^ 0xff)) << i;
  EXPECT_TRUE(npu->free_dram(a));
  EXPECT_TRUE(npu->free_dram(b));
  EXPECT_EQ(sim.sim().counter("dram_live"), 0u);
}

TEST(RawNpu, EveryDramAccessIsBoundsChecked) {
  ScopedSim sim;
  auto npu = open_sim();
  std::uint64_t a = *npu->allocate_dram(100);
  std::vector<std::uint8_t> bytes(101);
  struct Case {
    std::uint64_t addr;
    std::size_t len;
    bool ok;
  };
  const Case cases[] = {{a, 100, true},      {a, 101, false},   {a + 99, 1, true},
                        {a + 100, 1, false}, {a - 1, 1, false}, {a + 4096, 1, false},
                        {0, 1, false}};
  for (const auto& c : cases) {
    auto w = npu->write_to_dram(std::span(bytes).first(c.len), c.addr);
    auto r = npu->read_from_dram(c.addr, std::span(bytes).first(c.len));
    EXPECT_EQ(w.has_value(), c.ok) << c.addr - a << "+" << c.len;
    EXPECT_EQ(r.has_value(), c.ok) << c.addr - a << "+" << c.len;
    if (!c.ok) {
      EXPECT_EQ(w.error(), HalError::hal(OSKAVEL_HAL_FAULT));
    }
  }
  EXPECT_TRUE(npu->free_dram(a));
  EXPECT_FALSE(npu->write_to_dram(std::span(bytes).first(1), a));  // freed
  EXPECT_EQ(npu->allocate_dram(0).error(), HalError::hal(OSKAVEL_HAL_INVALID));
}

TEST(RawNpu, ConcurrentStartsOnOneSlotNeverInterleaveOperandWords) {
  ScopedSim sim;
  auto npu = open_sim();
  ASSERT_TRUE(npu->program_binary(add_one_program(16)));
  std::uint64_t a = *npu->allocate_dram(8192);
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 0, {}}));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wait_commits(*npu, kThreads * kEach).size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(sim.sim().counter("out_of_order"), 0u);
  EXPECT_EQ(sim.sim().counter("tasks_started"), std::uint64_t{kThreads * kEach});
}

// An idle processing element runs a small task before its start returns, as
// a device may (a megabyte copied counts as small, a copy being quick); a
// task with a delay runs on the element's own thread, and a small task
// started behind it waits its turn: commits stay in start order.
TEST(RawNpu, SmallTasksOnAnIdleElementRunBeforeTheStartReturnsAndInOrder) {
  ScopedSim sim;
  auto npu = open_sim();
  SimProgram p;
  p.tasks.push_back(SimTask{{0, 0, {}}, {SimOp::add(4096, 0, 16, 1), SimOp::commit(4096, 16)}});
  p.tasks.push_back(SimTask{
      {0, 1, {}}, {SimOp::delay_us(100'000), SimOp::fill(8192, 16, 3), SimOp::commit(8192, 16)}});
  constexpr std::uint64_t kMiB = 1 << 20;
  p.tasks.push_back(SimTask{
      {0, 2, {}}, {SimOp::copy(16384 + kMiB, 16384, kMiB), SimOp::commit(16384 + kMiB, kMiB)}});
  ASSERT_TRUE(npu->program_binary(p.encode()));
  std::uint64_t a = *npu->allocate_dram(16384 + 2 * kMiB);
  std::vector<CommitInfo> commits;
  commits.reserve(24);
  auto poll = [&] {  // what has committed by now, without waiting
    commits.clear();
    auto r = npu->wait_for_commit_all(0, commits);
    return r ? commits : std::vector<CommitInfo>{};
  };
  ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 2, {}}));
  EXPECT_EQ(poll(), (std::vector<CommitInfo>{{a + 16384 + kMiB, kMiB}}));
  ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 0, {}}));
  EXPECT_EQ(poll(), (std::vector<CommitInfo>{{a + 4096, 16}}));
  ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 1, {}}));
  ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 0, {}}));
  EXPECT_EQ(wait_commits(*npu, 2), (std::vector<CommitInfo>{{a + 8192, 16}, {a + 4096, 16}}));
  EXPECT_TRUE(wait_until([&] { return sim.sim().counter("tasks_run") == 4; }));
  EXPECT_TRUE(npu->free_dram(a));
}

TEST(RawNpu, OperandWordOutOfOrderIsRefusedAndCounted) {
  ScopedSim sim;
  auto npu = open_sim();
  ASSERT_TRUE(npu->program_binary(add_one_program(16)));
  EXPECT_EQ(npu->send_operand(0, 0, 1, 5).error(), HalError::hal(OSKAVEL_HAL_INVALID));
  EXPECT_EQ(sim.sim().counter("out_of_order"), 1u);
  EXPECT_EQ(sim.sim().counter("tasks_started"), 0u);
}

TEST(RawNpu, WaitsTimeOutOrAreInterrupted) {
  ScopedSim sim;
  auto npu = open_sim();
  std::vector<CommitInfo> commits;
  commits.reserve(4);
  EXPECT_EQ(npu->wait_for_commit_all(5, commits).error(), HalError::hal(13));
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(npu->interrupt());
  });
  // No deadline: only the interrupt ends it.
  EXPECT_EQ(npu->wait_for_commit_all(std::nullopt, commits).error(), HalError::hal(10));
  interrupter.join();
}

TEST(RawNpu, LibraryCommitCountAboveCapacityIsAnError) {
  ScopedSim sim;
  auto npu = open_sim();
  ASSERT_TRUE(npu->program_binary(add_one_program(16)));
  std::uint64_t a = *npu->allocate_dram(8192);
  ASSERT_TRUE(npu->send_operands(a, NpuTaskBody{0, 0, {}}));
  ASSERT_EQ(sim.sim().oskavel_sim_configure("bad_commit_count=1"), 0);
  std::vector<CommitInfo> commits;
  commits.reserve(4);
  auto r = npu->wait_for_commit_all(1000, commits);
  EXPECT_EQ(r.error(), HalError::hal(kBadCount));
  EXPECT_TRUE(commits.empty());
}

TEST(RawNpu, AFailedConfigurationReadClosesTheHandle) {
  ScopedSim sim;
  sim.sim().oskavel_sim_fail("npu_get_config", -4, 1);
  auto npu = RawNpu::open(*device_api::DeviceFile::parse("/dev/npu0pe0-1"));
  ASSERT_FALSE(npu);
  EXPECT_EQ(npu.error(), HalError::hal(-4));
  EXPECT_EQ(sim.sim().counter("calls:destroy_npu"), 1u);
  EXPECT_EQ(sim.sim().counter("devices_open"), 0u);
}

TEST(RawNpu, InjectedFailureCodesReachTheCaller) {
  ScopedSim sim;
  auto npu = open_sim();
  sim.sim().oskavel_sim_fail("npu_dram_alloc", -12, 1);
  EXPECT_EQ(npu->allocate_dram(16).error(), HalError::hal(-12));
  EXPECT_TRUE(npu->allocate_dram(16));  // once only
  EXPECT_EQ(sim.sim().counter("calls:npu_dram_alloc"), 2u);
}

TEST(RawNpu, EachCallIsTracedAndTheLastHolderClosesOnce) {
  ScopedSim sim;
  oskavel_telemetry::ScopedCapture capture;
  {
    auto npu = open_sim();
    auto copy = npu;
    ASSERT_TRUE(npu->allocate_dram(64));
    std::vector<CommitInfo> commits;
    commits.reserve(2);
    (void)npu->wait_for_commit_all(1, commits);
  }
  auto spans = capture.closed_spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "allocate_dram");
  EXPECT_EQ(spans[0].target, "telemetry");
  EXPECT_EQ(spans[0].level, oskavel_telemetry::Level::Info);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(spans[0].fields,
            (Fields{{"size", "64"}, {"name", "AllocateDram"}, {"cat", "Runtime"}}));
  EXPECT_EQ(spans[1].name, "wait_for_commit_all");
  EXPECT_EQ(spans[1].level, oskavel_telemetry::Level::Debug);
  int closed = 0;
  for (const auto& e : capture.events()) closed += e.message == "NPU (npu:0:0-1) has been closed";
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(sim.sim().counter("calls:destroy_npu"), 1u);
}

TEST(RawNpu, LengthsAboveThirtyTwoBitsAreRefusedNotTruncated) {
  ScopedSim sim;
  auto npu = open_sim();
  std::uint8_t byte = 0;
  // Never dereferenced: the length is checked before the library is called.
  std::span<const std::uint8_t> huge(&byte, std::size_t{1} << 32);
  EXPECT_EQ(npu->write_to_dram(huge, SimDeviceBase()).error(), HalError::hal(kLengthTooLarge));
  EXPECT_EQ(npu->program_binary(huge).error(), HalError::hal(kLengthTooLarge));
  EXPECT_EQ(sim.sim().counter("calls:npu_write_to_dram"), 0u);
}

TEST(SimProgram, ProgramsTheDeviceCannotRunAreRefusedWhole) {
  ScopedSim sim;
  auto npu = open_sim();
  SimProgram bad_pe;
  bad_pe.tasks = {SimTask{{200, 0, {}}, {}}};
  EXPECT_EQ(npu->program_binary(bad_pe.encode()).error(), HalError::hal(OSKAVEL_HAL_INVALID));
  std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(npu->program_binary(junk).error(), HalError::hal(OSKAVEL_HAL_INVALID));
  EXPECT_EQ(sim.sim().counter("programs_refused"), 2u);
}

}  // namespace
}  // namespace oskavel_rt_core::npu
