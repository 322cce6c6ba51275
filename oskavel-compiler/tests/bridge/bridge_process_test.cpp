// The bridge against the stand-in compiler: every fault mode gives its exact
// error and leaves no child and no descriptor; big requests, early writers,
// hangs and concurrent compiles.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>

#include "npu-ir/tests/tflite/model_builder.h"
#include "oskavel-compiler/src/bridge/bridge.h"
#include "oskavel-compiler/tests/bridge/standin.h"

namespace oskavel_compiler {
namespace {

using namespace std::chrono_literals;
using testing::standin_settings;

struct Expect {
  // Empty: success.
  std::string debug_prefix;
  std::string text;
};

// The debug text is compared only over the length of the wanted prefix, so a prefix such as
// "Io(Custom { kind: UnexpectedEof" can stop before the details, while the display text must match
// whole. The mode is printed with a failure, since the callers loop over many modes.
void check(const BridgeError& e, const Expect& want, const std::string& mode) {
  EXPECT_EQ(e.debug_string().substr(0, want.debug_prefix.size()), want.debug_prefix) << mode;
  EXPECT_EQ(e.to_string(), want.text) << mode;
}

// Wraps every test of this fixture in a leak check: the count of open descriptors taken before the
// body must hold again after it, and no child may be left on either side.
class BridgeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child left from earlier would otherwise be blamed on this test, so the test does not start
    // with one.
    ASSERT_TRUE(testing::no_children());
    fds_ = testing::open_descriptors();
  }
  void TearDown() override {
    // This runs after the test body has returned, so its local overrides, streams and threads are
    // gone before the counts are compared.
    EXPECT_TRUE(testing::no_children());
    EXPECT_EQ(testing::open_descriptors(), fds_);
  }
  std::string program() { return *find_compiler_program(standin_settings()); }

  std::size_t fds_ = 0;
};

TEST_F(BridgeProcess, VersionFaults) {
  // BadResponse and BadProtobuf display the same sentence, so the debug prefix alone tells them
  // apart in the tables.
  const Expect bad_response{"BadResponse", "Failed to decode the compiler response"};
  const Expect eof{"Io(Custom { kind: UnexpectedEof", "failed to fill whole buffer"};
  // The 300000 bytes of the early writer exceed the 64 KiB a Linux pipe holds by default, so this
  // mode succeeds only if the bridge keeps draining the child while the exchange is still under
  // way.
  const std::pair<std::string, Expect> cases[] = {
      {"", {}},
      {"noise", {}},
      {"empty", {}},
      {"early-write:300000", {}},
      {"noise-zero", bad_response},
      {"huge-length", bad_response},
      {"exit:1", bad_response},
      {"signal", bad_response},
      {"undecodable", {"BadProtobuf", "Failed to decode the compiler response"}},
      {"truncated", eof},
  };
  for (const auto& [mode, want] : cases) {
    // The override is held in a local of the loop body, so it covers the call below and each pass
    // sets its own fault.
    auto scope = bridge_process_settings().override_with(
        standin_settings({{"OSKAVEL_STANDIN_FAULT_VERSION", mode}}));
    auto got = bridge_get_version(program());
    if (want.debug_prefix.empty()) {
      ASSERT_TRUE(got) << mode << ": " << got.error().debug_string();
      // An answer of no bytes is a valid message whose fields are all at their defaults, so it
      // decodes to an empty response and is no error.
      if (mode == "empty") {
        EXPECT_EQ(*got, GetVersionResponse{});
      } else {
        EXPECT_EQ(got->version, "0.10.0");
        EXPECT_EQ(got->git_revision, "f8f05c8ea");
      }
    } else {
      ASSERT_FALSE(got) << mode;
      check(got.error(), want, mode);
    }
    // Checked in each pass as well as in the teardown, so that a leftover child is reported with
    // the mode that left it.
    EXPECT_TRUE(testing::no_children()) << mode;
  }
}

TEST_F(BridgeProcess, VersionTextsAreOverridable) {
  auto scope = bridge_process_settings().override_with(
      standin_settings({{"OSKAVEL_STANDIN_VERSION", "0.10.7"},
                        {"OSKAVEL_STANDIN_REVISION", "abc1234"},
                        {"OSKAVEL_STANDIN_BUILD_TIME", "now"}}));
  auto got = bridge_get_version(program());
  ASSERT_TRUE(got);
  // The three texts differ from one another, so a swapped field would show in this one string.
  EXPECT_EQ(to_string(*got), "0.10.7 (rev: abc1234 built_at: now)");
}

// Compiles with neither configuration text. The program is looked up from the process settings in
// force, so a caller puts its override in place first.
BridgeResult<BridgeCompileResult> compile_models(
    const std::vector<std::vector<std::uint8_t>>& models,
    CompileSettings settings = CompileSettings::defaults(), std::stop_token stop = {}) {
  // The spans only view the caller's bytes. A braced list of models passed in the call lives until
  // the call's full expression ends, which is long enough.
  std::vector<std::span<const std::uint8_t>> spans(models.begin(), models.end());
  return bridge_compile(*find_compiler_program(*bridge_process_settings().get()), settings,
                        std::nullopt, std::nullopt, spans, std::move(stop));
}

TEST_F(BridgeProcess, CompileFaults) {
  const Expect bad_response{"BadResponse", "Failed to decode the compiler response"};
  // Codes 0 to 14 are known and come back as Bridged with their own name. 15 and -1 lie just
  // outside on either side and make the whole answer a BadResponse, as does an answer that holds
  // neither an error nor an output.
  const std::pair<std::string, Expect> cases[] = {
      {"error:8", {"Bridged(OutOfSram)", "Out of SRAM"}},
      {"error:0", {"Bridged(Other)", "Other error"}},
      {"error:14", {"Bridged(MergeError)", "Model merge failure"}},
      {"error:15", bad_response},
      {"error:-1", bad_response},
      {"no-result", bad_response},
      {"empty", bad_response},
      {"exit:3", bad_response},
      {"bad-summary", {"BadProtobuf", "Failed to decode the compiler response"}},
  };
  const auto model = testing::relu_model("g");
  for (const auto& [mode, want] : cases) {
    auto scope = bridge_process_settings().override_with(
        standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", mode}}));
    auto got = compile_models({model});
    ASSERT_FALSE(got) << mode;
    check(got.error(), want, mode);
  }
}

// A child that ends without a complete answer: the error keeps its text,
// and carries how the child ended with its last standard-error lines.
TEST_F(BridgeProcess, CompilerThatEndsWithoutAnAnswerTellsHowItEnded) {
  // The text stops inside the parenthesis, so each case closes it with its own fault name:
  // "quit:5" gives "(fault quit)", without the status.
  const std::string said =
      "; its last lines on standard error:\n  oskavel-compiler-bridge: "
      "stopping without an answer (fault ";
  // The truncated mode ends normally with status 0 and says nothing on standard error, so its text
  // has no part about last lines.
  const std::pair<std::string, std::string> cases[] = {
      {"crash", "the compiler ended by signal 11 (SIGSEGV)" + said + "crash)"},
      {"quit:5", "the compiler exited with status 5" + said + "quit)"},
      {"truncated", "the compiler exited with status 0"},
  };
  const auto model = testing::relu_model("g");
  for (const auto& [mode, end] : cases) {
    auto scope = bridge_process_settings().override_with(
        standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", mode}}));
    auto got = compile_models({model});
    ASSERT_FALSE(got) << mode;
    // The error itself reads the same for all three endings; how the child ended is found only
    // through compiler_end().
    check(got.error(), {"Io(Custom { kind: UnexpectedEof", "failed to fill whole buffer"}, mode);
    EXPECT_EQ(got.error().compiler_end(), end) << mode;
    EXPECT_TRUE(testing::no_children()) << mode;
  }
}

TEST_F(BridgeProcess, CompilerAnswersWithCounts) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  // The second argument sets how many inputs and outputs a model has. With 2 for the first and 1
  // for the second, the lists must read {2, 1}, one count per model in request order, and a swap
  // would show.
  auto got = compile_models({testing::relu_model("a", 2), testing::relu_model("b", 1)});
  ASSERT_TRUE(got) << got.error().debug_string();
  EXPECT_EQ(got->number_of_models, 2u);
  EXPECT_EQ(got->inputs, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(got->outputs, (std::vector<std::size_t>{2, 1}));
  // The target follows from the default settings, which ask for "enf".
  EXPECT_EQ(got->target, TargetIr::Enf);
  // The summary is optional, so its presence is asserted before the next line reads through it.
  ASSERT_TRUE(got->compile_summary.enf_compile_summary);
  EXPECT_EQ(got->compile_summary.enf_compile_summary->a, 2u);
  EXPECT_FALSE(got->output.empty());
}

TEST_F(BridgeProcess, CompilerErrorsOfItsOwn) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  // No fault is set in this test, so these refusals come from what the request holds. An empty
  // list of models is the first of them.
  auto none = compile_models({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().debug_string(), "Bridged(EmptyInputs)");
  // One model of three bytes, not three models. The reason follows the code's own text after a
  // colon.
  auto garbage = compile_models({{1, 2, 3}});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().to_string(),
            "Invalid model: model 0 is neither an ONNX model nor a TFLite model (failed to load "
            "tflite model from buffer)");
  auto settings = CompileSettings::defaults();
  // The other settings stay at their defaults and the model is a good one, so the name of the NPU
  // is all there is to refuse.
  settings.target_npu = "warp9";
  auto npu = compile_models({testing::relu_model("g")}, settings);
  ASSERT_FALSE(npu);
  EXPECT_EQ(npu.error().debug_string(), "Bridged(InvalidNpuId)");
}

// A fault while the compiler reads a model ends its compile's child, not
// the compiler: the compile is refused naming the model and the signal.
TEST_F(BridgeProcess, AFaultReadingAModelIsARefusalNamingIt) {
  // Models count from zero, so "crash-reading:1" strikes the second of the two and the refusal
  // names model 1.
  auto scope = bridge_process_settings().override_with(
      standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", "crash-reading:1"}}));
  auto got = compile_models({testing::relu_model("a"), testing::relu_model("b")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "Invalid model: the compile of model 1 ended by signal 11 (SIGSEGV) (a fault of the "
            "ONNX library or of the compiler on it); no program was made");
  // Unlike the "crash" mode, this fault still yields a complete answer, so there is no ending of
  // the compiler to tell.
  EXPECT_TRUE(got.error().compiler_end().empty());
}

TEST_F(BridgeProcess, TfliteModelsCompileWhenTheirTypesAreDescribable) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  // The unchanged sample compiles first; the same spec is then altered in its inputs and one
  // tensor type, which ties the refusal to that change.
  auto spec = npu_ir::tflite::testing::sample_spec();
  auto got = compile_models({npu_ir::tflite::testing::build(spec)});
  ASSERT_TRUE(got) << got.error().debug_string();
  EXPECT_EQ(got->inputs, (std::vector<std::size_t>{1}));
  EXPECT_EQ(got->outputs, (std::vector<std::size_t>{1}));
  // An input of a type the stand-in does not describe (STRING here) is
  // refused, never passed off as another type, and the refusal says why.
  (*spec.subgraphs)[0].inputs = {0, 1};
  (*spec.subgraphs)[0].tensors[1].type = 5;
  auto refused = compile_models({npu_ir::tflite::testing::build(spec)});
  ASSERT_FALSE(refused);
  // The debug form quotes the reason and escapes the quotes inside it, while the display form
  // below shows them plain.
  EXPECT_EQ(refused.error().debug_string(),
            "Bridged(InvalidModel, \"input \\\"w\\\" of model 0 has element type STRING, which is "
            "not served\")");
  EXPECT_EQ(refused.error().to_string(),
            "Invalid model: input \"w\" of model 0 has element type STRING, which is not served");
}

TEST_F(BridgeProcess, NonUtf8ExtraConfigStartsNoChild) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 is no continuation byte.
  const std::vector<std::uint8_t> bad = {0xC3, 0x28};
  // The path does not exist, so starting it would give "oskavel-compiler not found". Getting the
  // UTF-8 error instead shows that the configuration is checked before a child is started.
  auto got = bridge_compile("/nonexistent/oskavel-compiler-bridge", CompileSettings::defaults(),
                            std::nullopt, bad, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Every string in the configuration should be UTF-8");
}

TEST_F(BridgeProcess, ProgramIsFoundOverAbsoluteEntriesOnly) {
  BridgeProcessSettings s;
  s.search_path = std::string("relative:") + ":/nonexistent-folder:" + OSKAVEL_STANDIN_COMPILER_DIR;
  auto found = find_compiler_program(s);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::string(OSKAVEL_STANDIN_COMPILER_DIR) + "/oskavel-compiler-bridge");
  // The current folder holds the program, but empty and relative entries are passed over.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(OSKAVEL_STANDIN_COMPILER_DIR);
  // An empty entry, the current folder by name and a relative folder.
  s.search_path = ":.:bin";
  auto missing = find_compiler_program(s);
  // The current folder belongs to the whole process, so it is put back before the assertions, one
  // of which may leave the test early.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "oskavel-compiler not found");
  EXPECT_EQ(missing.error().debug_string(), "CompilerNotFound");
}

TEST_F(BridgeProcess, HangEndsWithinItsTimeOut) {
  auto scope = bridge_process_settings().override_with(
      standin_settings({{"OSKAVEL_STANDIN_FAULT_VERSION", "hang"}}, 300ms));
  const auto start = std::chrono::steady_clock::now();
  auto got = bridge_get_version(program());
  ASSERT_FALSE(got);
  // The bound is far above the 300 ms so that a loaded machine still passes; it shows that the
  // wait ended at all, not how exactly it was timed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(got.error().to_string(),
            "oskavel-compiler-bridge did not finish within 300 ms and was killed");
  // The kind sets a time-out apart from a requested stop, which is also an I/O error but of kind
  // Interrupted.
  EXPECT_EQ(got.error().io_error()->kind, IoError::Kind::TimedOut);
}

// A program the system cannot execute fails the exchange with the exec's own
// error; the started child is reaped and no descriptor stays open.
TEST_F(BridgeProcess, ProgramThatCannotRunGivesTheExecError) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("oskavel-noexec-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto program = dir / std::string(kCompilerProgram);
  // A file with neither a known binary format nor a "#!" line makes the exec fail with ENOEXEC.
  // The unnamed stream closes at the end of this statement; a file still open for writing would
  // fail with ETXTBSY instead.
  std::ofstream(program) << "neither a binary nor a script\n";
  // Without the execute permission the exec would fail earlier with EACCES.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto got = exchange_with_child(program.string(), {}, 60s, standin_settings());
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(got);
  // The pointer is null for errors that are not I/O errors, so it is checked before it is
  // followed.
  ASSERT_NE(got.error().io_error(), nullptr) << got.error().debug_string();
  EXPECT_EQ(got.error().io_error()->os_code, ENOEXEC);
  EXPECT_EQ(got.error().to_string(), "Exec format error (os error 8)");
}

// The lines of a /proc status file that name these signal sets.
std::string signal_lines(const std::string& status_text) {
  // Kept lines stay in the file's order and get back the newline that getline drops, so two
  // results can be compared as whole strings.
  std::string out;
  std::istringstream in(status_text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line + "\n";
  return out;
}

// A started program has the calling thread's blocked signals and the
// process's ignored ones, as a fork gives them, though its start blocks
// every signal meanwhile and takes the caller's handlers out (the child runs
// in the caller's memory until its exec). Here SIGUSR2 is blocked, SIGURG
// ignored and SIGUSR1 caught.
TEST_F(BridgeProcess, AStartedProgramHasTheCallersBlockedAndIgnoredSignals) {
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  // The mask belongs to the calling thread alone, while the two actions set below hold for the
  // whole process.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &old_mask), 0);
  struct sigaction ignore = {}, caught = {}, old_urg, old_usr1;
  ignore.sa_handler = SIG_IGN;
  // An exec puts a caught signal back to its default action, so SIGUSR1 must not turn up among the
  // child's ignored signals.
  caught.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGURG, &ignore, &old_urg), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &caught, &old_usr1), 0);
  std::stringstream own;
  // Read through thread-self because the blocked set is per thread; /proc/self would show the main
  // thread's.
  own << std::ifstream("/proc/thread-self/status").rdbuf();
  // For cat, /proc/self is cat itself, so the program reports the signal sets it was started with.
  auto got = capture_child_output({"/usr/bin/cat", "/proc/self/status"}, 60s, 1 << 16);
  // The signal state is restored before the assertions, so a failed one cannot leave it changed
  // for later tests.
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGURG, &old_urg, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(got) << got.error().debug_string();
  const std::string want = signal_lines(own.str());
  // Without this check two empty strings would compare equal at the end and the test would pass
  // without having seen any signal set.
  ASSERT_NE(want.find("SigBlk:\t"), std::string::npos) << own.str();
  // SIGUSR2 is bit 11 of the blocked set, SIGURG bit 22 of the ignored one.
  ASSERT_NE(std::stoull(want.substr(want.find("SigBlk:\t") + 8, 16), nullptr, 16) & (1ull << 11),
            0u);
  // The label and its tab take 8 characters, and the 16 hexadecimal digits after them are the set.
  // Signal n is bit n - 1, so SIGURG, number 23, is bit 22.
  ASSERT_NE(std::stoull(want.substr(want.find("SigIgn:\t") + 8, 16), nullptr, 16) & (1ull << 22),
            0u);
  EXPECT_EQ(signal_lines(got->text), want);
}

// Whether a child recorded a request of `kind` in `dir` ("<pid>-<kind>.bin")
// within a minute: it has read the request and goes on from there.
bool child_recorded(const std::filesystem::path& dir, std::string_view kind) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The child's pid starts the file name and is not known here, so only the end of the name is
  // matched.
  const std::string suffix = fmt::format("-{}.bin", kind);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().ends_with(suffix)) return true;
    std::this_thread::sleep_for(1ms);
  }
  // The stopping threads ignore this result and request the stop anyway, so a child that records
  // nothing makes a test fail and not hang.
  return false;
}

// A requested stop ends the exchange wherever it is: no child starts when it
// came first, and a hanging version or compile child is killed and reaped
// long before its time-out. A stop that could come but does not changes
// nothing.
TEST_F(BridgeProcess, StopEndsTheExchangeAndKillsItsChild) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("oskavel-stop-{}", ::getpid());
  struct Case {
    std::string_view kind;  // the request whose child hangs
    bool stop_first;
  };
  const Case cases[] = {{"version", true}, {"version", false}, {"compile", false}};
  const auto model = testing::relu_model("g");
  for (const auto& c : cases) {
    const std::string name = fmt::format("{}{}", c.kind, c.stop_first ? " (stopped first)" : "");
    // A record left by the former case would be taken for this child's and set off the stop too
    // early, so each case starts with an empty folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string fault =
        c.kind == "version" ? "OSKAVEL_STANDIN_FAULT_VERSION" : "OSKAVEL_STANDIN_FAULT_COMPILE";
    auto scope = bridge_process_settings().override_with(
        standin_settings({{fault, "hang"}, {"OSKAVEL_STANDIN_RECORD_DIR", dir.string()}}, 60s));
    std::stop_source stop;
    if (c.stop_first) stop.request_stop();
    std::thread stopper;
    if (!c.stop_first) {
      // The bridge call blocks this thread until the exchange ends, so the stop has to come from
      // another one.
      stopper = std::thread([&] {
        (void)child_recorded(dir, c.kind);  // then hangs
        stop.request_stop();
      });
    }
    // The two calls return different result types; keeping just the error lets one set of checks
    // serve both.
    std::optional<BridgeError> failed;
    if (c.kind == "version") {
      auto got = bridge_get_version(program(), stop.get_token());
      if (!got) failed = got.error();
    } else {
      auto got = compile_models({model}, CompileSettings::defaults(), stop.get_token());
      if (!got) failed = got.error();
    }
    // Joined before the first assertion: destroying a thread that is still joinable ends the whole
    // process.
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(failed) << name;
    EXPECT_EQ(failed->to_string(), "oskavel-compiler-bridge was stopped before it finished")
        << name;
    ASSERT_NE(failed->io_error(), nullptr) << name;
    EXPECT_EQ(failed->io_error()->kind, IoError::Kind::Interrupted) << name;
    EXPECT_TRUE(testing::no_children()) << name;
    // The folder is empty exactly when the stop came first: no child started, so none recorded a
    // request.
    EXPECT_EQ(std::filesystem::is_empty(dir), c.stop_first) << name;
  }
  std::filesystem::remove_all(dir);

  auto scope = bridge_process_settings().override_with(standin_settings());
  // Its token can be stopped but never is, which a default token, as used by the other tests,
  // cannot show.
  std::stop_source unused;
  auto got = compile_models({model}, CompileSettings::defaults(), unused.get_token());
  ASSERT_TRUE(got) << got.error().debug_string();
  EXPECT_EQ(got->number_of_models, 1u);
}

// Whether a process still runs: a killed one that nobody has reaped yet
// (its parent gone, it waits for init) counts as ended.
bool running(pid_t pid) {
  // The file is gone once the process has been reaped, so a failed read means that it ended.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses. In
  // "42 (a) b) S 1" the last ")" is the one that closes the name, and the state S stands two
  // characters after it.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A stop also ends what the compiler started itself: a helper process that
// would otherwise outlive it.
TEST_F(BridgeProcess, StopEndsTheProcessesTheCompilerStarted) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("oskavel-helper-{}", ::getpid());
  // Pids are reused, so an older run may have left a folder of this name with another helper's pid
  // in it.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto scope = bridge_process_settings().override_with(
      standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", "hang-with-helper"},
                        {"OSKAVEL_STANDIN_RECORD_DIR", dir.string()}},
                       60s));
  std::stop_source stop;
  std::thread stopper([&] {
    (void)child_recorded(dir, "compile");  // its helper started before
    stop.request_stop();
  });
  auto got =
      compile_models({testing::relu_model("g")}, CompileSettings::defaults(), stop.get_token());
  // Joined before the assertions, which may return from the test early.
  stopper.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "oskavel-compiler-bridge was stopped before it finished");
  // The helper's pid is read from a file name: stoi stops at the first character that is no digit,
  // so "4321-helper.pid" gives 4321.
  std::optional<pid_t> helper;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().ends_with("-helper.pid"))
      helper = std::stoi(e.path().filename().string());
  ASSERT_TRUE(helper);
  // The helper is not this process's own child and cannot be waited for, so its end is polled for,
  // up to 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (running(*helper) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(running(*helper));
  // If the stop did not reach the helper, it is killed here so that a failed test does not leave
  // it behind.
  if (running(*helper)) ::kill(*helper, SIGKILL);
  std::filesystem::remove_all(dir);
}

TEST_F(BridgeProcess, LargeModelMeetsEarlyWriterAndUnreadInput) {
  // 64 MiB is far more than a pipe holds, so the request cannot go out unless the child reads it.
  // The bytes form no model, so a complete exchange ends in InvalidModel.
  std::vector<std::uint8_t> big(64u << 20, 0x5a);
  {
    // The child writes 1 MiB before it reads anything: both pipes move at once.
    auto scope = bridge_process_settings().override_with(
        standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", "early-write:1048576"}}));
    auto got = compile_models({big});
    ASSERT_FALSE(got);
    ASSERT_NE(got.error().code(), nullptr);
    EXPECT_EQ(*got.error().code(), CompileErrorCode::InvalidModel);
  }
  {
    // A child that never reads: a broken pipe, not a SIGPIPE that ends us.
    auto scope = bridge_process_settings().override_with(
        standin_settings({{"OSKAVEL_STANDIN_FAULT_COMPILE", "stdin-unread"}}));
    // A small request would fit into the pipe's buffer and be written without an error even though
    // nobody reads it.
    auto got = compile_models({big});
    ASSERT_FALSE(got);
    ASSERT_NE(got.error().io_error(), nullptr) << got.error().debug_string();
    EXPECT_EQ(got.error().io_error()->kind, IoError::Kind::BrokenPipe);
    EXPECT_EQ(got.error().to_string(), "Broken pipe (os error 32)");
  }
}

// The stand-in run by hand, its input and output a pipe or a file, answers
// what it answers the runtime through its pipes.
TEST_F(BridgeProcess, StandInRunByHandAnswersTheSame) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  // A long name: the request and the answer each take many pipes' worth.
  const auto model = testing::relu_model(std::string(300000, 'n'), 2);
  std::vector<std::span<const std::uint8_t>> models = {model};
  const auto settings = CompileSettings::defaults();
  auto got = bridge_compile(program(), settings, std::nullopt, std::nullopt, models);
  ASSERT_TRUE(got) << got.error().debug_string();
  const auto response = got->response;

  // Builds again the request that bridge_compile sent above, the flag taken from the settings, so
  // that both runs get the same input.
  CompileRequest sent;
  sent.settings = settings;
  sent.models = models;
  sent.settings_flag = settings.settings_flag;
  const auto request = encode_request(sent);
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("oskavel-by-hand-{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    // The surrounding block closes the stream and so writes it out before the shell commands read
    // the file.
    std::ofstream out(dir / "request", std::ios::binary);
    // The request is preceded by its length as 8 bytes, highest first. A size of 300, or 0x12C,
    // gives six zero bytes, then 01 and 2C.
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>(request.size() >> (56 - 8 * i)));
    out.write(reinterpret_cast<const char*>(request.data()),
              static_cast<std::streamsize>(request.size()));
  }
  const std::string run = fmt::format("OSKAVEL_SIM_PLACEMENT=submodel '{}'", program());
  const std::string in = fmt::format("'{}/request'", dir.string());
  const std::string out = fmt::format("'{}/answer'", dir.string());
  // The same exchange twice: with pipes on both sides, then with plain files as standard input and
  // output.
  for (const std::string& command : {fmt::format("cat {} | {} | cat > {}", in, run, out),
                                     fmt::format("{} < {} > {}", run, in, out)}) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream answer_file(dir / "answer", std::ios::binary);
    const std::vector<std::uint8_t> answer(std::istreambuf_iterator<char>(answer_file), {});
    // The answer has the same 8-byte length in front. The exact size is asserted first because the
    // comparison below relies on the bytes being there.
    ASSERT_EQ(answer.size(), 8 + response.size()) << command;
    EXPECT_TRUE(std::equal(response.begin(), response.end(), answer.begin() + 8)) << command;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(BridgeProcess, EightCompilesAtOnce) {
  auto scope = bridge_process_settings().override_with(standin_settings());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // The counts run 1, 2, 3, 1, 2, 3, 1, 2, so an answer handed to the wrong compile shows
      // wherever the counts differ.
      auto got = compile_models({testing::relu_model(fmt::format("m{}", i), 1 + i % 3)});
      // The threads only count successes in an atomic; the test itself is judged after all have
      // been joined.
      if (got && got->inputs == std::vector<std::size_t>{static_cast<std::size_t>(1 + i % 3)}) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

TEST_F(BridgeProcess, RecorderKeepsSettingsModelsAndYaml) {
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("oskavel-recorder-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto scope = bridge_process_settings().override_with(
      standin_settings({{"OSKAVEL_STANDIN_RECORD_DIR", dir.string()}}));
  auto settings = CompileSettings::defaults();
  settings.target_npu = "tamrel";
  settings.batch_size = 4;
  // Both paths lie in the recording folder, and the files that the compile writes there are looked
  // for at the end.
  settings.log_path = (dir / "compile.log").string();
  settings.option_3 = (dir / "graph.dot").string();
  const auto model = testing::relu_model("recorded");
  std::vector<std::span<const std::uint8_t>> models = {model};
  auto got = bridge_compile(program(), settings, std::string("fuse: true\n"), std::nullopt, models);
  ASSERT_TRUE(got) << got.error().debug_string();
  std::string text;
  std::vector<std::uint8_t> raw;
  // The names begin with the child's pid, so the records are found by their endings.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.ends_with("-compile.txt")) {
      std::ifstream in(e.path());
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (name.ends_with("-compile.bin")) {
      std::ifstream in(e.path(), std::ios::binary);
      raw.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  EXPECT_NE(text.find("target_npu: \"tamrel\""), std::string::npos) << text;
  EXPECT_NE(text.find("batch_size: 4"), std::string::npos) << text;
  // The text record shows the newline of the configuration escaped, as a backslash and an n.
  EXPECT_NE(text.find("compiler_config: \"fuse: true\\n\""), std::string::npos) << text;
  EXPECT_NE(text.find("settings_flag: false"), std::string::npos) << text;
  CompileRequest sent;
  sent.settings = settings;
  sent.compiler_config = "fuse: true\n";
  sent.models = models;
  sent.settings_flag = false;
  // The binary record is the bare encoded request without its 8-byte length, so it must equal a
  // fresh encoding byte for byte.
  EXPECT_EQ(raw, encode_request(sent));
  EXPECT_TRUE(std::filesystem::exists(dir / "compile.log"));
  std::ifstream dot(dir / "graph.dot");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dot), {}),
            "digraph program {\n  \"recorded\";\n}\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace oskavel_compiler
