// A oneshot: one value from one sender to one receiver. Dropping the sender
// unsent closes it for the receiver; sending to a dropped receiver fails and
// hands the value back.
#pragma once

#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_rt_core::channel {

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;

  // Consumes the sender; never blocks (the queue has room for the one value).
  std::expected<void, SendError<T>> send(T value) && {
    Sender<T> inner = std::move(inner_);
    return inner.try_send(std::move(value));
  }
  explicit operator bool() const { return static_cast<bool>(inner_); }
  bool is_closed() const { return !inner_ || inner_.receiver_count() == 0; }

 private:
  Sender<T> inner_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;

  std::expected<T, RecvError> recv() const { return inner_.recv(); }
  std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) const {
    return inner_.recv_for(timeout);
  }
  std::expected<T, RecvError> try_recv() const { return inner_.try_recv(); }
  asio::awaitable<std::expected<T, RecvError>> async_recv() const { return inner_.async_recv(); }
  void reset() { inner_.reset(); }

 private:
  Receiver<T> inner_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = bounded<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace oskavel_rt_core::channel
