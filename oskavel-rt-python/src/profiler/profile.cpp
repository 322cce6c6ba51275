// A profile's lifecycle: the exporter and layer made at construction, the
// layer installed, paused, resumed and removed, the CSV file loaded.
#include "oskavel-rt-python/src/profiler/profile.h"

#include <fmt/format.h>

#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/runtime_classes.h"
#include "oskavel-telemetry/src/dispatch.h"
#include "oskavel-telemetry/src/dynamic_registry/filter_state.h"
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/exporter/csv_exporter.h"
#include "oskavel-telemetry/src/exporter/filter_exporter.h"
#include "oskavel-telemetry/src/late_spans.h"

namespace oskavel_rt_python {
namespace {

using oskavel_telemetry::SpanExporter;

// A blocking run's host spans take about 16 KiB of a Chrome trace: the file
// takes them in one write every few runs, not two writes a run.
constexpr std::size_t kChromeBuffer = 1 << 16;
// The CSV exporter flushes once a take of the export layer: a write takes
// its lines, up to the buffer's size.
constexpr std::size_t kCsvBuffer = 1 << 16;

// The printer's settings a data-frame profile leaves set: whole tables, no
// type row, no shape line.
constexpr std::pair<const char*, const char*> kPrinterSettings[] = {
    {"OSKAVEL_FMT_MAX_ROWS", "-1"},
    {"OSKAVEL_FMT_MAX_COLS", "-1"},
    {"OSKAVEL_FMT_HIDE_COLUMN_TYPES", "1"},
    {"OSKAVEL_FMT_HIDE_SHAPE", "1"},
};

PyErrValue profiler_failure(std::string text) {
  return PyErrValue(&profiler_error, std::move(text));
}

std::expected<std::unique_ptr<SpanExporter>, PyErrValue> make_exporter(
    Resource resource, RecordFormat format, OwnedFd out,
    std::shared_ptr<ProfileValue::WriteFailure> failure) {
  // The exporter stops at a failed write and the span export only logs it:
  // the failure is kept for the profile's end.
  auto writer = oskavel_telemetry::keep_write_failure(
      oskavel_telemetry::FileWriter::adopt(
          out.release(), "the profile's file",
          format == RecordFormat::ChromeTrace ? kChromeBuffer : kCsvBuffer),
      std::move(failure));
  npu_utils::Result<std::unique_ptr<SpanExporter>> made;
  if (format == RecordFormat::PandasDataFrame) {
    made = oskavel_telemetry::CsvExporter::create(
        std::move(writer), valid_cats(resource),
        {"cat", "name", "thread.id", "dram_base", "pe_index", "execution_index",
         "instruction_index", "operator_index"});
  } else {
    auto chrome = oskavel_telemetry::chrome::Exporter::begin(std::move(writer));
    if (chrome)
      made = std::make_unique<oskavel_telemetry::FilterExporter>(valid_cats(resource),
                                                                 std::move(*chrome));
    else
      made = std::unexpected(chrome.error());
  }
  // The caller's file may refuse the first write (opened for reading only).
  if (!made) return std::unexpected(profiler_failure(made.error().to_string()));
  return std::move(*made);
}

}  // namespace

std::vector<std::string> valid_cats(Resource resource) {
  switch (resource) {
    case Resource::Cpu:
      return {"Runtime"};
    case Resource::Npu:
      return {"NPU"};
    case Resource::All:
      break;
  }
  return {"NPU", "Runtime"};
}

std::expected<ProfileValue, PyErrValue> ProfileValue::create(Resource resource, RecordFormat format,
                                                             std::optional<int> caller_fd) {
  OwnedFd own;
  if (caller_fd) {
    auto copy = duplicate(*caller_fd);
    if (!copy) return std::unexpected(profiler_failure(copy.error()));
    own = std::move(*copy);
  } else {
    auto temp = anonymous_temp_file();
    if (!temp) return std::unexpected(internal_failure(temp.error()));
    own = std::move(*temp);
  }
  // Before the data-frame profile writes its header.
  const off_t start = caller_fd ? next_write_offset(own.get()) : 0;
  auto out = duplicate(own.get());
  if (!out) return std::unexpected(profiler_failure(out.error()));
  auto failure = std::make_shared<WriteFailure>();
  auto exporter = TRY(make_exporter(resource, format, std::move(*out), failure));
  const int fd = caller_fd.value_or(own.get());
  return ProfileValue(oskavel_telemetry::telemetry_layer(std::move(exporter)), fd, std::move(own),
                      start, format, std::move(failure));
}

ProfileValue::~ProfileValue() {
  if (!inner_ && !guard_) return;
  // Draining the exporter never needs Python: other threads may run meanwhile.
  if (PyGILState_Check() == 0) {
    guard_.reset();
    inner_.reset();
    installed_.reset();
    return;
  }
  GilRelease released;
  guard_.reset();
  inner_.reset();
  installed_.reset();
}

namespace {

// Whether the process is a child forked after the runtime's threads or the
// profile were made: the devices' profile readers are the parent's.
bool forked_since(pid_t profile_pid) {
  return ::getpid() != profile_pid || runtime_left_in_parent();
}

// A device's spans reach the trace up to a poll interval after its task:
// the spans of the work done so far are delivered before a switch.
void deliver_device_spans(pid_t profile_pid) {
  if (forked_since(profile_pid)) return;
  GilRelease released;
  oskavel_telemetry::deliver_late_spans();
}

}  // namespace

ProfileResult ProfileValue::enable() {
  if (!inner_) return std::unexpected(profiler_failure("Profiler is already enabled"));
  if (guard_) return std::unexpected(internal_failure("assertion failed: self.guard.is_none()"));
  // A bare registry installed here would keep the runtime's logging out.
  if (!oskavel_telemetry::has_global_default()) (void)init_logging_once();
  deliver_device_spans(pid_);  // those of earlier work stay out of this profile
  auto guard = oskavel_telemetry::install_dynamic_layer(inner_);
  if (!guard) {
    // The layer stays the profile's: it can be entered once another ends.
    const oskavel_telemetry::DynamicRegistry* registry = oskavel_telemetry::current_registry();
    if (registry != nullptr &&
        registry->layer_count() >= oskavel_telemetry::dynamic_registry::MAX_NUM_DYNAMIC_LAYERS)
      return std::unexpected(profiler_failure(
          fmt::format("At most {} profiles can be enabled at once",
                      oskavel_telemetry::dynamic_registry::MAX_NUM_DYNAMIC_LAYERS)));
    return std::unexpected(internal_failure(guard.error().to_string()));
  }
  installed_ = std::move(inner_);
  guard_.emplace(std::move(*guard));
  return {};
}

ProfileResult ProfileValue::set_recording(bool on) {
  if (!guard_) return std::unexpected(internal_failure("Profiler is not enabled yet"));
  oskavel_telemetry::DynamicRegistry* registry = oskavel_telemetry::current_registry();
  if (registry == nullptr)
    return std::unexpected(internal_failure("`DynamicRegistryLayer` is not registered"));
  deliver_device_spans(pid_);  // the work before the switch is recorded as it was
  auto done = on ? registry->resume(guard_->id()) : registry->pause(guard_->id());
  if (!done) return std::unexpected(internal_failure(done.error().to_string()));
  return {};
}

ProfileResult ProfileValue::end() {
  if (!guard_)
    return std::unexpected(profiler_failure("Profiler context is ended without enabled"));
  std::uint64_t dropped = 0;
  {
    oskavel_telemetry::DynamicLayerGuard guard = std::move(*guard_);
    guard_.reset();
    GilRelease released;
    // The device spans of the last runs.
    if (!forked_since(pid_)) oskavel_telemetry::deliver_late_spans();
    guard.reset();
    if (installed_) dropped = installed_->dropped();
    installed_.reset();
  }
  // The exporter has shut down: every write of the file is done.
  if (auto failed = write_failure_->text())
    return std::unexpected(profiler_failure("The profile is incomplete: " + *failed));
  // The closing threads drop spans rather than wait for the export thread
  // (too busy a machine): the file is whole, but runs are missing from it.
  if (dropped > 0)
    return std::unexpected(profiler_failure(fmt::format(
        "The profile is incomplete: {} spans were dropped because the export queue was full",
        dropped)));
  // A forked child's copy of the profile held none of its spans.
  if (format_ == RecordFormat::ChromeTrace || ::getpid() != pid_) return {};
  try {
    py::object environ = py::module_::import("os").attr("environ");
    for (const auto& [name, value] : kPrinterSettings) environ[name] = value;
  } catch (py::error_already_set& e) {
    e.restore();
    return std::unexpected(PyErrValue::fetch());
  }
  std::string os_error;
  PyRef bytes = PyRef::steal(read_from(own_.get(), start_, false, os_error));
  if (!os_error.empty())
    return std::unexpected(profiler_failure("Failed to parse csv file: " + os_error));
  if (!bytes) return std::unexpected(PyErrValue::fetch());
  PyObject* tables = tables_module();
  if (tables == nullptr) return std::unexpected(PyErrValue::fetch());
  PyRef table = PyRef::steal(PyObject_CallMethod(tables, "load", "O", bytes.get()));
  if (!table) return std::unexpected(PyErrValue::fetch());
  data_frame_ = std::move(table);
  return {};
}

PyObject* tables_module() {
  static PyObject* module = nullptr;
  if (module != nullptr) return module;
  PyObject* imported = PyImport_ImportModule("oskavel._profiler");
  if (imported == nullptr) return nullptr;
  PyObject* error_class = profiler_error();
  if (error_class == nullptr ||
      PyObject_SetAttrString(imported, "ProfilerError", error_class) < 0) {
    Py_DECREF(imported);
    return nullptr;
  }
  module = imported;  // kept for the process
  return module;
}

}  // namespace oskavel_rt_python
