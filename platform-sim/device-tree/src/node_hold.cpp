// Exclusive holds on simulated device nodes.
#include "platform-sim/device-tree/src/node_hold.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform_sim {

// Takes a non-blocking exclusive `flock` on a node and ties it to one descriptor, which moves from
// hold to hold and gives up the lock when its last owner closes it.
npu_utils::Result<NodeHold> NodeHold::take(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return npu_utils::fail("cannot open {}: {}", node.string(), std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because `close` may overwrite `errno`.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return npu_utils::fail("{} is held already", node.string());
    return npu_utils::fail("cannot hold {}: {}", node.string(), std::strerror(err));
  }
  return NodeHold(node, fd);
}

NodeHold::NodeHold(NodeHold&& other) noexcept
    : node_(std::move(other.node_)), fd_(std::exchange(other.fd_, -1)) {}

NodeHold& NodeHold::operator=(NodeHold&& other) noexcept {
  if (this != &other) {
    // The node held so far is released before the other hold's descriptor is taken over; the -1
    // left behind keeps the source from closing it too.
    if (fd_ >= 0) ::close(fd_);
    node_ = std::move(other.node_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NodeHold::~NodeHold() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace platform_sim
