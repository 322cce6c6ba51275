// A channel whose last receiver goes drops what is still queued, so reply
// channels carried inside those values close instead of waiting for good
// (a registration sent just as the coordinator ends).
#include <gtest/gtest.h>

#include "oskavel-rt-core/src/channel/oneshot.h"

namespace oskavel_rt_core::channel {
namespace {

struct Request {
  OneshotSender<int> reply;
};

TEST(ChannelLastReceiver, QueuedValuesGoWithIt) {
  auto [tx, rx] = bounded<Request>(4);
  auto [reply_tx, reply_rx] = oneshot<int>();
  ASSERT_TRUE(tx.try_send(Request{std::move(reply_tx)}));
  rx.reset();
  // The queued request, and with it the reply sender, is gone.
  auto answer = reply_rx.try_recv();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), RecvError::Disconnected);
  // Later sends are refused and hand their value back.
  auto [late_tx, late_rx] = oneshot<int>();
  auto late = tx.try_send(Request{std::move(late_tx)});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().reason, SendFailure::Disconnected);
}

}  // namespace
}  // namespace oskavel_rt_core::channel
