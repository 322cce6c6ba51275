// Writing the Graphviz dump of an instruction graph.
#include "npu-isa/src/dag_dot_sink.h"

#include <fstream>

namespace npu_isa {

// Collects graph text under a mutex and writes it, wrapped in a fixed header and closing brace,
// when flushed. Copies of a sink point to one state, so a path or text given through one shows in
// the others.
DagDotSink::DagDotSink() : state_(std::make_shared<State>()) {}

void DagDotSink::set_path(std::filesystem::path path) {
  npu_utils::MutexLock lock(state_->mutex);
  state_->path = std::move(path);
}

void DagDotSink::append(std::string_view text) {
  npu_utils::MutexLock lock(state_->mutex);
  state_->body.append(text);
}

std::string DagDotSink::body() const {
  npu_utils::MutexLock lock(state_->mutex);
  return state_->body;
}

std::error_code DagDotSink::flush() const {
  npu_utils::MutexLock lock(state_->mutex);
  return state_->flush_locked();
}

DagDotSink::State::~State() {
  // The last holder is gone; an error has nobody left to report to.
  (void)flush_locked();
}

std::error_code DagDotSink::State::flush_locked() const {
  if (!path) return {};
  std::error_code ec;
  if (path->has_parent_path()) {
    // A directory that already exists is no error here, so repeated flushes pass.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return ec;
  }
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (!out) return std::make_error_code(std::errc::io_error);
  out << "digraph DAG {\nrankdir=TB;\n" << body << "}\n";
  // Closing pushes out buffered bytes, so a write that fails only then still shows in the test
  // below.
  out.close();
  if (!out) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace npu_isa
