// The Graphviz dump sink that graph records carry: an optional output path
// and a body text, shared by every copy of a record and written out whole
// ("digraph DAG { ... }") on each flush and once more when the last holder
// lets go. A sink without a path writes nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"

namespace npu_isa {

class DagDotSink {
 public:
  DagDotSink();  // no path, empty body

  void set_path(std::filesystem::path path);
  void append(std::string_view text);
  std::string body() const;

  // Rewrites the whole file; returns the I/O error, if any.
  [[nodiscard]] std::error_code flush() const;

 private:
  struct State {
    mutable npu_utils::Mutex mutex;
    std::optional<std::filesystem::path> path GUARDED_BY(mutex);
    std::string body GUARDED_BY(mutex);
    ~State();
    std::error_code flush_locked() const REQUIRES(mutex);
  };
  std::shared_ptr<State> state_;
};

}  // namespace npu_isa
