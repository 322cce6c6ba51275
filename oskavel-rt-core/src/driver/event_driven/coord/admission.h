// Admission of a registration, run as a blocking job: the version diagnosis
// of each device (real hardware libraries only), compiling every model in
// one compiler call, and building the task graph. Its failures are values
// answered to that registration; nothing here stops the coordinator.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <stop_token>
#include <vector>

#include "oskavel-compiler/src/api/compile.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/device_manager.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

namespace oskavel_rt_core::driver {

// The compiler options of a session: its explicit option record or the
// defaults, its log path, target "enf", the first device's architecture as
// target NPU, its dot-graph path, its batch size and its compiler
// configuration. A path that is not UTF-8 is CompilerError "path is not
// encoded in UTF-8".
[[nodiscard]] std::expected<oskavel_compiler::CompileParams, DeviceAccessError> compile_params_for(
    const SessionOptions& options, npu::NpuArch arch);

// All sources in one compiler call, inside the "compile" span; the failure
// is CompilerError with the compiler's text. `caller_gone` stops the compile
// (its child is killed), which then fails like any other.
[[nodiscard]] std::expected<oskavel_compiler::CompiledModel, DeviceAccessError> compile_models(
    const SessionId& session_id, std::span<const oskavel_compiler::LoadedModel> models,
    const SessionOptions& options, npu::NpuArch arch, const std::string& description,
    std::stop_token caller_gone = {});

// The admission job. An invariant stop inside it is caught by the caller and
// answered like any other failure. Once `caller_gone` is requested the
// compile stops early: nobody would take the session.
[[nodiscard]] AdmissionOutcome admit_model(const SessionId& session_id, std::uint32_t model_number,
                                           const std::vector<DeviceHandle>& devices,
                                           std::span<const oskavel_compiler::LoadedModel> models,
                                           const SessionOptions& options, npu::HalType hal_type,
                                           std::stop_token caller_gone = {});

}  // namespace oskavel_rt_core::driver
