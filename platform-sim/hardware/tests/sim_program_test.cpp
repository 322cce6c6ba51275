// The simulated program format: a program comes back from its bytes as it
// was, and bytes the simulated library must not run are refused whole, each
// with the reason.
#include "platform-sim/hardware/src/sim_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace platform_sim {
namespace {

// Checks the format from both sides: encoded programs decode to equal ones, and damaged or
// out-of-range ones are refused with an exact message. two_tasks supplies the base program, with
// one task that has no entry and one that has. refusal reduces decode to a single string, so
// accepted and refused inputs are compared the same way. The byte patches rely on the order of the
// operations built here: a copy, a fill and a profile hint must stay the first three.
SimProgram two_tasks() {
  SimProgram p;
  p.tasks.push_back(SimTask{{0, 3, {}},
                            {SimOp::copy(8, 0, 4), SimOp::fill(0, 2, 9), SimOp::profile_hint(2),
                             SimOp::delay_us(5), SimOp::commit(8, 4)}});
  p.tasks.push_back(SimTask{{1, 3, 42u}, {SimOp::add(0, 0, 1, 255)}});
  return p;
}

// Success yields a fixed word, so an input accepted by mistake shows up as a plain text mismatch
// and error() is read only after a failure.
std::string refusal(const std::vector<std::uint8_t>& bytes) {
  auto decoded = SimProgram::decode(bytes);
  return decoded ? "decoded" : decoded.error().message();
}

TEST(SimProgram, RoundTrip) {
  auto p = two_tasks();
  EXPECT_EQ(SimProgram::decode(p.encode()).value(), p);
  EXPECT_EQ(SimProgram::decode(SimProgram{}.encode()).value(), SimProgram{});
}

// Offsets: the header is 16 bytes, a task's header 12, an operation 32
// (kind, value, dst, src, len).
constexpr std::size_t kTask0 = 16;
// Byte 28, and the next operation at 60. Within an operation value starts at +4, src at +16 and
// len at +24, so a 1 at +5 turns the fill's value 9 into 265.
constexpr std::size_t kOp0 = kTask0 + 12;
constexpr std::size_t kOp1 = kOp0 + 32;

TEST(SimProgram, MalformedBytesAreRefusedWithTheReason) {
  struct Row {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::string reason;
  };
  const Row rows[] = {
      {"magic", [](auto& b) { b[0] = 'X'; }, "not a simulated program (bad magic)"},
      {"reserved header word", [](auto& b) { b[12] = 1; }, "reserved header word is not zero"},
      {"task count beyond the bytes", [](auto& b) { b[8] = 0xff; },
       "task count 255 exceeds the bytes left"},
      {"task header's reserved byte", [](auto& b) { b[kTask0 + 3] = 1; },
       "task 0 header is malformed"},
      {"entry word without an entry", [](auto& b) { b[kTask0 + 4] = 7; },
       "task 0 has an entry word without an entry"},
      {"unknown operation kind", [](auto& b) { b[kOp0] = 99; },
       "task 0 op 0: unknown operation kind"},
      {"copy with a value", [](auto& b) { b[kOp0 + 4] = 1; }, "task 0 op 0: copy takes no value"},
      {"fill value above a byte", [](auto& b) { b[kOp1 + 5] = 1; },
       "task 0 op 1: value is not a byte"},
      {"fill with a source", [](auto& b) { b[kOp1 + 16] = 1; },
       "task 0 op 1: unused source is not zero"},
      {"profile hint with a length", [](auto& b) { b[kOp1 + 32 + 24] = 1; },
       "task 0 op 2: unused fields are not zero"},
      {"trailing byte", [](auto& b) { b.push_back(0); }, "1 bytes after the last task"},
      {"last operation cut short", [](auto& b) { b.pop_back(); },
       "task 1 op count 1 exceeds the bytes left"},
  };
  // 232 bytes: 16 + (12 + 5 * 32) + (12 + 32). The 216 after the header could hold 18 bare task
  // headers, hence the refusal of 255.
  const auto bytes = two_tasks().encode();
  for (const auto& row : rows) {
    // A fresh copy per row keeps one change from hiding the reason of the next.
    auto changed = bytes;
    row.change(changed);
    EXPECT_EQ(refusal(changed), row.reason) << row.what;
  }
  // Counts stay as encoded while bytes go missing, so no strict prefix may decode, the empty one
  // included.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(SimProgram::decode(std::span(bytes).first(cut))) << cut;
}

TEST(SimProgram, ProgramsOutsideTheFormatsBoundsAreRefused) {
  struct Row {
    const char* what;
    std::vector<SimTask> tasks;
    std::string reason;
  };
  // These can be built as ordinary tasks because encode does not validate. The copy's end wraps to
  // 1, the commit's to 2.
  const Row rows[] = {
      {"two tasks of one key",
       {SimTask{{0, 0, {}}, {}}, SimTask{{0, 0, {}}, {}}},
       "task 1 repeats the key of an earlier task"},
      {"a copy's range past the address space",
       {SimTask{{0, 0, {}}, {SimOp::copy(~0ull, 0, 2)}}},
       "task 0 op 0: range overflows"},
      {"a commit's range past the address space",
       {SimTask{{0, 0, 1u}, {SimOp::commit(~0ull - 1, 4)}}},
       "task 0 op 0: range overflows"},
      {"a delay above a second",
       {SimTask{{0, 0, {}}, {SimOp::delay_us(SimProgram::kMaxDelayUs + 1)}}},
       "task 0 op 0: delay above one second"},
  };
  for (const auto& row : rows) {
    SimProgram p;
    p.tasks = row.tasks;
    EXPECT_EQ(refusal(p.encode()), row.reason) << row.what;
  }
  // The limit is inclusive: 1,000,000 decodes, one more is refused above.
  SimProgram longest;
  longest.tasks = {SimTask{{0, 0, 5u}, {SimOp::delay_us(SimProgram::kMaxDelayUs)}}};
  EXPECT_EQ(refusal(longest.encode()), "decoded");
}

}  // namespace
}  // namespace platform_sim
