// Test helper: the process's threads, listed from /proc/self/task.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace npu_utils::testing {

// The ids of the process's threads. One listing of /proc/self/task is no
// snapshot: it ends early when the thread it has reached is released
// meanwhile (a thread joined a moment ago may still be exiting), leaving out
// every thread after it in the list, the newer ones. About one listing in
// 9000 ended so while 32 joined threads exited (six programs on two cores),
// enough to make a count short or a later listing show "new" threads. The
// directory is listed until two listings in a row agree.
inline std::set<std::string> thread_ids() {
  const auto list = [] {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec))
      ids.insert(e.path().filename().string());
    return ids;
  };
  std::set<std::string> ids = list();
  for (auto again = list(); again != ids; again = list()) ids = std::move(again);
  return ids;
}

// A thread's name, or "" when it has ended since it was listed.
inline std::string thread_name(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

inline std::size_t thread_count() {
  return thread_ids().size();
}

// The threads whose names start with `prefix`.
inline std::size_t threads_named(std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& id : thread_ids()) n += thread_name(id).starts_with(prefix);
  return n;
}

}  // namespace npu_utils::testing
