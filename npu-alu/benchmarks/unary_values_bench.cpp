// The per-value cost of the f32 unary rules on one thread: each rule per
// value (widened, the f64 rule, rounded: the arms' form before the vectors)
// beside its run-at-a-time form, on 2^16 values of -8 to 8; the integer
// powers against the library's pow. BM_UnaryEveryFloat is the whole check
// of the run-at-a-time forms: every one of the 2^32 patterns against the
// rule per value, bit for bit, on the threads the process may use (minutes:
// run it on its own, --benchmark_filter=BM_UnaryEveryFloat; it fails the
// case naming the first patterns that differ).
#include <sched.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "npu-alu/src/unary_values.h"

namespace npu_alu {
namespace {
namespace unary_cost {

constexpr std::size_t kCount = 1 << 16;

struct RuleCase {
  const char* name;
  UnaryRule rule;
  float alpha;
};

// The cases' index is the benchmarks' argument; past the rules, the
// integer powers 2, 3 and 4.
constexpr RuleCase kRules[] = {
    {"Sigmoid", UnaryRule::Sigmoid, 0.0f}, {"Silu", UnaryRule::Silu, 0.0f},
    {"Tanh", UnaryRule::Tanh, 0.0f},       {"Exp", UnaryRule::Exp, 0.0f},
    {"Elu 1", UnaryRule::Elu, 1.0f},       {"Elu 0.1", UnaryRule::Elu, 0.1f},
    {"Sqrt", UnaryRule::Sqrt, 0.0f},       {"Abs", UnaryRule::Abs, 0.0f},
};
constexpr int kRuleCount = static_cast<int>(std::size(kRules));
constexpr int kPowers[] = {2, 3, 4};

std::vector<float> inputs() {
  std::vector<float> x(kCount);
  for (std::size_t i = 0; i < kCount; ++i) x[i] = std::sin(static_cast<float>(i)) * 8.0f;
  return x;
}

float by_rule(float x, const RuleCase& c) {
  return static_cast<float>(unary_value(static_cast<double>(x), c.rule, c.alpha));
}

float by_pow(float b, int n) {
  return static_cast<float>(std::pow(static_cast<double>(b), static_cast<double>(n)));
}

// `map(values)` over a fresh copy of the inputs each iteration.
template <typename Map>
void per_value_cost(benchmark::State& state, const char* label, Map map) {
  const std::vector<float> x = inputs();
  std::vector<float> values(kCount);
  for (auto _ : state) {
    std::copy(x.begin(), x.end(), values.begin());
    map(std::span<float>(values));
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(label);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}

void BM_UnaryPerValue(benchmark::State& state) {
  const auto k = static_cast<int>(state.range(0));
  if (k < kRuleCount) {
    const RuleCase& c = kRules[k];
    per_value_cost(state, c.name, [&](std::span<float> v) {
      for (float& x : v) x = by_rule(x, c);
    });
    return;
  }
  const int n = kPowers[k - kRuleCount];
  per_value_cost(state, ("pow " + std::to_string(n)).c_str(), [&](std::span<float> v) {
    for (float& x : v) x = by_pow(x, n);
  });
}

void BM_UnaryInVectors(benchmark::State& state) {
  const auto k = static_cast<int>(state.range(0));
  if (k < kRuleCount) {
    const RuleCase& c = kRules[k];
    per_value_cost(state, c.name,
                   [&](std::span<float> v) { unary_floats_in_place(v, c.rule, c.alpha); });
    return;
  }
  const int n = kPowers[k - kRuleCount];
  per_value_cost(state, ("pow " + std::to_string(n)).c_str(),
                 [&](std::span<float> v) { integer_power_in_place(v, n); });
}

constexpr int kCaseCount = kRuleCount + static_cast<int>(std::size(kPowers));
BENCHMARK(BM_UnaryPerValue)->DenseRange(0, kCaseCount - 1);
BENCHMARK(BM_UnaryInVectors)->DenseRange(0, kCaseCount - 1);

int usable_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Every pattern, in chunks of 2^16 taken by the threads in turn.
void BM_UnaryEveryFloat(benchmark::State& state) {
  const auto k = static_cast<int>(state.range(0));
  const bool is_rule = k < kRuleCount;
  const std::string name =
      is_rule ? kRules[k].name : "pow " + std::to_string(kPowers[k - kRuleCount]);
  const auto run = [&](std::span<float> v) {
    if (is_rule) return unary_floats_in_place(v, kRules[k].rule, kRules[k].alpha);
    integer_power_in_place(v, kPowers[k - kRuleCount]);
  };
  const auto want = [&](float x) {
    return is_rule ? by_rule(x, kRules[k]) : by_pow(x, kPowers[k - kRuleCount]);
  };
  constexpr std::uint64_t kChunk = 1 << 16;
  std::atomic<std::uint64_t> differ = 0;
  std::mutex first_lock;
  std::string first;
  for (auto _ : state) {
    std::atomic<std::uint64_t> next = 0;
    const auto work = [&] {
      std::vector<float> values(kChunk);
      for (std::uint64_t at; (at = next.fetch_add(kChunk)) < (std::uint64_t{1} << 32);) {
        for (std::uint64_t i = 0; i < kChunk; ++i)
          values[i] = std::bit_cast<float>(static_cast<std::uint32_t>(at + i));
        run(values);
        for (std::uint64_t i = 0; i < kChunk; ++i) {
          const auto p = static_cast<std::uint32_t>(at + i);
          const auto expected = std::bit_cast<std::uint32_t>(want(std::bit_cast<float>(p)));
          if (std::bit_cast<std::uint32_t>(values[i]) == expected) continue;
          if (differ.fetch_add(1) < 4) {
            const std::lock_guard lock(first_lock);
            char line[96];
            std::snprintf(line, sizeof line, " %08x: %08x, not %08x;", p,
                          std::bit_cast<std::uint32_t>(values[i]), expected);
            first += line;
          }
        }
      }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < usable_threads(); ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
  }
  state.counters["differ"] = static_cast<double>(differ.load());
  state.SetLabel(name);
  if (differ.load() != 0) state.SkipWithError((name + " differs at" + first).c_str());
}
BENCHMARK(BM_UnaryEveryFloat)
    ->DenseRange(0, kCaseCount - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace unary_cost
}  // namespace
}  // namespace npu_alu
