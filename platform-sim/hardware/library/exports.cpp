// The exported C functions of the simulated liboskavel_hal.so and its
// controls. Every call is counted and may be failed by a knob; everything
// else of the library is hidden by its version script.
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>

#include "device-api/src/device_root.h"
#include "npu-config/src/config_binary.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/never_destroyed.h"
#include "oskavel-rt-core/src/npu/raw/oskavel_hal_abi.h"
#include "platform-sim/hardware/library/knobs.h"
#include "platform-sim/hardware/library/sim_device.h"
#include "platform-sim/hardware/src/oskavel_sim_controls.h"

// Exposes the simulated device as a plain C interface: each handle owns one SimDevice, and the
// functions translate C arguments and status codes to and from it. Calls on a handle first pass a
// common gate that counts the call, lets an injected fault answer, and refuses a missing handle or
// a lost device; what remains goes to the device or gets a fixed answer. create_npu makes the
// handle from the current knobs and destroy_npu ends it. The control functions change the
// process-wide knobs that the gate and the devices read.
struct oskavel_npu {
  std::unique_ptr<platform_sim::hal::SimDevice> device;
};

namespace {

using platform_sim::hal::Knobs;

// Reported by version() when the version knob is unset; the kind knob picks between this text and
// the next.
constexpr const char* kSimVersion = "0.10.1";
constexpr const char* kTamrelVersion = "0.12.0";

// A text knob's value as the library's callers see it: they keep the
// pointer, so every text given stays for the process.
const char* kept_text(const std::string& text) {
  // Equal texts share one entry, so repeated queries with an unchanged knob add nothing.
  // Concurrent callers insert under the mutex.
  struct Texts {
    npu_utils::Mutex mutex;
    std::set<std::string> kept GUARDED_BY(mutex);
  };
  // Never destroyed: callers may still read a text while the process exits.
  static npu_utils::NeverDestroyed<Texts> texts;
  Texts& all = texts.get();
  npu_utils::MutexLock lock(all.mutex);
  // A std::set does not move its elements on insertion and nothing here erases, so the pointer
  // outlasts the lock and later inserts.
  return all.kept.insert(text).first->c_str();
}

// The injected code of this call, "no device" after a loss, "invalid" for a
// missing handle; 0 to go on. `calls` is the call's count.
std::int32_t enter(platform_sim::hal::Count& calls, std::string_view name, oskavel_npu_t npu,
                   bool needs_device = true) {
  // Counting and fault injection come first, so even a call with a null handle is counted and an
  // injected code wins over the invalid-handle answer.
  auto& knobs = Knobs::get();
  if (std::int32_t code = knobs.on_call(calls, name)) return code;
  if (!needs_device) return 0;
  if (npu == nullptr || !npu->device) return OSKAVEL_HAL_INVALID;
  // The lock-free flags are tested first; lost() takes the store's lock when one particular node
  // is named, so ordinary calls avoid it.
  auto hot = knobs.hot();
  if ((hot.device_lost || hot.node_lost) && knobs.lost(npu->device->node()))
    return OSKAVEL_HAL_NO_DEVICE;
  return 0;
}

// The call's count is looked up on its first call only.
#define ENTER(name, npu)                                                    \
  do {                                                                      \
    static platform_sim::hal::Count& calls_ = Knobs::get().call_slot(name); \
    if (std::int32_t code_ = enter(calls_, name, npu)) return code_;        \
  } while (0)

// Runs `body` and passes its status code through. An exception, such as a failed allocation,
// becomes OSKAVEL_HAL_INVALID and is visible as the counter "internal_errors".
std::int32_t guarded(auto&& body) {
  // Nothing may unwind into the caller's C frames.
  try {
    return body();
  } catch (...) {
    Knobs::get().count("internal_errors");
    return OSKAVEL_HAL_INVALID;
  }
}

// Copies the segments in order and stops at the first failure; segments before it stay copied.
// Each segment is looked up on its own and has to lie inside one allocation. An empty batch
// succeeds.
std::int32_t copy_vector(oskavel_npu_t npu, std::uint64_t addr,
                         const oskavel_io_vector_batch_t* batch, std::uint64_t count, bool write) {
  // The count is passed twice, as an argument and in the batch; a mismatch or a count above the
  // entries array's capacity is refused before an entry is read.
  if (batch == nullptr || count > OSKAVEL_IO_VECTOR_CAPACITY || count != batch->count)
    return OSKAVEL_HAL_INVALID;
  // Segments lie one after another from the device address.
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto& seg = batch->entries[i];
    void* host = reinterpret_cast<void*>(static_cast<std::uintptr_t>(seg.host_addr));
    std::int32_t r =
        write ? npu->device->write(addr, host, seg.len) : npu->device->read(addr, host, seg.len);
    if (r != 0) return r;
    // Lengths 16 and 32 from address 0x1000 put the second segment at 0x1010 and leave addr at
    // 0x1030.
    addr += seg.len;
  }
  return OSKAVEL_HAL_OK;
}

}  // namespace

extern "C" {

// The result of on_call is dropped because a pointer return has no room for a status code: an
// armed fault is counted and used up, yet the text still comes back.
const char* get_hal_type(void) {
  Knobs::get().on_call("get_hal_type");
  auto k = Knobs::get().snapshot();
  // The knob's text wins over the kind. The literals need no keeping, as they have static storage.
  if (!k.type_text) return k.tamrel ? "tamrel" : "sim";
  return kept_text(*k.type_text);
}
const char* version(void) {
  Knobs::get().on_call("version");
  // The snapshot is a copy, so its string dies with this call; that is why the text goes through
  // kept_text.
  auto k = Knobs::get().snapshot();
  if (!k.version) return k.tamrel ? kTamrelVersion : kSimVersion;
  return kept_text(*k.version);
}
const char* git_short_hash(void) {
  Knobs::get().on_call("git_short_hash");
  return "51a0c0d";
}
const char* build_timestamp(void) {
  Knobs::get().on_call("build_timestamp");
  return "2026-01-01T00:00:00Z";
}

// Builds the device in steps that can each refuse: name, loss, node, preset. `*out` is written on
// success alone, so a failed call leaves the caller's variable as it was.
int32_t create_npu(const char* devname, oskavel_npu_t* out) {
  // No handle exists yet, so the gate skips its handle and loss checks; loss is tested below
  // against the name taken from the path.
  if (std::int32_t code = enter(Knobs::get().call_slot("create_npu"), "create_npu", nullptr, false))
    return code;
  if (devname == nullptr || out == nullptr) return OSKAVEL_HAL_INVALID;
  return guarded([&]() -> std::int32_t {
    auto k = Knobs::get().snapshot();
    // A node of the machine ("/dev/npu0pe0-1") or of a simulated tree
    // ("<root>/dev/npu0pe0-1"): the node's name decides.
    std::filesystem::path path(devname);
    // "/tmp/x/dev/npu0pe0-1" and "/dev/npu0pe0-1" both give "npu0pe0-1". The same name is later
    // what lost_node is compared with on every gated call.
    std::string name = path.filename().string();
    if (k.device_lost || k.lost_node == name) return OSKAVEL_HAL_NO_DEVICE;
    if (name.rfind("npu", 0) != 0) return OSKAVEL_HAL_NO_DEVICE;
    // Stays empty for the "sim" kind, which neither looks for a node nor takes one, so the same
    // name can be opened repeatedly.
    std::optional<platform_sim::NodeHold> hold;
    if (k.tamrel) {
      // Real-hardware kind: the node must exist in the simulated device tree,
      // and is held while open (a second open answers busy).
      auto root = device_api::device_root();
      auto node = root->devfs_root / name;
      if (!std::filesystem::exists(node)) return OSKAVEL_HAL_NO_DEVICE;
      auto taken = platform_sim::NodeHold::take(node);
      if (!taken) return OSKAVEL_HAL_BUSY;
      // The hold moves into the device below, so it lives as long as the handle does.
      hold.emplace(std::move(*taken));
    }
    // A private copy: the depth override below changes this device's configuration and leaves the
    // preset or the process-wide one alone.
    npu_config::Config config;
    if (k.preset) {
      // An unknown preset name yields null and fails the open instead of falling back to the
      // global configuration.
      const auto* preset = npu_config::Config::from_name(*k.preset);
      if (preset == nullptr) return OSKAVEL_HAL_INVALID;
      config = *preset;
    } else {
      config = npu_config::global_config();
    }
    // Applied after the base configuration is chosen, so it overrides a preset and the global one
    // alike.
    if (k.operand_queue_depth) config.operand_queue_depth = *k.operand_queue_depth;
    *out = new oskavel_npu{
        std::make_unique<platform_sim::hal::SimDevice>(config, std::move(hold), std::move(name))};
    return OSKAVEL_HAL_OK;
  });
}

// Does not use the common gate: an injected code is ignored and a lost device can still be closed,
// so cleanup works during fault tests. Deleting the handle joins the device's threads and unmaps
// its memory.
int32_t destroy_npu(oskavel_npu_t npu) {
  Knobs::get().on_call("destroy_npu");
  if (npu == nullptr) return OSKAVEL_HAL_INVALID;
  delete npu;
  return OSKAVEL_HAL_OK;
}

int32_t npu_get_config(oskavel_npu_t npu, oskavel_hal_config_t* out) {
  ENTER("npu_get_config", npu);
  if (out == nullptr) return OSKAVEL_HAL_INVALID;
  auto bytes = npu_config::encode_config(npu->device->config());
  // Cleared first, so the bytes behind an encoding shorter than the buffer read as zero rather
  // than as leftovers of the caller.
  std::memset(out->bytes, 0, sizeof(out->bytes));
  std::memcpy(out->bytes, bytes.data(), bytes.size());
  return OSKAVEL_HAL_OK;
}

// Waits with a capacity of one. The count goes to a local and is dropped, since OK already means
// that one entry was written; the bad_commit_count knob therefore does not show here.
int32_t npu_wait_for_commit(oskavel_npu_t npu, oskavel_commit_info_t* out, uint64_t timeout_ms) {
  ENTER("npu_wait_for_commit", npu);
  std::uint32_t n = 0;
  return guarded([&] { return npu->device->wait_commits(out, 1, timeout_ms, &n); });
}

// The arguments are checked in wait_commits, which refuses null pointers and a zero capacity. At
// most `capacity` entries are written.
int32_t npu_wait_for_commit_all(oskavel_npu_t npu, oskavel_commit_info_t* array, uint64_t capacity,
                                uint64_t timeout_ms, uint32_t* out_count) {
  ENTER("npu_wait_for_commit_all", npu);
  return guarded([&] { return npu->device->wait_commits(array, capacity, timeout_ms, out_count); });
}

#ifndef OSKAVEL_SIM_OMIT_PROGRAM_BINARY
// Null is accepted with a length of zero; the empty span then goes to the decoder, which decides.
// The macro around this function also covers its signature check below, so both disappear
// together.
int32_t npu_program_binary(oskavel_npu_t npu, const uint8_t* binary, uint32_t len) {
  ENTER("npu_program_binary", npu);
  if (binary == nullptr && len != 0) return OSKAVEL_HAL_INVALID;
  return guarded([&] { return npu->device->load_program({binary, len}); });
}
#endif

// Returns a fault code when the range is not inside one allocation; a length of zero succeeds
// without looking at the address or the pointer.
int32_t npu_write_to_dram(oskavel_npu_t npu, uint64_t dest, const void* src, uint32_t len) {
  ENTER("npu_write_to_dram", npu);
  return npu->device->write(dest, src, len);
}
int32_t npu_write_to_dram_vector(oskavel_npu_t npu, uint64_t dest,
                                 const oskavel_io_vector_batch_t* batch, uint64_t count) {
  ENTER("npu_write_to_dram_vector", npu);
  return copy_vector(npu, dest, batch, count, true);
}
int32_t npu_read_from_dram(oskavel_npu_t npu, uint64_t src, uint32_t len, void* dst) {
  ENTER("npu_read_from_dram", npu);
  return npu->device->read(src, dst, len);
}
// Shares copy_vector with the write direction; host_addr of each segment is the destination here.
int32_t npu_read_from_dram_vector(oskavel_npu_t npu, uint64_t src,
                                  const oskavel_io_vector_batch_t* batch, uint64_t count) {
  ENTER("npu_read_from_dram_vector", npu);
  return copy_vector(npu, src, batch, count, false);
}
// The gate still runs, so the call is counted and an injected fault, a null handle or a lost
// device is reported ahead of "unsupported".
int32_t npu_write_to_sram(oskavel_npu_t npu, uint64_t, const void*, uint32_t) {
  ENTER("npu_write_to_sram", npu);
  return OSKAVEL_HAL_UNSUPPORTED;
}
int32_t npu_read_from_sram(oskavel_npu_t npu, uint64_t, uint32_t, void*) {
  ENTER("npu_read_from_sram", npu);
  return OSKAVEL_HAL_UNSUPPORTED;
}

// The device refuses a zero size or a null `out`. The address it gives is a device address, to be
// used with the DRAM calls and not dereferenced by the host.
int32_t npu_dram_alloc(oskavel_npu_t npu, uint64_t size, uint64_t* out) {
  ENTER("npu_dram_alloc", npu);
  return guarded([&] { return npu->device->dram_alloc(size, out); });
}
// The element number is ignored and the answer is 0 for each, as no program counter is modelled.
int32_t npu_read_pc(oskavel_npu_t npu, uint32_t, uint32_t* out) {
  ENTER("npu_read_pc", npu);
  if (out == nullptr) return OSKAVEL_HAL_INVALID;
  *out = 0;
  return OSKAVEL_HAL_OK;
}
// Takes the exact address that npu_dram_alloc gave; an address inside the allocation is refused.
int32_t npu_dram_free(oskavel_npu_t npu, uint64_t addr) {
  ENTER("npu_dram_free", npu);
  return npu->device->dram_free(addr);
}
int32_t npu_buffer_alloc(oskavel_npu_t npu, uint64_t, void**) {
  ENTER("npu_buffer_alloc", npu);
  return OSKAVEL_HAL_UNSUPPORTED;
}
int32_t npu_buffer_free(oskavel_npu_t npu, void*) {
  ENTER("npu_buffer_free", npu);
  return OSKAVEL_HAL_UNSUPPORTED;
}

// Feeds one word of a start. The device collects words by element and slot, and the one that
// completes the set starts the task, possibly running it on this thread before returning.
int32_t npu_send_operand_scalar(oskavel_npu_t npu, uint32_t pe_id, uint32_t task_info_index,
                                uint32_t operand_index, uint32_t operand) {
  ENTER("npu_send_operand_scalar", npu);
  return guarded(
      [&] { return npu->device->send_scalar(pe_id, task_info_index, operand_index, operand); });
}
// Carries a whole start in one call: operand1 selects the entry, operand2 and operand3 are the low
// and high half of the base address.
int32_t npu_send_operand_triple(oskavel_npu_t npu, uint32_t pe_id, uint32_t task_info_index,
                                uint32_t operand1, uint32_t operand2, uint32_t operand3) {
  ENTER("npu_send_operand_triple", npu);
  return guarded([&] {
    return npu->device->send_triple(pe_id, task_info_index, operand1, operand2, operand3);
  });
}
int32_t npu_send_operand_memory(oskavel_npu_t npu, uint32_t, uint32_t, const uint32_t*, uint32_t) {
  ENTER("npu_send_operand_memory", npu);
  return OSKAVEL_HAL_UNSUPPORTED;
}

#ifndef OSKAVEL_SIM_OMIT_INTERRUPT
// Ends one commit wait on this device. With no wait running, the request stays pending and ends
// the next one.
int32_t npu_interrupt(oskavel_npu_t npu) {
  ENTER("npu_interrupt", npu);
  npu->device->interrupt();
  return OSKAVEL_HAL_OK;
}
#endif
// Every parameter reads as 0, also after npu_set_param, which accepts a value and stores nothing.
int32_t npu_get_param(oskavel_npu_t npu, uint32_t, uint64_t* out) {
  ENTER("npu_get_param", npu);
  if (out == nullptr) return OSKAVEL_HAL_INVALID;
  *out = 0;
  return OSKAVEL_HAL_OK;
}
int32_t npu_set_param(oskavel_npu_t npu, uint32_t, uint64_t) {
  ENTER("npu_set_param", npu);
  return OSKAVEL_HAL_OK;
}

int32_t npu_profile_queue_alloc(oskavel_npu_t npu, uint32_t pe_id, uint32_t queue,
                                uint32_t entries) {
  ENTER("npu_profile_queue_alloc", npu);
  return guarded([&] { return npu->device->profile_alloc(pe_id, queue, entries); });
}
int32_t npu_profile_queue_dealloc(oskavel_npu_t npu, uint32_t pe_id, uint32_t queue) {
  ENTER("npu_profile_queue_dealloc", npu);
  return npu->device->profile_dealloc(pe_id, queue);
}
int32_t npu_get_profile_queue_base(oskavel_npu_t npu, uint32_t pe_id, uint32_t queue,
                                   uint64_t* out) {
  ENTER("npu_get_profile_queue_base", npu);
  return npu->device->profile_base(pe_id, queue, out);
}
// inout_count is the room in `buffer` on entry and the number of records written on return; 0
// means the queue was empty or no room was offered.
int32_t npu_profile_queue_pop(oskavel_npu_t npu, uint32_t pe_id, uint32_t queue, uint64_t* buffer,
                              uint32_t* inout_count) {
  ENTER("npu_profile_queue_pop", npu);
  return guarded([&] { return npu->device->profile_pop(pe_id, queue, buffer, inout_count); });
}
// Succeeds once the gate lets it through; the device has no idle state, so nothing else changes.
int32_t npu_enter_idle(oskavel_npu_t npu) {
  ENTER("npu_enter_idle", npu);
  return OSKAVEL_HAL_OK;
}
int32_t npu_exit_idle(oskavel_npu_t npu) {
  ENTER("npu_exit_idle", npu);
  return OSKAVEL_HAL_OK;
}

// --- controls ---
void oskavel_sim_reset(void) {
  // Goes back to the values read from the environment, not to built-in defaults, and zeroes the
  // counters.
  Knobs::get().reset();
}
// All or nothing: a text with one bad item changes no knob. Knobs that the text does not name keep
// their values.
int32_t oskavel_sim_configure(const char* text) {
  if (text == nullptr) return OSKAVEL_HAL_INVALID;
  return Knobs::get().configure(text) ? OSKAVEL_HAL_OK : OSKAVEL_HAL_INVALID;
}
// Code 0 removes the function's fault. A positive `times` is the number of calls to fail; zero or
// below fails every call until it is removed.
void oskavel_sim_fail(const char* function, int32_t code, int32_t times) {
  if (function != nullptr) Knobs::get().set_fault(function, code, times);
}
// The records wait in the process-wide store until a pop on element `pe` takes them, whichever
// device that pop is made on.
void oskavel_sim_inject_profile_records(uint32_t pe, const uint64_t* records, uint32_t count) {
  if (records != nullptr) Knobs::get().inject_profile(pe, records, count);
}
// "calls:npu_read_pc" reads how often that export was called; a plain name such as "tasks_run"
// reads an event counter. An unknown name gives 0.
uint64_t oskavel_sim_counter(const char* name) {
  return name == nullptr ? 0 : Knobs::get().counter(name);
}

}  // extern "C"

// Every export has the type the interface header gives it.
#define OSKAVEL_CHECK_SIGNATURE(name) \
  static_assert(std::is_same_v<decltype(&::name), oskavel_##name##_fn>, #name);
// Each line compares the function's pointer type with the interface's: get_hal_type with
// oskavel_get_hal_type_fn. A changed parameter then fails the build instead of breaking callers
// that look the symbol up by name.
OSKAVEL_CHECK_SIGNATURE(get_hal_type)
OSKAVEL_CHECK_SIGNATURE(version)
OSKAVEL_CHECK_SIGNATURE(git_short_hash)
OSKAVEL_CHECK_SIGNATURE(build_timestamp)
OSKAVEL_CHECK_SIGNATURE(create_npu)
OSKAVEL_CHECK_SIGNATURE(destroy_npu)
OSKAVEL_CHECK_SIGNATURE(npu_get_config)
OSKAVEL_CHECK_SIGNATURE(npu_wait_for_commit)
OSKAVEL_CHECK_SIGNATURE(npu_wait_for_commit_all)
#ifndef OSKAVEL_SIM_OMIT_PROGRAM_BINARY
OSKAVEL_CHECK_SIGNATURE(npu_program_binary)
#endif
OSKAVEL_CHECK_SIGNATURE(npu_write_to_dram)
OSKAVEL_CHECK_SIGNATURE(npu_write_to_dram_vector)
OSKAVEL_CHECK_SIGNATURE(npu_read_from_dram)
OSKAVEL_CHECK_SIGNATURE(npu_read_from_dram_vector)
OSKAVEL_CHECK_SIGNATURE(npu_write_to_sram)
OSKAVEL_CHECK_SIGNATURE(npu_read_from_sram)
OSKAVEL_CHECK_SIGNATURE(npu_dram_alloc)
OSKAVEL_CHECK_SIGNATURE(npu_read_pc)
OSKAVEL_CHECK_SIGNATURE(npu_dram_free)
OSKAVEL_CHECK_SIGNATURE(npu_buffer_alloc)
OSKAVEL_CHECK_SIGNATURE(npu_buffer_free)
OSKAVEL_CHECK_SIGNATURE(npu_send_operand_scalar)
OSKAVEL_CHECK_SIGNATURE(npu_send_operand_triple)
OSKAVEL_CHECK_SIGNATURE(npu_send_operand_memory)
#ifndef OSKAVEL_SIM_OMIT_INTERRUPT
OSKAVEL_CHECK_SIGNATURE(npu_interrupt)
#endif
OSKAVEL_CHECK_SIGNATURE(npu_get_param)
OSKAVEL_CHECK_SIGNATURE(npu_set_param)
OSKAVEL_CHECK_SIGNATURE(npu_profile_queue_alloc)
OSKAVEL_CHECK_SIGNATURE(npu_profile_queue_dealloc)
OSKAVEL_CHECK_SIGNATURE(npu_get_profile_queue_base)
OSKAVEL_CHECK_SIGNATURE(npu_profile_queue_pop)
OSKAVEL_CHECK_SIGNATURE(npu_enter_idle)
OSKAVEL_CHECK_SIGNATURE(npu_exit_idle)
static_assert(std::is_same_v<decltype(&::oskavel_sim_reset), oskavel_sim_reset_fn>);
// Written out because the control names already start with "oskavel_"; the macro would put the
// prefix on twice.
static_assert(std::is_same_v<decltype(&::oskavel_sim_configure), oskavel_sim_configure_fn>);
static_assert(std::is_same_v<decltype(&::oskavel_sim_fail), oskavel_sim_fail_fn>);
static_assert(std::is_same_v<decltype(&::oskavel_sim_inject_profile_records),
                             oskavel_sim_inject_profile_records_fn>);
static_assert(std::is_same_v<decltype(&::oskavel_sim_counter), oskavel_sim_counter_fn>);
