// Report texts and the result record.
#include "oskavel-bench/src/report/report.h"

#include <cmath>

#include <fmt/format.h>

#include "oskavel-bench/src/report/capture.h"
#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-telemetry/src/exporter/chrome/json_text.h"

namespace oskavel_bench {
namespace {

// Renders a finished run's figures as console text and as JSON, and gathers the environment that
// goes with them. BenchResult::capture runs the commands and stores a BenchSummary taken from the
// report; json() then writes both out without further lookups. The append functions add to the
// caller's string and never clear it, which is how the nested objects are built in one buffer.
constexpr const char* kRule =
    "======================================================================\n";

}  // namespace

// A run of less than a whole millisecond divides by zero in BenchReport::make: the rate is then
// infinite, or NaN with no queries. Both get fixed spellings here, since fmt would write "nan".
std::string qps_text(double qps) {
  if (std::isinf(qps)) return qps > 0 ? "inf" : "-inf";
  if (std::isnan(qps)) return "NaN";
  return fmt::format("{:.2f}", qps);
}

// Percentiles are looked up by their exact label, so these must match the ones
// LatencyStats::from_latencies writes; an absent label is an invariant failure.
std::string latency_text(const LatencyStats& s) {
  return fmt::format(
      "\nPer-query latency:\nMin latency (us)    : {}\nMax latency (us)    : {}\nMean latency (us) "
      "  : {}\n50th percentile (us): {}\n95th percentile (us): {}\n99th percentile (us): "
      "{}\n99.9th percentile (us): {}",
      s.min, s.max, s.mean, s.percentile("50"), s.percentile("95"), s.percentile("99"),
      s.percentile("99.9"));
}

// Any workload but Throughput gets the latency wording. `r.stats` must be set.
std::string report_text(const BenchReport& r) {
  const BenchStats& st = *r.stats;
  if (st.workload() == BenchWorkload::Throughput)
    return fmt::format(
        "{}This benchmark was executed with throughput-workload which prioritizes throughput over "
        "latency of individual queries.\n{} queries executed with batch size {}\nQPS(Throughput): "
        "{}/s\nLatency stats are as follows\n{}\nIncreasing number of workers and io_threads will "
        "increase throughout",
        kRule, st.total_query_num(), st.batch_size(), qps_text(r.qps), latency_text(r.latency));
  return fmt::format(
      "{}This benchmark was executed with latency-workload which prioritizes latency of individual "
      "queries over throughput.\n{} queries executed with batch size {}\nLatency stats are as "
      "follows\nQPS(Throughput): {}/s\n{}",
      kRule, st.total_query_num(), st.batch_size(), qps_text(r.qps), latency_text(r.latency));
}

void append_latency_json(std::string& out, const LatencyStats& s) {
  // `last` leaves out the comma, so exactly the final call passes true; a member added after it
  // has to take that flag over.
  const auto member = [&](const char* key, std::uint64_t us, bool last) {
    oskavel_telemetry::chrome::append_json_string(out, key);
    out += ':';
    oskavel_telemetry::chrome::append_json_string(out, fmt::format("{} us", us));
    if (!last) out += ',';
  };
  out += '{';
  member("min", s.min, false);
  member("max", s.max, false);
  member("mean", s.mean, false);
  member("50th percentile", s.percentile("50"), false);
  member("95th percentile", s.percentile("95"), false);
  member("99th percentile", s.percentile("99"), false);
  member("99.9th percentile", s.percentile("99.9"), true);
  out += '}';
}

// The values are matched to the fields by position. Several neighbours are plain integers, so a
// swapped pair would still compile. run_millis also needs the inference phase to have ended.
BenchSummary BenchSummary::of(const BenchReport& r) {
  return {r.stats->workload(),
          run_millis(*r.stats),
          r.stats->total_query_num(),
          r.stats->batch_size(),
          r.qps,
          r.latency};
}

void BenchSummary::append_json(std::string& out) const {
  out += "{\"mode\":";
  oskavel_telemetry::chrome::append_json_string(out, workload_name(mode));
  out += ",\"total run time\":";
  oskavel_telemetry::chrome::append_json_string(out, fmt::format("{} ms", total_run_millis));
  out += fmt::format(",\"total num queries\":{},\"batch size\":{},\"qps\":", total_num_queries,
                     batch_size);
  // The rate is a quoted string with its unit, which keeps the object valid for "inf" and "NaN":
  // JSON has no such numbers.
  oskavel_telemetry::chrome::append_json_string(out, qps_text(qps) + "/s");
  out += ",\"latency stats\":";
  append_latency_json(out, latency);
  out += '}';
}

std::string BenchResult::json() const {
  std::string out = "{\"model_data\":{\"path\":";
  oskavel_telemetry::chrome::append_json_string(out, model_path.string());
  out += ",\"md5\":";
  oskavel_telemetry::chrome::append_json_string(out, md5);
  out += "},\"compiler_version\":";
  oskavel_telemetry::chrome::append_json_string(out, compiler_version);
  out += ",\"hal_version\":";
  oskavel_telemetry::chrome::append_json_string(out, hal_version);
  out += ",\"git_revision\":";
  oskavel_telemetry::chrome::append_json_string(out, git_revision);
  out += ",\"result\":";
  result.append_json(out);
  out += '}';
  return out;
}

// The first error returns at once and drops what was gathered, while a command that times out
// leaves its field empty and the capture goes on. Each step gets the same stop token, so a stop
// request reaches whichever one is running.
npu_utils::Result<BenchResult> BenchResult::capture(const BenchReport& report,
                                                    const std::filesystem::path& model_path,
                                                    CaptureLimits limits) {
  BenchResult r;
  r.model_path = model_path;
  r.git_revision = TRY(capture_shell("git rev-parse --short HEAD", limits.shell, limits.stop));
  auto version = oskavel_compiler::compiler_version(limits.stop);
  if (!version) return npu_utils::fail(version.error().to_string());
  r.compiler_version = oskavel_compiler::to_string(*version);
  // The pipe needs a shell, hence capture_shell.
  r.hal_version = TRY(
      capture_shell("apt show oskavel-libhal-tamrel | grep Version", limits.shell, limits.stop));
  r.result = BenchSummary::of(report);
  // "--" ends the options, so a model path that begins with a dash is still read as a file.
  // Hashing reads the whole model, hence a time limit apart from the shell commands' one.
  r.md5 = TRY(capture_program("md5sum", {"--", model_path.string()}, limits.checksum, limits.stop));
  return r;
}

}  // namespace oskavel_bench
