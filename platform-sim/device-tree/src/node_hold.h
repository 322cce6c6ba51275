// Holding a simulated device node the way an open on a real driver does:
// while a `NodeHold` lives, the device layer's busy probe of that node
// answers EBUSY, and a second hold fails. Built on an exclusive `flock`, so
// it works across processes and within one.
#pragma once

#include <filesystem>

#include "npu-utils/src/error.h"

namespace platform_sim {

class NodeHold {
 public:
  // Opens `node` and takes it; fails when it is missing or already held.
  [[nodiscard]] static npu_utils::Result<NodeHold> take(const std::filesystem::path& node);

  NodeHold(NodeHold&& other) noexcept;
  NodeHold& operator=(NodeHold&& other) noexcept;
  NodeHold(const NodeHold&) = delete;
  NodeHold& operator=(const NodeHold&) = delete;
  ~NodeHold();

  const std::filesystem::path& node() const { return node_; }

 private:
  NodeHold(std::filesystem::path node, int fd) : node_(std::move(node)), fd_(fd) {}
  std::filesystem::path node_;
  int fd_ = -1;
};

}  // namespace platform_sim
