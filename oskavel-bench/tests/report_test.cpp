// Goldens of both reports and of the JSON objects, and the capture of
// command output (stub programs first on PATH).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <thread>

#include "oskavel-bench/src/report/capture.h"
#include "oskavel-bench/src/report/report.h"

namespace oskavel_bench {
namespace {

using namespace std::chrono_literals;

// A finished run of 100 queries in batches of 4 whose 25 batches took
// 1000..1024 µs, with a run time of `millis`.
BenchReport report_of(BenchWorkload workload, std::uint64_t millis) {
  ModelBenchConfig config;
  config.query_count = 100;
  config.batch_size = 4;
  auto stats = std::make_shared<BenchStats>(workload, config);
  // The phase has to be ended before a run time can be read from it. This one lasts next to no
  // time, so the run time and rate that come of it are replaced below.
  stats->start_inference_phase();
  stats->end_inference_phase();
  const Instant t0 = Instant{} + 1s;
  std::vector<std::pair<BatchKey, Instant>> starts, ends;
  for (std::uint64_t b = 0; b < 25; ++b) {
    // Four consecutive ids a batch: batch 24 is {96, 97, 98, 99}, so the 25 keys cover all 100
    // queries and their number agrees with the 100 / 4 batches that BenchReport::make insists on.
    BatchKey key = {4 * b, 4 * b + 1, 4 * b + 2, 4 * b + 3};
    starts.emplace_back(key, t0);
    ends.emplace_back(key, t0 + std::chrono::microseconds(1000 + b));
  }
  stats->record_elapsed_times(starts, ends);
  BenchReport r = BenchReport::make(stats);
  r.run_millis = millis;
  // 81 ms gives 100 / 0.081 = 1234.568, printed as 1234.57. The cast keeps the division out of
  // whole numbers.
  r.qps = 100.0 / (static_cast<double>(millis) / 1000.0);
  return r;
}

// Each percentile is the sorted value at the zero-based index ceil(p * 25), held to the last
// index, 24: 50% gives 13 and so 1013, 95% gives 24 and so 1024, 99% gives 25, cut back to 24. The
// leading newline leaves a blank line after the report's head.
constexpr const char* kLatencyLines =
    "\nPer-query latency:\nMin latency (us)    : 1000\nMax latency (us)    : 1024\nMean latency "
    "(us)   : 1012\n50th percentile (us): 1013\n95th percentile (us): 1024\n99th percentile "
    "(us): 1024\n99.9th percentile (us): 1024";

TEST(ReportText, LatencyWorkload) {
  EXPECT_EQ(
      report_text(report_of(BenchWorkload::Latency, 81)),
      std::string("======================================================================\n"
                  "This benchmark was executed with latency-workload which prioritizes "
                  "latency of individual queries over throughput.\n100 queries executed with "
                  "batch size 4\nLatency stats are as follows\nQPS(Throughput): 1234.57/s\n") +
          kLatencyLines);
}

// Here the rate stands before the latency heading, in the latency workload after it, and a closing
// hint without a final newline follows the percentiles.
TEST(ReportText, ThroughputWorkload) {
  EXPECT_EQ(
      report_text(report_of(BenchWorkload::Throughput, 81)),
      std::string("======================================================================\n"
                  "This benchmark was executed with throughput-workload which prioritizes "
                  "throughput over latency of individual queries.\n100 queries executed with "
                  "batch size 4\nQPS(Throughput): 1234.57/s\nLatency stats are as follows\n") +
          kLatencyLines + "\nIncreasing number of workers and io_threads will increase throughout");
}

TEST(ReportText, Rates) {
  EXPECT_EQ(qps_text(1234.5678), "1234.57");
  EXPECT_EQ(qps_text(std::numeric_limits<double>::infinity()), "inf");
  // The double nearest to 0.005 lies slightly above it, so two decimals round up.
  EXPECT_EQ(qps_text(0.005), "0.01");
}

TEST(ResultJson, CompactWithEscapedPath) {
  BenchResult r;
  r.model_path = "dir/\"quoted\" \\ model.onnx";
  r.md5 = "d41d8cd98f00b204e9800998ecf8427e  dir/\"quoted\" \\ model.onnx";
  r.compiler_version = "0.10.0 (rev: f8f05c8ea built_at: 2026-12-01T00:00:00Z)";
  // An empty version stays in the object as an empty string; its key is not dropped.
  r.hal_version = "";
  r.git_revision = "4dbfef3";
  r.result = BenchSummary::of(report_of(BenchWorkload::Throughput, 81));
  r.result.total_run_millis = 81;  // the figures are computed again from a zero-length phase
  EXPECT_EQ(
      r.json(),
      R"J({"model_data":{"path":"dir/\"quoted\" \\ model.onnx","md5":"d41d8cd98f00b204e9800998ecf8427e  dir/\"quoted\" \\ model.onnx"},)J"
      R"J("compiler_version":"0.10.0 (rev: f8f05c8ea built_at: 2026-12-01T00:00:00Z)","hal_version":"",)J"
      R"J("git_revision":"4dbfef3","result":{"mode":"Throughput","total run time":"81 ms",)J"
      R"J("total num queries":100,"batch size":4,"qps":"1234.57/s","latency stats":{"min":"1000 us",)J"
      R"J("max":"1024 us","mean":"1012 us","50th percentile":"1013 us","95th percentile":"1024 us",)J"
      R"J("99th percentile":"1024 us","99.9th percentile":"1024 us"}}})J");
}

// A folder of stub programs put first on PATH for the test's lifetime.
class StubPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("oskavel-bench-stubs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Copied before the setenv below, which may invalidate the pointer from getenv. The old
    // folders stay on PATH behind the stubs, so a stub's own sleep, cat or head is still found.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void stub(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before anything runs it; a file still open for writing can be refused as busy.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(StubPath, ProgramGetsItsArgumentsUnchanged) {
  // Brackets show where each argument begins and ends, so splitting at blanks or expansion by a
  // shell would change the output. The blanks echoed last must be trimmed, and the line on stderr
  // must not appear.
  stub("md5sum", R"(for a in "$@"; do printf '[%s]' "$a"; done; echo "  "; echo oops >&2)");
  auto out = capture_program("md5sum", {"--", "-model with blanks; $(rm -rf x).onnx"}, 10s);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, "[--][-model with blanks; $(rm -rf x).onnx]");
}

TEST_F(StubPath, AHangingChildIsKilledAtItsLimit) {
  // The stub leaves a helper in its group that holds the output open.
  stub("md5sum", "sleep 60 & echo partial; sleep 60");
  const auto t0 = std::chrono::steady_clock::now();
  auto out = capture_program("md5sum", {"--", "x"}, 300ms);
  // Both sleeps last 60 s. Killing the stub alone would leave its helper holding the output open,
  // and a reader waiting for the end of output would far exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(out);
  // Reaching the limit is a success with an empty text: what was printed before the kill is
  // dropped. A requested stop, in contrast, is an error.
  EXPECT_EQ(*out, "");
}

// Whether `pid` still runs (an exited process not yet reaped counts as gone).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold blanks or a ')', so the last one is
  // searched for. In "123 (sh) S 1" the state letter is two characters after it; Z marks a zombie.
  // A missing process gives an empty text and counts as gone.
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

TEST_F(StubPath, AStopKillsTheCaptureAndWhatItStarted) {
  // The stub and a child of its own both sleep far past the test; a stop
  // from another thread ends the capture at once, both killed.
  const auto pids = dir_ / "pids";
  // Both pids go to a temporary name first and the rename publishes them together, so whoever sees
  // the file can read two complete lines. The final wait keeps the stub itself alive.
  stub("md5sum", "echo $$ > " + pids.string() + ".tmp; sleep 60 & echo $! >> " + pids.string() +
                     ".tmp; mv " + pids.string() + ".tmp " + pids.string() + "; wait");
  std::stop_source stop;
  std::jthread stopper([&] {
    // Waits up to 30 s for the pids, then requests the stop in either case, so a stub that never
    // got going cannot hold the capture for its full 60 s.
    for (int i = 0; i < 3000 && !std::filesystem::exists(pids); ++i)
      std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto out = capture_program("md5sum", {"--", "x"}, 60s, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().to_string().find("was stopped before it finished"), std::string::npos)
      << out.error().to_string();
  std::ifstream list(pids);
  pid_t program = 0, child = 0;
  list >> program >> child;
  // A failed read leaves 0, for which running() would report a gone process and let the checks
  // below pass without testing anything.
  ASSERT_GT(child, 0);
  // A killed process may take a moment to disappear, so up to 5 s are allowed before the verdict.
  for (int i = 0; i < 500 && (running(program) || running(child)); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(program));
  EXPECT_FALSE(running(child));
  // Stopped before it starts: no child at all.
  stub("git", "touch " + (dir_ / "started").string());
  auto none = capture_shell("git rev-parse --short HEAD", 10s, stop.get_token());
  EXPECT_FALSE(none);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
}

TEST_F(StubPath, OutputIsCappedAndStdinIsEmpty) {
  // cat returns at once only if its input is at its end, and it must add nothing. The 200000
  // letters then exceed the limit: the surplus is cut off and the capture still succeeds.
  stub("md5sum", "cat; head -c 200000 /dev/zero | tr '\\0' a");
  auto out = capture_program("md5sum", {}, 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), kCaptureLimit);
}

TEST_F(StubPath, ShellCommandsAreTrimmedAndFailuresEmpty) {
  // A non-zero exit status does not discard what was printed.
  stub("git", "echo '  abc1234  '; exit 3");
  auto rev = capture_shell("git rev-parse --short HEAD", 10s);
  ASSERT_TRUE(rev);
  EXPECT_EQ(*rev, "abc1234");
  stub("apt", "exit 100");
  auto hal = capture_shell("apt show oskavel-libhal-tamrel | grep Version", 10s);
  ASSERT_TRUE(hal);
  EXPECT_EQ(*hal, "");
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text, so this output is refused as an error,
  // not repaired.
  stub("md5sum", "printf '\\377\\376'");
  auto bad = capture_program("md5sum", {}, 10s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "stream did not contain valid UTF-8");
  // A program that cannot be started is an error, unlike one that starts and exits with a failure.
  EXPECT_FALSE(capture_program("no-such-program-anywhere", {}, 10s));
}

}  // namespace
}  // namespace oskavel_bench
