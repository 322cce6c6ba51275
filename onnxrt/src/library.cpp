// Loading the ONNX Runtime library and the status conversion.
#include "onnxrt/src/library.h"

#include <dlfcn.h>
#include <glob.h>

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/never_destroyed.h"
#include "npu-utils/src/once_cell.h"
#include "npu-utils/src/utf8.h"

#ifndef ONNXRT_VENV_DIR
#define ONNXRT_VENV_DIR ".venv"
#endif

namespace onnxrt {

std::string default_library_path() {
  if (const char* env = std::getenv("OSKAVEL_ONNXRUNTIME_PATH"); env != nullptr && *env != 0) {
    return env;
  }
  // The wheel names the library after its release; the Python minor
  // version is part of the folder. The first match wins.
  const std::string pattern = std::string(ONNXRT_VENV_DIR) +
                              "/lib/python3*/site-packages/onnxruntime/capi/libonnxruntime.so*";
  glob_t found{};
  std::string path;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    path = found.gl_pathv[0];
  }
  ::globfree(&found);
  return path;
}

npu_utils::Setting<std::string>& library_path_setting() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<std::string>> setting(default_library_path);
  return setting.get();
}

namespace {

Result<const c::OrtApi*> load() {
  const std::string path = *library_path_setting().get();
  if (path.empty()) {
    return std::unexpected(Error::io(
        "no ONNX Runtime library: set OSKAVEL_ONNXRUNTIME_PATH or run scripts/python-env"));
  }
  // An absolute path is opened as given and a bare name is looked up on the
  // library search path; a relative path would depend on the current folder.
  if (path.front() != '/' && path.find('/') != std::string::npos) {
    return std::unexpected(Error::io(fmt::format(
        "the ONNX Runtime library path must be absolute or a bare library name, got {}", path)));
  }
  dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(Error::io(fmt::format("failed to load the ONNX Runtime library {}: {}",
                                                 path, why != nullptr ? why : "unknown error")));
  }
  // The handle stays open for the life of the process: the table points into it.
  auto get_base = reinterpret_cast<c::OrtGetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  const c::OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
  if (base == nullptr || base->GetApi == nullptr) {
    return std::unexpected(
        Error::io(fmt::format("{} is not an ONNX Runtime library (no OrtGetApiBase)", path)));
  }
  const c::OrtApi* table = base->GetApi(c::kApiVersion);
  if (table == nullptr) {
    return std::unexpected(Error::io(fmt::format(
        "the ONNX Runtime library {} does not offer API version {}", path, c::kApiVersion)));
  }
  return table;
}

}  // namespace

const Result<const c::OrtApi*>& ort_api() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::PoisonedOnceCell<const c::OrtApi*, Error>> cell;
  return cell.get().get_or_init(load);
}

void* detail::table_entry(std::size_t index) {
  // Every binding call comes here: once the table is loaded, one load of its
  // address instead of the once-cell's call_once (thread-local state and a
  // call each time in a position-independent library).
  static std::atomic<void* const*> loaded{nullptr};
  void* const* entries = loaded.load(std::memory_order_acquire);
  if (entries == nullptr) {
    const auto& table = ort_api();
    if (!table) {
      npu_utils::invariant_failed("ONNX Runtime is not loaded: " + table.error().to_string());
    }
    entries = reinterpret_cast<void* const*>(*table);
    loaded.store(entries, std::memory_order_release);
  }
  void* entry = entries[index];
  if (entry == nullptr) {
    npu_utils::invariant_failed(
        fmt::format("ONNX Runtime function table entry {} is missing", index));
  }
  return entry;
}

namespace {

// ONNX Runtime's message with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto bad = npu_utils::check_utf8(bytes);
    if (!bad) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, bad->valid_up_to));
    out.append("\xEF\xBF\xBD");
    text.remove_prefix(bad->valid_up_to + bad->error_len.value_or(text.size() - bad->valid_up_to));
  }
  return out;
}

}  // namespace

Result<void> check_status(c::OrtStatus* status) {
  if (status == nullptr) return {};
  const c::OrtErrorCode code = fn<c::GetErrorCode>()(status);
  const char* message = fn<c::GetErrorMessage>()(status);
  std::string text = lossy_utf8(message != nullptr ? std::string_view(message) : "");
  fn<c::ReleaseStatus>()(status);
  if (code == c::ORT_OK) {
    npu_utils::invariant_failed("ONNX Runtime returned a failing status with the code ORT_OK");
  }
  return std::unexpected(Error::ort(code, std::move(text)));
}

void must_succeed(c::OrtStatus* status, const char* call) {
  auto r = check_status(status);
  if (!r) {
    npu_utils::invariant_failed(
        fmt::format("ONNX Runtime's {} failed: {}", call, r.error().to_string()));
  }
}

}  // namespace onnxrt
