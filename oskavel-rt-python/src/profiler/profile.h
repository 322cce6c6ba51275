// A profile's native state: the prepared span-export layer (a CSV file of the
// chosen span categories, or a Chrome trace through a category filter), the
// guard of the layer while it is installed, the descriptor it writes to, and
// the table loaded when a data-frame profile ends. Its steps: prepared,
// enabled (collecting or paused), ended.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/profiler/profile_file.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

namespace oskavel_rt_python {

enum class Resource : std::uint8_t { Cpu = 0, Npu = 1, All = 2 };
enum class RecordFormat : std::uint8_t { ChromeTrace = 0, PandasDataFrame = 1 };

// The span categories a resource selects ("NPU", "Runtime").
std::vector<std::string> valid_cats(Resource resource);

using ProfileResult = std::expected<void, PyErrValue>;

class ProfileValue {
 public:
  // The first failure to write the profile's file, from the exporter's
  // thread.
  using WriteFailure = oskavel_telemetry::WriteFailure;

  // Over the caller's descriptor (duplicated: the caller's own is never
  // closed here; the profile's text follows what the file holds), or
  // without one over an anonymous temporary file.
  static std::expected<ProfileValue, PyErrValue> create(Resource resource, RecordFormat format,
                                                        std::optional<int> caller_fd);
  ProfileValue(ProfileValue&&) = default;
  ProfileValue& operator=(ProfileValue&&) = delete;
  // Removes a layer still installed (its file completed); the interpreter
  // lock is released meanwhile.
  ~ProfileValue();

  // Installs the layer; with no process-wide subscriber yet, first the
  // runtime's logging one (so a runtime created later still logs).
  ProfileResult enable();
  ProfileResult set_recording(bool on);
  // Removes the layer (the lock released while its exporter drains) and,
  // for a data-frame profile, loads the file into `data_frame`. A file that
  // could not be written whole, or spans the layer dropped for want of room
  // in its queues, fail it (ProfilerError "The profile is incomplete: " and
  // the write's error or the count), for both formats.
  ProfileResult end();

  // The loaded table (a pyarrow Table), or None.
  PyObject* data_frame() const { return data_frame_ ? data_frame_.get() : Py_None; }
  int fd() const { return fd_; }
  // The descriptor the profile reads through, and where its text begins.
  int own_fd() const { return own_.get(); }
  off_t start() const { return start_; }
  RecordFormat format() const { return format_; }

 private:
  ProfileValue(std::shared_ptr<oskavel_telemetry::SwitchableExporterLayer> inner, int fd,
               OwnedFd own, off_t start, RecordFormat format,
               std::shared_ptr<WriteFailure> write_failure)
      : inner_(std::move(inner)),
        fd_(fd),
        own_(std::move(own)),
        start_(start),
        format_(format),
        write_failure_(std::move(write_failure)) {}

  std::optional<oskavel_telemetry::DynamicLayerGuard> guard_;
  PyRef data_frame_;
  std::shared_ptr<oskavel_telemetry::SwitchableExporterLayer> inner_;
  // The layer once installed, for its count of dropped spans at the end.
  std::shared_ptr<oskavel_telemetry::SwitchableExporterLayer> installed_;
  int fd_;
  OwnedFd own_;
  off_t start_;
  RecordFormat format_;
  std::shared_ptr<WriteFailure> write_failure_;
  // The process that made the profile: in a child forked from it the
  // profile records nothing and its end loads no table.
  pid_t pid_ = ::getpid();
};

// The profiler's Python module of tables (`oskavel._profiler`), imported on
// first use, with ProfilerError given to it; nullptr with the error set.
PyObject* tables_module();

}  // namespace oskavel_rt_python
