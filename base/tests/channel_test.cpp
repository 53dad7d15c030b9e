/*
 * Exercises the channel from both ends: order and capacity, what each end learns when the other
 * goes, and how a blocking wait finishes. The first two tests use one thread; the last uses helper
 * threads with short sleeps, so that the receiver is normally waiting already when the event
 * comes.
 */
#include "base/channel.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Channel, ABoundedChannelRefusesWhenFullAndKeepsOrder) {
  auto [sender, receiver] = make_channel<int>(1);
  EXPECT_EQ(sender.try_send(1), SendResult::Sent);
  // The refused 2 is not queued, which is why the second receive below finds nothing.
  EXPECT_EQ(sender.try_send(2), SendResult::Full);
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);

  auto [many, all] = make_channel<std::string>();
  for (const char* text : {"a", "b", "c"}) EXPECT_EQ(many.try_send(text), SendResult::Sent);
  EXPECT_EQ(all.try_receive(), "a");
  EXPECT_EQ(all.try_receive(), "b");
  EXPECT_EQ(all.try_receive(), "c");
}

TEST(Channel, EndsAreCounted) {
  auto [sender, receiver] = make_channel<int>();
  {
    Sender<int> copy = sender;
    EXPECT_EQ(copy.try_send(7), SendResult::Sent);
    // Assigning an empty sender lets go of this end, leaving the copy as the only one.
    sender = Sender<int>();
    // A copy still holds the channel open; the value queued before it goes
    // still comes out.
    EXPECT_FALSE(receiver.disconnected());
  }
  EXPECT_FALSE(receiver.disconnected());
  EXPECT_EQ(receiver.receive(), 7);
  // Both senders were gone before the receive above, but the channel counts as disconnected only
  // once the queued 7 is taken.
  EXPECT_TRUE(receiver.disconnected());
  const auto end = receiver.receive();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), ReceiveEnd::Disconnected);

  auto [orphan, gone] = make_channel<int>();
  { auto dropped = std::move(gone); }
  EXPECT_EQ(orphan.try_send(1), SendResult::Closed);
}

TEST(ChannelThreads, AWaitEndsWithAValueATimeOrTheLastSender) {
  auto [sender, receiver] = make_channel<int>(1);
  const auto timed = receiver.receive_until(Clock::now() + 50ms);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), ReceiveEnd::TimedOut);

  // The thread sends through its own copy, so the original sender stays open for the next step.
  std::thread later([s = sender] {
    std::this_thread::sleep_for(20ms);
    (void)s.try_send(5);
  });
  EXPECT_EQ(receiver.receive_until(Clock::now() + 10s), 5);
  later.join();

  // Moved, not copied: the thread holds the last sender, and emptying it must wake the receiver.
  std::thread last([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s = Sender<int>();
  });
  const auto started = Clock::now();
  const auto end = receiver.receive_until(started + 10s);
  last.join();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), ReceiveEnd::Disconnected);
  // Well under the 10 s deadline, so the disconnect ended the wait, not the clock.
  EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace qo
