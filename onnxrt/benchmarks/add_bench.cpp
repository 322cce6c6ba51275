// A 16-float Add through the binding (values over caller memory, run with
// names, output copied out, everything released) against the same calls made
// straight on the function table, in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "onnxrt/src/session.h"
#include "onnxrt/tests/models.h"

namespace onnxrt {
namespace {

// Member order matters: the session is declared after the environment and is therefore destroyed
// before it.
struct Fixture {
  std::shared_ptr<OrtSharedEnv> env;
  std::optional<OrtSession> session;
  OrtMemoryInfo memory = OrtMemoryInfo::cpu();
  std::array<float, 16> x{}, y{}, z{};

  Fixture() {
    env = *OrtSharedEnv::create(2, "");
    env->disable_telemetry_events();
    const std::string model = testing::add_model(1, {16});
    session.emplace(*OrtSession::from_bytes(
        env, std::as_bytes(std::span(model.data(), model.size())), OrtSessionOptions::create()));
    for (int i = 0; i < 16; ++i) x[i] = static_cast<float>(i), y[i] = 0.5f;
  }
};

// Built on the first call and then shared, so both benchmarks use the same session and arrays, and
// setup stays outside their timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

constexpr std::array<std::int64_t, 1> kDims{16};

void BM_Add16_Binding(benchmark::State& state) {
  auto& f = fixture();
  const std::array<std::string, 2> in_names{"x", "y"};
  const std::array<std::string, 1> out_names{"z"};
  for (auto _ : state) {
    // The tensors are created anew in each iteration, so their creation and release are part of
    // the measured time. They refer to the fixture's arrays, which outlive them.
    std::array<OrtValue, 2> in{*OrtValue::over(f.memory, std::span(f.x), kDims),
                               *OrtValue::over(f.memory, std::span(f.y), kDims)};
    std::array<OrtValue, 1> out;
    if (!f.session->run_named(in_names, in, out_names, out)) state.SkipWithError("run failed");
    auto data = *out[0].tensor_data<float>();
    // The view points into the output tensor, so the copy must happen before `out` goes away at
    // the end of the iteration.
    std::memcpy(f.z.data(), data.data(), data.size_bytes());
    benchmark::DoNotOptimize(f.z);
  }
}
BENCHMARK(BM_Add16_Binding);

void BM_Add16_RawCalls(benchmark::State& state) {
  auto& f = fixture();
  // The function pointers are fetched once, before timing starts.
  const auto create = fn<c::CreateTensorWithDataAsOrtValue>();
  const auto run = fn<c::Run>();
  const auto data_of = fn<c::GetTensorMutableData>();
  const auto release = fn<c::ReleaseValue>();
  const char* in_names[] = {"x", "y"};
  const char* out_names[] = {"z"};
  for (auto _ : state) {
    c::OrtValue* in[2] = {nullptr, nullptr};
    c::OrtValue* out = nullptr;
    // The size is given in bytes: 16 floats make 64.
    create(f.memory.get(), f.x.data(), sizeof f.x, kDims.data(), 1, 1, &in[0]);
    create(f.memory.get(), f.y.data(), sizeof f.y, kDims.data(), 1, 1, &in[1]);
    // A null status means success; the null output slot asks the runtime to allocate the result.
    if (run(f.session->get(), nullptr, in_names, in, 2, out_names, 1, &out) != nullptr) {
      state.SkipWithError("run failed");
    }
    void* data = nullptr;
    data_of(out, &data);
    std::memcpy(f.z.data(), data, sizeof f.z);
    benchmark::DoNotOptimize(f.z);
    // Released only after the copy above, since `data` points into this value.
    release(out);
    release(in[0]);
    release(in[1]);
  }
}
BENCHMARK(BM_Add16_RawCalls);

}  // namespace
}  // namespace onnxrt
