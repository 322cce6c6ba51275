// The Graphviz dump sink that graph records carry: an optional output path
// and a body text, shared by every copy of a record and written out whole
// ("digraph DAG { ... }") on each flush and once more when the last holder
// lets go. A sink without a path writes nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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
    mutable std::mutex mutex;
    std::optional<std::filesystem::path> path;
    std::string body;
    ~State();
    std::error_code flush_locked() const;
  };
  std::shared_ptr<State> state_;
};

}  // namespace npu_isa
