// Workload texts, the load-generator settings a configuration derives, the
// session rules for compiled models, and their text forms.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-bench/src/model_bench/session_setup.h"

namespace oskavel_bench {
namespace {

TEST(BenchWorkloadText, PrefixesOfEitherWordInAnyCase) {
  const struct {
    const char* text;
    std::optional<BenchWorkload> expected;
  } cases[] = {
      {"", BenchWorkload::Latency},
      {"L", BenchWorkload::Latency},
      {"lAtEnCy", BenchWorkload::Latency},
      {"latency", BenchWorkload::Latency},
      {"T", BenchWorkload::Throughput},
      {"Thr", BenchWorkload::Throughput},
      {"THROUGHPUT", BenchWorkload::Throughput},
      {"latencyy", std::nullopt},
      {"throughputt", std::nullopt},
      {"lt", std::nullopt},
      {"tl", std::nullopt},
      {"x", std::nullopt},
      {"\xc4\xb0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_workload(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_STREQ(error_text(parsed.error()),
                   "invalid bench mode. please use either latency or throughput.");
    }
  }
}

TEST(ExperimentConfigRule, FirstMatchWins) {
  ModelBenchConfig until_fail;
  until_fail.until_fail = true;
  until_fail.query_count = 5;
  until_fail.min_duration = Duration::from_secs(10);
  EXPECT_EQ(until_fail.experiment_config(), (ExperimentConfig{true, 0, {}}));

  ModelBenchConfig counted;
  counted.query_count = 100;
  counted.min_duration = Duration::from_secs(10);
  EXPECT_EQ(counted.experiment_config(), (ExperimentConfig{false, 100, {}}));

  ModelBenchConfig by_inputs;
  by_inputs.query_count.reset();
  by_inputs.min_query_count.reset();
  by_inputs.inputs = std::vector<std::string>{"a", "b", "c"};
  by_inputs.min_duration = Duration::from_secs(10);
  EXPECT_EQ(by_inputs.experiment_config(), (ExperimentConfig{false, 3, Duration::from_secs(10)}));

  ModelBenchConfig nothing;
  nothing.query_count.reset();
  nothing.min_query_count.reset();
  nothing.min_duration.reset();
  nothing.until_fail = false;
  EXPECT_EQ(nothing.experiment_config(), (ExperimentConfig{false, 1, {}}));
}

TEST(WorkloadConfigRule, AtMostOnePacingOption) {
  const Duration ten_ms{0, 10'000'000};
  const struct {
    std::optional<double> qps, ratio;
    std::optional<Duration> sleep;
    const char* text;  // nullptr: the conflict
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "NoLimit"},
      {std::nullopt, std::nullopt, ten_ms, "FixedSleep(10ms, 0ns)"},
      {100.0, std::nullopt, std::nullopt, "TargetQps(100.0, 0ns)"},
      {std::nullopt, 0.5, std::nullopt, "TargetRatio(0.5, 0ns)"},
      {1.0, std::nullopt, ten_ms, nullptr},
      {1.0, 0.5, std::nullopt, nullptr},
      {std::nullopt, 0.5, ten_ms, nullptr},
      {1.0, 0.5, ten_ms, nullptr},
  };
  for (const auto& c : cases) {
    ModelBenchConfig config;
    config.target_qps = c.qps;
    config.target_ratio = c.ratio;
    config.sleep_time = c.sleep;
    auto w = config.workload_config();
    if (c.text == nullptr) {
      ASSERT_FALSE(w);
      EXPECT_EQ(
          w.error().to_string(),
          "only one or none of target-qps, target-ratio or sleep-time-us should be specified");
    } else {
      ASSERT_TRUE(w) << c.text;
      EXPECT_EQ(workload_text(*w), c.text);
    }
  }
}

TEST(LoadConfigText, GoldenForms) {
  EXPECT_EQ((ExperimentConfig{false, 1, {}}).text(),
            "ExperimentConfig { until_fail: false, min_query_count: 1, min_duration: 0ns }");
  EXPECT_EQ(workload_text(FixedSleep{{0, 10'000'000}, {}}), "FixedSleep(10ms, 0ns)");
  EXPECT_EQ(workload_text(TargetRatio{0.5, Duration::from_secs(2)}), "TargetRatio(0.5, 2s)");
  EXPECT_EQ(workload_text(TargetQps{100, {1, 500'000'000}}), "TargetQps(100.0, 1.5s)");
  EXPECT_EQ(workload_text(TargetQps{0.00001, {}}), "TargetQps(1e-5, 0ns)");
  EXPECT_EQ(workload_text(NoLimit{}), "NoLimit");
}

TEST(BenchSessionOptions, CompiledModelsKeepNeitherSetting) {
  auto config = oskavel_compiler::CompilerConfig::from_yaml("a: 1\n");
  ASSERT_TRUE(config);
  const struct {
    const char* path;
    bool compiler_config, batch;
  } cases[] = {
      {"model.enf", false, false},   {"model.ENF", true, true},  {"model", false, false},
      {"dir.d/model", false, false}, {"model.onnx", true, true},
  };
  for (const auto& c : cases) {
    auto options = bench_session_options(c.path, 1000, 2, *config, 4);
    EXPECT_EQ(options.compiler_config.has_value(), c.compiler_config) << c.path;
    EXPECT_EQ(options.compile_options.has_value(), c.batch) << c.path;
    if (options.compile_options) {
      EXPECT_EQ(options.compile_options->batch_size, std::uint64_t{4});
      EXPECT_EQ(options.compile_options->option_5, false);
      EXPECT_EQ(options.compile_options->target_ir, std::string("enf"));
    }
    EXPECT_EQ(options.input_queue_size, 1000u);
    EXPECT_EQ(options.output_queue_size, 16u);
    EXPECT_EQ(options.worker_num, 2u);
  }
  auto no_config = bench_session_options("model.onnx", 1000, 1, std::nullopt, 4);
  EXPECT_FALSE(no_config.compiler_config);
  EXPECT_TRUE(no_config.compile_options);
}

TEST(BenchSessionOptions, DotGraphNamedAfterTheModel) {
  ::setenv("ENABLE_DOT_GRAPH", "", 1);
  auto options = bench_session_options("model", 1000, 1, std::nullopt, std::nullopt);
  ::unsetenv("ENABLE_DOT_GRAPH");
  ASSERT_TRUE(options.dot_graph_path);
  EXPECT_EQ(options.dot_graph_path->string(), "model.dot");
  EXPECT_FALSE(bench_session_options("model", 1000, 1, std::nullopt, std::nullopt).dot_graph_path);
}

TEST(BenchSetup, MissingModelFailsBeforeAnyRuntime) {
  oskavel_rt_core::RuntimeConfig runtime_config;
  auto setup = prepare_bench_session("/nonexistent/model.onnx", 1000, 1, runtime_config, 1,
                                     std::nullopt, std::nullopt);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().to_string(),
            "fail to open /nonexistent/model.onnx: No such file or directory");
}

TEST(BatchSizeCheck, ZeroIsRefused) {
  ModelBenchConfig config;
  EXPECT_TRUE(check_batch_size(config));
  config.batch_size = 3;
  EXPECT_TRUE(check_batch_size(config));
  config.batch_size = 0;
  ASSERT_FALSE(check_batch_size(config));
  EXPECT_EQ(check_batch_size(config).error().to_string(), "batch size must be a positive integer");
}

}  // namespace
}  // namespace oskavel_bench
