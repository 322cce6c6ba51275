// Runs a fuzz target's entry without libFuzzer, as an ordinary test of the
// normal build: over every input of its corpus and over that input's nearest
// neighbours (every prefix, every single-byte substitution). It keeps each
// target's properties checked in every run, on machines where the instrumented
// fuzz build does not fit (scripts/test); fuzzing itself explores further.
//
//     <target>_replay CORPUS_DIR_OR_FILE...
//
// A property the target checks stops it (abort or trap): the handler below
// names the input it was given, so a failure can be reproduced by hand.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// What runs now, for the signal handler (written before every call).
char current[512] = "";

void name_input(const std::string& file, const char* variant, std::size_t a, std::size_t b) {
  std::snprintf(current, sizeof current, "%s (%s %zu %zu)\n", file.c_str(), variant, a, b);
}

extern "C" void on_stop(int signal) {
  constexpr char head[] = "fuzz replay: stopped on ";
  (void)!write(STDERR_FILENO, head, sizeof head - 1);
  (void)!write(STDERR_FILENO, current, std::strlen(current));
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// One call with a buffer of exactly the input's size, as libFuzzer gives it.
void run(const std::vector<std::uint8_t>& input) {
  const std::vector<std::uint8_t> copy(input);
  (void)LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

// Calls for the input, its prefixes and its single-byte substitutions.
std::size_t replay(const std::string& file, const std::vector<std::uint8_t>& input) {
  std::size_t calls = 0;
  name_input(file, "input", input.size(), 0);
  run(input);
  ++calls;
  for (std::size_t n = 0; n < input.size(); ++n) {
    name_input(file, "prefix", n, 0);
    run(std::vector<std::uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n)));
    ++calls;
  }
  // Every value at every position for small inputs; a few telling values
  // (limits, neighbours, a flipped bit) for large ones.
  const bool every_value = input.size() <= 1024;
  for (std::size_t at = 0; at < input.size(); ++at) {
    std::vector<std::uint8_t> changed(input);
    const std::uint8_t original = input[at];
    std::vector<std::uint8_t> values;
    if (every_value) {
      for (unsigned v = 0; v < 256; ++v) values.push_back(static_cast<std::uint8_t>(v));
    } else {
      values = {0x00,
                0x01,
                0x7f,
                0x80,
                0xff,
                static_cast<std::uint8_t>(original + 1),
                static_cast<std::uint8_t>(original - 1),
                static_cast<std::uint8_t>(original ^ 0x40)};
    }
    for (const std::uint8_t v : values) {
      if (v == original) continue;
      changed[at] = v;
      name_input(file, "byte", at, v);
      run(changed);
      ++calls;
    }
  }
  return calls;
}

std::vector<std::string> inputs_of(const char* path) {
  std::vector<std::string> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.emplace_back(path);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, on_stop);
  std::signal(SIGSEGV, on_stop);
  std::signal(SIGILL, on_stop);
  std::signal(SIGTRAP, on_stop);
  std::signal(SIGFPE, on_stop);
  try {
    name_input("(empty input)", "input", 0, 0);
    run({});
    std::size_t files = 0, calls = 1;
    for (int i = 1; i < argc; ++i) {
      if (!std::filesystem::exists(argv[i])) {
        std::fprintf(stderr, "fuzz replay: no such corpus: %s\n", argv[i]);
        return 1;
      }
      for (const auto& file : inputs_of(argv[i])) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), {}};
        calls += replay(file, input);
        ++files;
      }
    }
    std::printf("fuzz replay: %zu corpus files, %zu inputs, all clean\n", files, calls);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz replay: exception on %s  %s\n", current, e.what());
  } catch (...) {
    std::fprintf(stderr, "fuzz replay: unknown exception on %s", current);
  }
  return 1;
}
