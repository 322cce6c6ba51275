// The simulated library's controls for tests, and child processes.
#include "oskavel-rt-core/tests/sim_fixture.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "npu-utils/tests/process_threads.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

// Tests drive the simulated library through function pointers looked up once in the handle that
// the runtime's own loader holds, so a knob set here acts on the same loaded instance the runtime
// uses. A static initializer points the loader at that library, in the parent process only.
// run_child starts the same binary again with a marker variable, which in_child and the
// initializer both read, and returns its output and exit code.
extern char** environ;

namespace oskavel_rt_core::testing {
namespace {

// The test process loads the simulated library by absolute path, set before
// anything asks for it.
const bool kPathSet = [] {
  // A child keeps what run_child gave it: the variable unset, or the value the test passed in its
  // changes.
  if (std::getenv("OSKAVEL_TEST_CHILD") == nullptr)
    setenv("OSKAVEL_HAL_PATH", OSKAVEL_TEST_SIM_HAL, 1);
  return true;
}();

}  // namespace

SimControls& SimControls::get() {
  static SimControls controls = [] {
    (void)kPathSet;
    const auto& hal = npu::ensure_hal_loaded();
    if (!hal) throw std::runtime_error("simulated library did not load");
    SimControls c;
#define OSKAVEL_CONTROL_LOOKUP(name) \
  c.name = reinterpret_cast<name##_fn>(dlsym((*hal)->handle(), #name));
    OSKAVEL_SIM_CONTROLS(OSKAVEL_CONTROL_LOOKUP)
#undef OSKAVEL_CONTROL_LOOKUP
    return c;
  }();
  return controls;
}

ScopedSim::ScopedSim() {
  sim().oskavel_sim_reset();
}
ScopedSim::~ScopedSim() {
  sim().oskavel_sim_reset();
}

bool in_child() {
  return std::getenv("OSKAVEL_TEST_CHILD") != nullptr;
}

ChildResult run_child(const std::string& filter,
                      const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env.erase("OSKAVEL_HAL_PATH");
  env["OSKAVEL_TEST_CHILD"] = "1";
  for (const auto& [k, v] : changes) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  // Filled completely before any pointer is taken, since growing the vector could move the
  // strings' storage.
  std::vector<std::string> flat;
  for (const auto& [k, v] : env) flat.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : flat) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string arg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), arg.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or the read loop below would never see end of
  // file.
  close(fds[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn");
  ChildResult out;
  char buf[4096];
  // Drained before waitpid: a child that fills the pipe would block on its write and never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.output.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 6 gives 134, as a shell reports it.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::size_t threads_named(std::string_view prefix) {
  return npu_utils::testing::threads_named(prefix);
}

}  // namespace oskavel_rt_core::testing
