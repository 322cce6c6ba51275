// Closing a channel from its receiving side: later sends fail and hand their
// value back, blocked and awaiting senders wake, queued values stay readable.
#include <gtest/gtest.h>

#include <thread>

#include "oskavel-rt-core/src/channel/channel.h"

namespace oskavel_rt_core::channel {
namespace {

TEST(ChannelClose, RefusesLaterSendsAndKeepsWhatIsQueued) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.send(1));
  // A sender blocked on the full channel wakes with its value back.
  std::expected<void, SendError<int>> blocked;
  std::thread sender([&, tx = tx] { blocked = tx.send(2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  sender.join();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().reason, SendFailure::Disconnected);
  EXPECT_EQ(blocked.error().value, 2);
  auto late = tx.try_send(3);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().reason, SendFailure::Disconnected);
  EXPECT_EQ(late.error().value, 3);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty) << "senders remain: not closed for receiving";
  tx.reset();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace oskavel_rt_core::channel
