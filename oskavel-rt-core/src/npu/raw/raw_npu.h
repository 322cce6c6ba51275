// RawNpu: one opened device behind the hardware library, shared by
// reference counting (the last holder closes it, unless a loss of the device
// closed it first). Each operation is one library call whose non-zero result
// becomes HalError; lengths are checked against the library's 32-bit fields,
// never truncated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device-api/src/device_file.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/printed.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/device_id.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core::npu {

// A length or count that does not fit the library's field.
inline constexpr std::int32_t kLengthTooLarge = 27;
// The library reported more records or commits than it was given room for.
inline constexpr std::int32_t kBadCount = 38;

struct CommitInfo {
  std::uint64_t addr = 0;
  std::uint64_t size = 0;
  friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};
static_assert(sizeof(CommitInfo) == sizeof(oskavel_commit_info_t));
void debug_fmt(npu_utils::Formatter& f, const CommitInfo& c);

// The vector I/O descriptor of the two vector copies: up to eight host
// segments (address and length) and their count, as the library reads it.
using IoVectorBatch = oskavel_io_vector_batch_t;
static_assert(sizeof(IoVectorBatch) == 136);

// At most eight 32-bit values (tensor indices of one request).
class IoBatchArray {
 public:
  static constexpr std::size_t kCapacity = 8;
  // Stops past the capacity.
  void push(std::uint32_t v);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kCapacity; }
  std::span<const std::uint32_t> values() const { return {values_.data(), size_}; }
  void clear() { size_ = 0; }
  friend bool operator==(const IoBatchArray& a, const IoBatchArray& b) {
    return std::ranges::equal(a.values(), b.values());
  }

 private:
  std::array<std::uint32_t, kCapacity> values_{};
  std::size_t size_ = 0;
};
// IoBatchArray([1, 2])
void debug_fmt(npu_utils::Formatter& f, const IoBatchArray& a);

enum class NpuArch : std::uint8_t {
  TAMREL,
  TAMREL_2PE,
  CORVANTA,
  CORVANTA_2PE,
  CORVANTA_4PE,
  TAMREL_B0,
  TAMREL_B0_2PE,
  DPES_1,
  DPES_4,
  DPES_8,
  DPES_16,
};
std::string_view npu_arch_name(NpuArch a);
std::string_view npu_arch_variant(NpuArch a);
// Stops with "Unknown device: architecture_id = {}, num_slices = {}".
NpuArch arch_from_id(std::int32_t architecture_id, std::uint32_t num_slices);

// The device configuration record and the fields the runtime reads.
struct DeviceConfigRecord {
  std::array<std::uint8_t, OSKAVEL_HAL_CONFIG_SIZE> bytes{};
  std::uint64_t size_dram() const;
  std::uint32_t size_dram_bulk() const;
  std::uint32_t sram_slice() const;
  std::uint32_t operand_queue_depth() const;
  std::uint32_t num_slices() const;
  std::uint32_t profiling_frequency_in_mhz() const;
  std::int32_t architecture_id() const;
};

// The task graph's NPU task record.
struct NpuTaskBody {
  std::uint8_t pe_id = 0;
  std::uint8_t task_info_index = 0;
  std::optional<std::uint32_t> entry;
  friend bool operator==(const NpuTaskBody&, const NpuTaskBody&) = default;
};
void debug_fmt(npu_utils::Formatter& f, const NpuTaskBody& t);

class RawNpu {
 public:
  // Loads the library if needed, opens the device and reads its
  // configuration; a failed configuration read closes the handle again.
  static HalResult<std::shared_ptr<RawNpu>> open(const device_api::DeviceFile& device);
  ~RawNpu();
  RawNpu(const RawNpu&) = delete;
  RawNpu& operator=(const RawNpu&) = delete;

  HalResult<void> program_binary(std::span<const std::uint8_t> binary) const;
  HalResult<std::uint64_t> allocate_dram(std::uint64_t size) const;
  HalResult<void> free_dram(std::uint64_t addr) const;
  HalResult<void> read_from_dram(std::uint64_t src, std::span<std::uint8_t> dst) const;
  HalResult<void> write_to_dram(std::span<const std::uint8_t> src, std::uint64_t dest) const;
  HalResult<void> read_from_dram_vector(std::uint64_t src, const IoVectorBatch& batch) const;
  HalResult<void> write_to_dram_vector(const IoVectorBatch& batch, std::uint64_t dest) const;
  // Fills `commits` (its capacity is the most accepted) and returns the
  // count; none waits without a deadline.
  HalResult<std::uint32_t> wait_for_commit_all(std::optional<std::uint64_t> timeout_ms,
                                               std::vector<CommitInfo>& commits) const;
  HalResult<void> send_operand(std::uint8_t pe_id, std::uint8_t task_info_index,
                               std::uint8_t operand_index, std::uint32_t operand) const;
  HalResult<void> send_operand_triple(std::uint8_t pe_id, std::uint8_t task_info_index,
                                      std::uint32_t o1, std::uint32_t o2, std::uint32_t o3) const;
  // Starts one NPU task: all its operand words go out under the device's
  // operand lock, so concurrent starts never interleave their words.
  HalResult<void> send_operands(std::uint64_t address, const NpuTaskBody& task) const;
  HalResult<std::uint64_t> get_profile_queue_base(std::uint8_t pe_id, std::uint32_t queue) const;
  HalResult<void> profile_queue_alloc(std::uint8_t pe_id, std::uint32_t queue,
                                      std::uint32_t entries) const;
  HalResult<void> profile_queue_dealloc(std::uint8_t pe_id, std::uint32_t queue) const;
  // Pops at most buffer.size() records; the count written.
  HalResult<std::uint32_t> profile_queue_pop(std::uint8_t pe_id, std::uint32_t queue,
                                             std::span<std::uint64_t> buffer) const;
  HalResult<void> interrupt() const;

  // Closes the handle of a device lost for good, once the calls in progress
  // have returned, instead of when its last holder goes: the driver frees
  // what the handle held (its memory, the node). Every later call fails with
  // "no device" (19) without reaching the library. Idempotent.
  void close() const;
  bool closed() const;

  NpuArch arch() const;
  const device_api::DeviceFile& device() const { return device_; }
  const DeviceId& device_id() const { return device_id_; }
  const DeviceConfigRecord& config() const { return config_; }
  const HalSymbols& hal() const { return *hal_; }
  std::uint64_t dram_size() const { return config_.size_dram(); }
  std::uint64_t sram_size() const;
  // "tamrel-2pe, 128dpes" on real hardware, "sim, 64dpes" on the simulator.
  std::string device_description() const;

 private:
  RawNpu(device_api::DeviceFile device, oskavel_npu_t npu, DeviceConfigRecord config,
         const HalSymbols* hal);
  // The open handle for one library call; null once closed.
  class Handle {
   public:
    explicit Handle(const RawNpu& npu) : lock_(npu.close_mutex_), npu_(read_handle(npu)) {}
    explicit operator bool() const { return npu_ != nullptr; }
    oskavel_npu_t get() const { return npu_; }

   private:
    static oskavel_npu_t read_handle(const RawNpu& npu) REQUIRES_SHARED(npu.close_mutex_) {
      return npu.npu_;
    }
    npu_utils::SharedLock lock_;
    oskavel_npu_t npu_;
  };

  device_api::DeviceFile device_;
  // Calls hold the lock shared while they use the handle; close() takes it
  // alone.
  mutable npu_utils::SharedMutex close_mutex_;
  mutable oskavel_npu_t npu_ GUARDED_BY(close_mutex_);
  DeviceConfigRecord config_;
  const HalSymbols* hal_;
  DeviceId device_id_;
  mutable npu_utils::Mutex operand_mutex_;
};

// The device files to open: the fixed "/dev/npu0pe0-1" for simulator and zvk
// libraries; otherwise the configuration's selection, else OSKAVEL_DEVICES,
// else NPU_DEVNAME, else the default, matched against the machine.
std::expected<std::vector<device_api::DeviceFile>, DeviceAccessError> resolve_device_names(
    const std::optional<device_api::DeviceConfig>& devices);

}  // namespace oskavel_rt_core::npu
