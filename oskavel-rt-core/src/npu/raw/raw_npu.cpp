// The raw device operations over the hardware library.
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "device-api/src/config/env.h"
#include "device-api/src/list.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::npu {
namespace {

// Runs device operations as calls into the hardware library and turns its result codes into
// HalError. open() binds the library, creates the handle and reads the configuration record once;
// later methods work from that stored copy. An operation takes the close lock shared through
// RAW_HANDLE and keeps it until it returns, so close() can destroy the handle only between calls,
// and operations that start afterwards get code 19. Starting a task sends several words, so
// send_operands holds a second lock around them. The free functions map architecture ids to names
// and choose the device files to open, which needs the library loaded first because they ask for
// its kind.
constexpr std::string_view kTarget = "oskavel_rt_core::npu::raw";

// Each library call runs inside a span (target "telemetry") whose `name` and
// `cat` the profiler reads as the record's name and category.
#define RAW_SPAN(LEVEL, SPAN, LABEL, ...)                                                  \
  auto raw_span_ =                                                                         \
      OSK_SPAN(::oskavel_telemetry::Level::LEVEL, "telemetry", SPAN,                       \
               (__VA_OPT__(__VA_ARGS__, )("name", ::oskavel_telemetry::StaticText(LABEL)), \
                ("cat", ::oskavel_telemetry::StaticText("Runtime"))));                     \
  auto raw_entered_ = std::move(raw_span_).enter()

// The open handle for this call, or "no device" once the device was closed.
#define RAW_HANDLE(h)    \
  const Handle h(*this); \
  if (!h) return std::unexpected(HalError::hal(OSKAVEL_HAL_NO_DEVICE))

// Copies the bytes out instead of casting the pointer, because a byte array gives no alignment for
// wider types. The caller keeps off + sizeof(T) within the 216 bytes: the u64 at offset 8, for
// example, takes bytes 8 to 15.
template <typename T>
T read_le(const std::array<std::uint8_t, OSKAVEL_HAL_CONFIG_SIZE>& b, std::size_t off) {
  T v{};
  std::memcpy(&v, b.data() + off, sizeof(T));  // the record is little-endian, as is the host
  return v;
}

// Refuses a length above 4294967295 with code 27. A plain cast would turn 4294967296 into 0 and
// the library would report success for a copy that moved nothing.
HalResult<std::uint32_t> narrow(std::uint64_t len) {
  if (len > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(HalError::hal(kLengthTooLarge));
  return static_cast<std::uint32_t>(len);
}

// One architecture: its printed name, its enumerator's spelling, and the id and slice count that
// identify it together. The id alone is not enough, since id 0 covers six of the rows.
struct ArchRow {
  NpuArch arch;
  const char* name;
  const char* variant;
  std::int32_t id;
  std::uint32_t slices;
};
// The rows must stay in the order of NpuArch, because npu_arch_name and npu_arch_variant use the
// enum value as the index. Each pair of id and slices must also stay unique, or arch_from_id would
// never reach the later row.
constexpr ArchRow kArchs[] = {
    {NpuArch::TAMREL, "tamrel", "TAMREL", 0, 64},
    {NpuArch::TAMREL_2PE, "tamrel-2pe", "TAMREL_2PE", 0, 128},
    {NpuArch::CORVANTA, "corvanta", "CORVANTA", 1, 64},
    {NpuArch::CORVANTA_2PE, "corvanta-2pe", "CORVANTA_2PE", 1, 128},
    {NpuArch::CORVANTA_4PE, "corvanta-4pe", "CORVANTA_4PE", 1, 256},
    {NpuArch::TAMREL_B0, "tamrel-b0", "TAMREL_B0", 2, 64},
    {NpuArch::TAMREL_B0_2PE, "tamrel-b0-2pe", "TAMREL_B0_2PE", 2, 128},
    {NpuArch::DPES_1, "1dpes", "DPES_1", 0, 1},
    {NpuArch::DPES_4, "4dpes", "DPES_4", 0, 4},
    {NpuArch::DPES_8, "8dpes", "DPES_8", 0, 8},
    {NpuArch::DPES_16, "16dpes", "DPES_16", 0, 16},
};

}  // namespace

void debug_fmt(npu_utils::Formatter& f, const CommitInfo& c) {
  npu_utils::DebugStruct(f, "CommitInfo").field("addr", c.addr).field("size", c.size).finish();
}

// Eight values fit. The ninth stops before anything is written, so size_ never passes kCapacity
// and values() stays inside the array.
void IoBatchArray::push(std::uint32_t v) {
  if (size_ == kCapacity) npu_utils::invariant_failed("IoBatchArray capacity exceeded");
  values_[size_++] = v;
}

// Prints the values in use only; slots past size_ may still hold old numbers, as clear() resets
// just the size.
void debug_fmt(npu_utils::Formatter& f, const IoBatchArray& a) {
  std::vector<std::uint32_t> v(a.values().begin(), a.values().end());
  npu_utils::DebugTuple(f, "IoBatchArray").field(v).finish();
}

std::string_view npu_arch_name(NpuArch a) {
  return kArchs[static_cast<int>(a)].name;
}
std::string_view npu_arch_variant(NpuArch a) {
  return kArchs[static_cast<int>(a)].variant;
}

// Both numbers must match a row: id 1 with 256 slices gives CORVANTA_4PE, while id 1 with 4 slices
// matches nothing and stops.
NpuArch arch_from_id(std::int32_t id, std::uint32_t slices) {
  for (const auto& row : kArchs)
    if (row.id == id && row.slices == slices) return row.arch;
  npu_utils::invariant_failed(
      fmt::format("Unknown device: architecture_id = {}, num_slices = {}", id, slices));
}

std::uint64_t DeviceConfigRecord::size_dram() const {
  return read_le<std::uint64_t>(bytes, OSKAVEL_HAL_CONFIG_SIZE_DRAM);
}
std::uint32_t DeviceConfigRecord::size_dram_bulk() const {
  return read_le<std::uint32_t>(bytes, OSKAVEL_HAL_CONFIG_SIZE_DRAM_BULK);
}
std::uint32_t DeviceConfigRecord::sram_slice() const {
  return read_le<std::uint32_t>(bytes, OSKAVEL_HAL_CONFIG_SRAM_SLICE);
}
std::uint32_t DeviceConfigRecord::operand_queue_depth() const {
  return read_le<std::uint32_t>(bytes, OSKAVEL_HAL_CONFIG_OPERAND_QUEUE_DEPTH);
}
std::uint32_t DeviceConfigRecord::num_slices() const {
  return read_le<std::uint32_t>(bytes, OSKAVEL_HAL_CONFIG_NUM_SLICES);
}
std::uint32_t DeviceConfigRecord::profiling_frequency_in_mhz() const {
  return read_le<std::uint32_t>(bytes, OSKAVEL_HAL_CONFIG_PROFILING_FREQUENCY_MHZ);
}
std::int32_t DeviceConfigRecord::architecture_id() const {
  return read_le<std::int32_t>(bytes, OSKAVEL_HAL_CONFIG_ARCHITECTURE_ID);
}

void debug_fmt(npu_utils::Formatter& f, const NpuTaskBody& t) {
  npu_utils::DebugStruct(f, "NpuTaskBody")
      .field("pe_id", t.pe_id)
      .field("task_info_index", t.task_info_index)
      .field("entry", t.entry)
      .finish();
}

// The parameter `device` has been moved from by the time device_id_ is built, so the id is taken
// from the member device_. This relies on device_ being declared before device_id_ in the class,
// since members are initialised in declaration order.
RawNpu::RawNpu(device_api::DeviceFile device, oskavel_npu_t npu, DeviceConfigRecord config,
               const HalSymbols* hal)
    : device_(std::move(device)),
      npu_(npu),
      config_(config),
      hal_(hal),
      device_id_(DeviceId::from(device_)) {}

// The steps build on each other: the library, then the handle, then the configuration. A RawNpu
// exists only when all three succeeded, so its methods can rely on hal_ and config_ without
// checking them.
HalResult<std::shared_ptr<RawNpu>> RawNpu::open(const device_api::DeviceFile& device) {
  const auto& loaded = ensure_hal_loaded();
  if (!loaded) return std::unexpected(loaded.error());
  const HalSymbols& hal = **loaded;
  std::string name = device.path.string();
  // c_str() would end at an embedded null byte and the library would open a different, shorter
  // path.
  if (name.find('\0') != std::string::npos)
    npu_utils::invariant_failed("devname must not contain an internal null byte");
  oskavel_npu_t npu = nullptr;
  TRY(hal_check(OSKAVEL_HAL_CALL(hal, create_npu)(name.c_str(), &npu)));
  DeviceConfigRecord config;
  oskavel_hal_config_t raw{};
  if (auto r = hal_check(OSKAVEL_HAL_CALL(hal, npu_get_config)(npu, &raw)); !r) {
    // The handle would never be used again: close it rather than leak it.
    OSKAVEL_HAL_CALL(hal, destroy_npu)(npu);
    return std::unexpected(r.error());
  }
  // Both arrays have OSKAVEL_HAL_CONFIG_SIZE bytes, so the whole record is copied, reserved bytes
  // included.
  std::memcpy(config.bytes.data(), raw.bytes, config.bytes.size());
  // make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<RawNpu>(new RawNpu(device, npu, config, &hal));
}

// Takes no lock: the last holder is gone, so no other call can be using the handle.
RawNpu::~RawNpu() {
  if (npu_ == nullptr) return;  // closed when the device was lost
  rt_logf(LogLevel::Info, kTarget, "NPU ({}) has been closed", device_id_);
  // require() stops when the function is missing, so the address is tested first and a library
  // without destroy_npu does not end the process here.
  if (hal_->symbol(HalFn::destroy_npu).address != nullptr)
    OSKAVEL_HAL_CALL(*hal_, destroy_npu)(npu_);
}

// Taking the lock exclusively waits for calls in progress, including a commit wait, which without
// a deadline may need interrupt() first. Clearing npu_ makes later operations fail with code 19
// and keeps the destructor from destroying the handle twice.
void RawNpu::close() const {
  {
    npu_utils::MutexLock lock(close_mutex_);
    if (npu_ == nullptr) return;
    if (hal_->symbol(HalFn::destroy_npu).address != nullptr)
      OSKAVEL_HAL_CALL(*hal_, destroy_npu)(npu_);
    npu_ = nullptr;
  }
  // Logged after the lock is released; a repeated close() has already returned above and logs
  // nothing.
  rt_logf(LogLevel::Info, kTarget, "NPU ({}) has been closed", device_id_);
}

// The answer can be out of date as soon as it is returned. Operations do not depend on it, as they
// test the handle under their own lock.
bool RawNpu::closed() const {
  npu_utils::SharedLock lock(close_mutex_);
  return npu_ == nullptr;
}

// The length is checked before the handle, so an oversized binary gives code 27 even on a closed
// device. The copies below keep the same order.
HalResult<void> RawNpu::program_binary(std::span<const std::uint8_t> binary) const {
  RAW_SPAN(Info, "program_binary", "ProgramBinary");
  auto len = TRY(narrow(binary.size()));
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_program_binary)(h.get(), binary.data(), len));
}

// The returned device address is the one to hand to free_dram. On failure the error is returned
// and `out` is dropped.
HalResult<std::uint64_t> RawNpu::allocate_dram(std::uint64_t size) const {
  RAW_SPAN(Info, "allocate_dram", "AllocateDram", ("size", size));
  rt_logf(LogLevel::Trace, kTarget, "RawNpu::allocate_dram({})", size);
  std::uint64_t out = 0;
  RAW_HANDLE(h);
  TRY(hal_check(OSKAVEL_HAL_CALL(*hal_, npu_dram_alloc)(h.get(), size, &out)));
  return out;
}

HalResult<void> RawNpu::free_dram(std::uint64_t addr) const {
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_dram_free)(h.get(), addr));
}

HalResult<void> RawNpu::read_from_dram(std::uint64_t src, std::span<std::uint8_t> dst) const {
  RAW_SPAN(Info, "read_from_dram", "ReadFromDram", ("src", src));
  auto len = TRY(narrow(dst.size()));
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_read_from_dram)(h.get(), src, len, dst.data()));
}

HalResult<void> RawNpu::write_to_dram(std::span<const std::uint8_t> src, std::uint64_t dest) const {
  RAW_SPAN(Info, "write_to_dram", "WriteToDram", ("dest", dest));
  auto len = TRY(narrow(src.size()));
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_write_to_dram)(h.get(), dest, src.data(), len));
}

// The segment count reaches the library twice, inside the record and as the last argument, so
// b.count must match the entries filled in, at most eight.
HalResult<void> RawNpu::read_from_dram_vector(std::uint64_t src, const IoVectorBatch& b) const {
  RAW_SPAN(Info, "read_from_dram_vector", "ReadFromDramVector", ("src", src));
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_read_from_dram_vector)(h.get(), src, &b, b.count));
}

HalResult<void> RawNpu::write_to_dram_vector(const IoVectorBatch& b, std::uint64_t dest) const {
  RAW_SPAN(Info, "write_to_dram_vector", "WriteToDramVector", ("dest", dest));
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_write_to_dram_vector)(h.get(), dest, &b, b.count));
}

// Appends after the entries already in `commits`, using only spare capacity, so the caller must
// reserve first. With capacity 8 and size 3 the library may write 5 records from index 3; a count
// of 2 leaves size 5 and returns 2, while a count of 6 restores size 3 and gives code 38.
HalResult<std::uint32_t> RawNpu::wait_for_commit_all(std::optional<std::uint64_t> timeout_ms,
                                                     std::vector<CommitInfo>& commits) const {
  RAW_SPAN(Debug, "wait_for_commit_all", "WaitForCommitAll",
           ("timeout_ms", timeout_ms.value_or(OSKAVEL_HAL_NO_TIMEOUT)),
           ("span_type", ::oskavel_telemetry::StaticText("async")));
  RAW_HANDLE(h);
  std::size_t capacity = commits.capacity();
  std::size_t before = commits.size();
  commits.resize(capacity);  // storage the library writes into; capacity unchanged
  std::uint32_t count = 0;
  // The cast relies on CommitInfo having the same layout as the library's record: addr first, then
  // size, 16 bytes in all.
  auto r = hal_check(OSKAVEL_HAL_CALL(*hal_, npu_wait_for_commit_all)(
      h.get(), reinterpret_cast<oskavel_commit_info_t*>(commits.data() + before), capacity - before,
      timeout_ms.value_or(OSKAVEL_HAL_NO_TIMEOUT), &count));
  if (!r) {
    // Drops the blank entries added by the resize, so after an error or time-out the caller sees
    // the vector as it was.
    commits.resize(before);
    return std::unexpected(r.error());
  }
  if (count > capacity - before) {
    // More than there was room for: the count cannot be trusted.
    commits.resize(before);
    return std::unexpected(HalError::hal(kBadCount));
  }
  commits.resize(before + count);
  return count;
}

// Does not take operand_mutex_, because send_operands calls it with that lock held.
HalResult<void> RawNpu::send_operand(std::uint8_t pe, std::uint8_t task, std::uint8_t index,
                                     std::uint32_t operand) const {
  RAW_SPAN(Info, "send_operand", "SendOperand", ("pe_id", pe), ("task_info_index", task),
           ("operand_index", index), ("operand", operand));
  rt_logf(LogLevel::Trace, kTarget, "RawNpu::send_operand({}, {}, {})", pe, task, index);
  RAW_HANDLE(h);
  return hal_check(
      OSKAVEL_HAL_CALL(*hal_, npu_send_operand_scalar)(h.get(), pe, task, index, operand));
}

HalResult<void> RawNpu::send_operand_triple(std::uint8_t pe, std::uint8_t task, std::uint32_t o1,
                                            std::uint32_t o2, std::uint32_t o3) const {
  RAW_SPAN(Info, "send_operand_triple", "SendOperandTriple", ("pe_id", pe),
           ("task_info_index", task), ("operand1", o1), ("operand2", o2), ("operand3", o3));
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_send_operand_triple)(h.get(), pe, task, o1, o2, o3));
}

// Splits the address into 32-bit halves: 0x123456780 becomes low 0x23456780 and high 0x1. With an
// entry, all three words travel in one call; without one, they go out singly by operand index, and
// the first error ends the sequence. The close lock is taken per call, not across them, so a
// close() in between makes the next word fail with code 19.
HalResult<void> RawNpu::send_operands(std::uint64_t address, const NpuTaskBody& task) const {
  auto low = static_cast<std::uint32_t>(address), high = static_cast<std::uint32_t>(address >> 32);
  npu_utils::MutexLock lock(operand_mutex_);
  if (task.entry)
    return send_operand_triple(task.pe_id, task.task_info_index, *task.entry, low, high);
  TRY(send_operand(task.pe_id, task.task_info_index, 0, low));
  TRY(send_operand(task.pe_id, task.task_info_index, 1, high));
  switch (config_.architecture_id()) {
    case 0:
    case 2:
    case 1000:
      return {};
    // Architecture 1 takes two more words, the base address of profile queue 0 on the same
    // processing element, low half at index 2 and high half at index 3.
    case 1: {
      std::uint64_t base = TRY(get_profile_queue_base(task.pe_id, 0));
      TRY(send_operand(task.pe_id, task.task_info_index, 2, static_cast<std::uint32_t>(base)));
      return send_operand(task.pe_id, task.task_info_index, 3,
                          static_cast<std::uint32_t>(base >> 32));
    }
    default:
      npu_utils::invariant_failed(
          fmt::format("invalid architecture id: {}", config_.architecture_id()));
  }
}

// Runs under operand_mutex_ when called from send_operands, so it must not take that lock itself.
HalResult<std::uint64_t> RawNpu::get_profile_queue_base(std::uint8_t pe,
                                                        std::uint32_t queue) const {
  rt_logf(LogLevel::Trace, kTarget, "RawNpu::get_profile_queue_base({}, {})", pe, queue);
  std::uint64_t out = 0;
  RAW_HANDLE(h);
  TRY(hal_check(OSKAVEL_HAL_CALL(*hal_, npu_get_profile_queue_base)(h.get(), pe, queue, &out)));
  return out;
}

HalResult<void> RawNpu::profile_queue_alloc(std::uint8_t pe, std::uint32_t queue,
                                            std::uint32_t entries) const {
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_profile_queue_alloc)(h.get(), pe, queue, entries));
}

HalResult<void> RawNpu::profile_queue_dealloc(std::uint8_t pe, std::uint32_t queue) const {
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_profile_queue_dealloc)(h.get(), pe, queue));
}

HalResult<std::uint32_t> RawNpu::profile_queue_pop(std::uint8_t pe, std::uint32_t queue,
                                                   std::span<std::uint64_t> buffer) const {
  auto count = TRY(narrow(buffer.size()));
  // The library overwrites `count` with the number popped, so the room offered is kept separately
  // for the check below.
  std::uint32_t capacity = count;
  RAW_HANDLE(h);
  TRY(hal_check(
      OSKAVEL_HAL_CALL(*hal_, npu_profile_queue_pop)(h.get(), pe, queue, buffer.data(), &count)));
  // A caller trusting a larger count would read past the end of its buffer.
  if (count > capacity) return std::unexpected(HalError::hal(kBadCount));
  return count;
}

// Holds the close lock shared, as a commit wait does, so a wait in progress does not by itself
// keep this call out.
HalResult<void> RawNpu::interrupt() const {
  RAW_HANDLE(h);
  return hal_check(OSKAVEL_HAL_CALL(*hal_, npu_interrupt)(h.get()));
}

NpuArch RawNpu::arch() const {
  return arch_from_id(config_.architecture_id(), config_.num_slices());
}

// Widened before multiplying: a slice size of 67108864 times 64 slices is 4294967296, which would
// wrap to 0 in 32 bits.
std::uint64_t RawNpu::sram_size() const {
  return std::uint64_t{config_.sram_slice()} * config_.num_slices();
}

// Only the Tamrel kind looks up the chip name, so on other kinds an id and slice count outside the
// table cannot stop here. Id 2 with 64 slices gives "tamrel-b0, 64dpes".
std::string RawNpu::device_description() const {
  HalType kind = hal_type();
  std::string name = kind == HalType::Tamrel ? std::string(npu_arch_name(arch()))
                                             : std::string(hal_type_name(kind));
  return fmt::format("{}, {}dpes", name, config_.num_slices());
}

std::expected<std::vector<device_api::DeviceFile>, DeviceAccessError> resolve_device_names(
    const std::optional<device_api::DeviceConfig>& devices) {
  HalType kind = hal_type();
  // These kinds ignore `devices` and the environment altogether. The name is a constant, so a
  // parse failure is a broken invariant and not a user error.
  if (kind == HalType::Sim || kind == HalType::Zvk) {
    auto file = device_api::DeviceFile::parse("/dev/npu0pe0-1");
    if (!file) npu_utils::invariant_failed(file.error().to_string());
    return std::vector<device_api::DeviceFile>{*file};
  }
  device_api::DeviceConfig selection;
  if (devices) {
    selection = *devices;
  } else {
    auto from_env = device_api::config_from_env(device_api::default_config_sources());
    if (!from_env) return std::unexpected(DeviceAccessError::from(from_env.error()));
    selection = std::move(*from_env);
  }
  auto found = device_api::find_devices(selection);
  if (!found) {
    // A busy device keeps its own kind so that callers can tell it from a selection that matched
    // nothing; other search errors become FailToFindDevice, with their text kept.
    bool busy = std::holds_alternative<device_api::DeviceError::DeviceBusy>(found.error().kind);
    return std::unexpected(DeviceAccessError::text(
        busy ? DeviceAccessError::Kind::DeviceBusy : DeviceAccessError::Kind::FailToFindDevice,
        found.error().to_string()));
  }
  return std::move(*found);
}

}  // namespace oskavel_rt_core::npu

#undef RAW_SPAN
