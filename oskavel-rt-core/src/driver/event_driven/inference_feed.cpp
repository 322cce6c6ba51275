// Feeding a run's inputs: each becomes its tensor's host buffer; those
// device tasks read are written to the run's DRAM (in the device layout for
// NPU tasks); those host tasks read are ready at once.
#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/driver/event_driven/host_buffers.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_run.h"
#include "oskavel-rt-core/src/npu/mem.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

std::expected<std::uint64_t, DeviceAccessError> InferenceRun::dram_address(
    std::uint32_t tensor) const {
  auto it = graph_->dram_addresses.find(tensor);
  if (it == graph_->dram_addresses.end())
    return std::unexpected(DeviceAccessError::text(
        DeviceAccessError::Kind::FatalError, fmt::format("No address for Tensor {}", tensor)));
  return thread_.dram_range.address(it->second);
}

std::optional<npu::HostBuffer> InferenceRun::to_device_layout(
    std::uint32_t tensor, std::span<const std::uint8_t> bytes) const {
  auto info = graph_->tensor_infos.find(tensor);
  if (info == graph_->tensor_infos.end()) npu_utils::invariant_failed("no entry found for key");
  const auto& config = graph_->config;
  return npu::pad_slices(npu::SliceLayout{config.num_slices, config.size_dram_bulk},
                         info->second.shape, bytes);
}

std::optional<std::vector<std::uint32_t>> InferenceRun::feed_inputs(
    std::vector<IndexedBuffer> inputs) {
  auto span = OSK_INFO_SPAN("telemetry", "feed_inputs",
                            (("name", oskavel_telemetry::StaticText("FeedInputs")),
                             ("cat", oskavel_telemetry::StaticText("Runtime"))));
  auto entered = std::move(span).enter();
  const dag::ModelEntry& g = *graph_;

  // Every input must have its tensor's size: a shorter or longer one would
  // be written past its DRAM space or read past its buffer.
  for (const auto& [t, buffer] : inputs) {
    bool placed =
        g.alias_inputs.contains(t) || g.host_to_npu.contains(t) || g.npu_to_host.contains(t);
    auto info = g.tensor_infos.find(t);
    if (!placed || info == g.tensor_infos.end()) continue;
    auto known = g.byte_sizes.find(t);
    auto expected = known != g.byte_sizes.end()
                        ? std::optional<std::uint64_t>(known->second)
                        : info->second.shape.checked_size_in_bytes(info->second.element_type);
    if (!expected || *expected != buffer.len()) {
      fail(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::BadInputTensorSize),
           fmt::format("[Run {}] input tensor {} has {} B where {} B are expected", id_, t,
                       buffer.len(), expected ? fmt::format("{}", *expected) : "no size"));
      return std::nullopt;
    }
  }

  std::vector<std::uint32_t>& host_ready = books().host_ready;
  host_ready.assign(g.preloaded_tensors.begin(), g.preloaded_tensors.end());
  for (auto& [t, buffer] : inputs) {
    rt_logf(LogLevel::Trace, kInferenceTarget, "Set Tensor({}) to Host Buffer {} ({} B)", t,
            static_cast<const void*>(buffer.data()), buffer.len());
    const bool alias = g.alias_inputs.contains(t);
    const bool to_npu = alias || g.host_to_npu.contains(t);
    std::optional<npu::HostBuffer> converted;
    if (to_npu && !alias) converted = to_device_layout(t, buffer.bytes());
    // An input only the device reads, in its own layout, goes with its
    // write: nothing of the run reads it on the host, and its storage (the
    // caller's array, when lent) is let go as soon as the device has it.
    const bool only_written = to_npu && !alias && !converted && !g.npu_to_host.contains(t);
    if (only_written) {
      thread_.host_buffers.erase(t);
    } else if (buffer.is_constant()) {
      // A lent input the host reads too: the run's own copy, which its
      // tasks may take over or write.
      buffer = npu::HostBuffer::copy_of(buffer.bytes());
    }
    std::optional<npu::HostBuffer> kept;
    if (only_written) kept = std::move(buffer);
    const std::span<const std::uint8_t> stored =
        kept ? kept->bytes() : set_host_buffer(thread_.host_buffers, t, std::move(buffer));
    const std::uint64_t len = stored.size();
    if (to_npu) {
      rt_logf(LogLevel::Trace, kInferenceTarget, "Copy Tensor({}) ({}) to Npu ({} B)", t,
              alias ? "alias_inputs" : "host_to_npu", len);
      auto dest = dram_address(t);
      if (!dest) {
        fail_run(fmt::format("fail!: {}", dest.error().to_string()));
        return std::nullopt;
      }
      npu::WriteSource src = converted ? npu::WriteSource::owning(std::move(*converted))
                             : kept    ? npu::WriteSource::owning(std::move(*kept))
                                       : npu::WriteSource::borrowed(stored);
      const std::uint32_t lent[] = {t};
      // Its one answer ends the work (no report of the end after it).
      auto work =
          open_work(RunWork::Kind::Io, 0, src.owned ? std::span<const std::uint32_t>() : lent, 1);
      thread_.npu_api->write(std::move(src), *dest, t, npu::EventSender(std::move(work)));
    } else if (g.npu_to_host.contains(t)) {
      if (std::find(host_ready.begin(), host_ready.end(), t) == host_ready.end())
        host_ready.push_back(t);
    } else {
      rt_logf(LogLevel::Trace, kInferenceTarget, "fail to find where Tensor {} is sent to", t);
    }
  }
  if (host_ready.empty()) return std::nullopt;
  std::vector<std::uint32_t> ready;
  mark_tensors_ready(host_ready, npu::TensorPlacement::HostDram, ready);
  return ready;
}

}  // namespace oskavel_rt_core::driver
