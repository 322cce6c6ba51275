// `NpuThread`: one execution slot of a session on one device — its DRAM
// range, its own host buffers and CPU tensor maps, the shared task graph and
// the device's NPU API. A run takes a free one and gives it back.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/driver/event_driven/batch.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_event.h"
#include "oskavel-rt-core/src/driver/event_driven/npu_thread_ptr.h"
#include "oskavel-rt-core/src/npu/mem.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

// Held, not used, here: the sub-model cache's ONNX Runtime and TFLite
// headers stay out of the many files that pass NPU threads along.
namespace npu_executor {
class SubModelCache;
}

namespace oskavel_rt_core::driver {

struct NpuThread {
  dag::IndexMap<npu::HostBuffer> host_buffers;
  npu::DramAddressRange dram_range;
  std::shared_ptr<const dag::ModelEntry> graph;
  npu_ir_common::TensorMap cpu_tensors;
  // Scratch maps CPU tasks borrow, so a task rarely copies the template.
  std::vector<npu_ir_common::TensorMap> cpu_tensor_pool;
  std::shared_ptr<npu::NpuApi> npu_api;
  // Sub-models of the CPU tasks, built once and lent to every CPU task of
  // the session's threads (the model's own cache where it has one). Its
  // keys are the storage of the model tensors' buffers, which borrow these
  // threads' host buffers (shared with the model for its constants): the
  // cache lives with them.
  std::shared_ptr<npu_executor::SubModelCache> sub_models;
  // The books of the run on this thread, kept for the next one.
  RunBooks run_books;
  // The requests of the run on this thread. It travels with the record (by
  // pointer) from the scheduler to the run and back, and its lists, emptied,
  // keep their room for the next batch.
  InferenceBatch batch;
  // The last view of each CPU-task input handed to a scratch map, with the
  // bytes it shows: while the host buffer still has them, the next task
  // shares the view (no new storage record) and skips its size check, which
  // depends only on the length.
  struct InputView {
    const std::uint8_t* data = nullptr;
    std::uint64_t len = 0;
    npu_ir_common::Buffer view;
  };
  dag::IndexMap<InputView> cpu_input_views;
  // The room of the last CPU task's output list, for the next task's.
  std::vector<CpuTaskOutput> cpu_output_room;
  // The CPU jobs the run's worker runs itself next, in order, each with its
  // work's sink: kept here, they cost the run's frame no room and, after
  // the first runs, no heap block.
  std::vector<std::pair<std::shared_ptr<RunSink>, CpuTaskJob>> next_cpu_jobs;
  // How long each CPU task's recent jobs took, by task id.
  std::vector<CpuJobTimes> cpu_job_times;
};

inline constexpr std::size_t kCpuTensorPoolSize = 4;

// One thread per DRAM range, in the ranges' order; each starts from a deep
// copy of the graph's buffers (4096-aligned, same bytes), sharing those
// nobody writes, and copies of its CPU tensor map.
std::vector<NpuThread> make_npu_threads(const std::shared_ptr<const dag::ModelEntry>& graph,
                                        std::span<const npu::DramAddressRange> ranges,
                                        const std::shared_ptr<npu::NpuApi>& npu_api);

}  // namespace oskavel_rt_core::driver
