// Encoding and whole-program validation of the simulated program format.
#include "platform-sim/hardware/src/sim_program.h"

#include <cstring>
#include <set>
#include <string_view>

namespace platform_sim {
namespace {

// Turns a list of tasks into a flat little-endian byte string and back. encode writes what the
// tasks hold without checking it; decode is the gate, walking the bytes once and returning either
// a complete program or the first reason to refuse it. Reader does no bounds checks of its own, so
// decode compares left() with the size of a header or a run of operations before reading it. Rules
// for a single operation sit in check_op, while rules across tasks, such as distinct keys, stay in
// decode.
constexpr std::string_view kMagic = "OSKSIM01";
constexpr std::size_t kHeaderSize = 16;
// Sums of the fields encode writes: four bytes and two words make 12 per task, two words and three
// 8-byte fields make 32 per operation. decode divides by these to bound its counts, so a change of
// layout must change them too.
constexpr std::size_t kTaskHeaderSize = 12;
constexpr std::size_t kOpSize = 32;

// Shifts instead of copying memory, so the low byte comes first on any host: 0x0102 as a u32
// becomes 02 01 00 00.
template <typename T>
void put(std::vector<std::uint8_t>& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t left() const { return b_.size() - pos_; }
  template <typename T>
  T get() {
    T v = 0;
    // The cast comes before the shift because a byte promoted to int could not reach the upper
    // half of a 64-bit field.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(b_[pos_ + i]) << (8 * i);
    pos_ += sizeof(T);
    return v;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    auto s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// An end that wraps past 2^64 comes out below off: ~0 + 2 gives 1. An end of exactly 2^64 wraps to
// 0 and is refused as well, unless len is 0.
bool range_ok(std::uint64_t off, std::uint64_t len) {
  return off + len >= off;
}

npu_utils::Result<void> check_op(const SimOp& op, std::size_t task, std::size_t index) {
  auto bad = [&](std::string_view why) {
    return npu_utils::fail("task {} op {}: {}", task, index, why);
  };
  switch (op.kind) {
    case SimOpKind::Copy:
      if (op.value != 0) return bad("copy takes no value");
      [[fallthrough]];
    case SimOpKind::Add:
    case SimOpKind::Xor:
      if ((op.kind != SimOpKind::Copy) && op.value > 0xff) return bad("value is not a byte");
      if (!range_ok(op.dst, op.len) || !range_ok(op.src, op.len)) return bad("range overflows");
      return {};
    case SimOpKind::Fill:
      if (op.value > 0xff) return bad("value is not a byte");
      [[fallthrough]];
    case SimOpKind::Commit:
      if (op.kind == SimOpKind::Commit && op.value != 0) return bad("commit takes no value");
      if (op.src != 0) return bad("unused source is not zero");
      if (!range_ok(op.dst, op.len)) return bad("range overflows");
      return {};
    case SimOpKind::ProfileHint:
    case SimOpKind::Delay:
      if (op.dst != 0 || op.src != 0 || op.len != 0) return bad("unused fields are not zero");
      if (op.kind == SimOpKind::Delay && op.value > SimProgram::kMaxDelayUs)
        return bad("delay above one second");
      return {};
  }
  // decode casts any 32-bit word to SimOpKind, so a number outside the enum matches no case and
  // ends here.
  return bad("unknown operation kind");
}

}  // namespace

std::vector<std::uint8_t> SimProgram::encode() const {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  put<std::uint32_t>(out, static_cast<std::uint32_t>(tasks.size()));
  put<std::uint32_t>(out, 0);
  for (const auto& t : tasks) {
    out.push_back(t.key.pe);
    out.push_back(t.key.slot);
    // Keeps "no entry" apart from entry 0, since both write a zero entry word.
    out.push_back(t.key.entry ? 1 : 0);
    out.push_back(0);
    put<std::uint32_t>(out, t.key.entry.value_or(0));
    put<std::uint32_t>(out, static_cast<std::uint32_t>(t.ops.size()));
    for (const auto& op : t.ops) {
      put<std::uint32_t>(out, static_cast<std::uint32_t>(op.kind));
      put<std::uint32_t>(out, op.value);
      put<std::uint64_t>(out, op.dst);
      put<std::uint64_t>(out, op.src);
      put<std::uint64_t>(out, op.len);
    }
  }
  return out;
}

npu_utils::Result<SimProgram> SimProgram::decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (r.left() < kHeaderSize) return npu_utils::fail("program shorter than its header");
  auto magic = r.take(kMagic.size());
  if (std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0)
    return npu_utils::fail("not a simulated program (bad magic)");
  auto task_count = r.get<std::uint32_t>();
  if (r.get<std::uint32_t>() != 0) return npu_utils::fail("reserved header word is not zero");
  // Dividing the bytes left, not multiplying the count, cannot overflow, and it caps the reserve
  // below by the size of the input.
  if (task_count > r.left() / kTaskHeaderSize)
    return npu_utils::fail("task count {} exceeds the bytes left", task_count);
  SimProgram program;
  program.tasks.reserve(task_count);
  std::set<SimTaskKey> keys;
  for (std::uint32_t t = 0; t < task_count; ++t) {
    // The count check allowed for bare headers only; operations of earlier tasks may have used up
    // the bytes since.
    if (r.left() < kTaskHeaderSize) return npu_utils::fail("task {} header cut short", t);
    SimTask task;
    task.key.pe = r.get<std::uint8_t>();
    task.key.slot = r.get<std::uint8_t>();
    auto has_entry = r.get<std::uint8_t>();
    auto reserved = r.get<std::uint8_t>();
    auto entry = r.get<std::uint32_t>();
    auto op_count = r.get<std::uint32_t>();
    if (has_entry > 1 || reserved != 0) return npu_utils::fail("task {} header is malformed", t);
    if (has_entry)
      task.key.entry = entry;
    else if (entry != 0)
      return npu_utils::fail("task {} has an entry word without an entry", t);
    // Covers all the unchecked reads of the loop below.
    if (op_count > r.left() / kOpSize)
      return npu_utils::fail("task {} op count {} exceeds the bytes left", t, op_count);
    task.ops.reserve(op_count);
    for (std::uint32_t i = 0; i < op_count; ++i) {
      SimOp op;
      op.kind = static_cast<SimOpKind>(r.get<std::uint32_t>());
      op.value = r.get<std::uint32_t>();
      op.dst = r.get<std::uint64_t>();
      op.src = r.get<std::uint64_t>();
      op.len = r.get<std::uint64_t>();
      TRY(check_op(op, t, i));
      task.ops.push_back(op);
    }
    // Must come before the move of task. Keys differ by entry too, so (0, 3, none) and (0, 3, 0)
    // can coexist.
    if (!keys.insert(task.key).second)
      return npu_utils::fail("task {} repeats the key of an earlier task", t);
    program.tasks.push_back(std::move(task));
  }
  if (r.left() != 0) return npu_utils::fail("{} bytes after the last task", r.left());
  return program;
}

}  // namespace platform_sim
