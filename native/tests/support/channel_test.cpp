/*
 * Tests a single-sender, single-receiver channel made by make_channel. Values arrive in send
 * order. Closing or destroying the sender ends the channel once the buffered values are drained,
 * and destroying the receiver makes later sends fail. Receiving can block, poll, or wait with a
 * time-out.
 */
#include "support/channel.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmar::support {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, ValuesArriveInOrderThenTheEnd) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_TRUE(sender.send("a"));
  EXPECT_TRUE(sender.send("b"));
  EXPECT_FALSE(receiver.ended());
  sender.close();
  // After close, send reports failure instead of queuing.
  EXPECT_FALSE(sender.send("after close"));
  EXPECT_EQ(receiver.receive(), "a");
  // Values queued before the close are still delivered, and ended() turns true only once they are
  // drained.
  EXPECT_EQ(receiver.try_receive(), "b");
  EXPECT_TRUE(receiver.ended());
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(ChannelTest, ABlockedReceiverWakesForAValueAndForTheEnd) {
  auto [sender, receiver] = make_channel<int>();
  std::vector<int> got;
  // The receiver is moved into the thread. The loop stops when receive returns nullopt after the
  // end.
  std::jthread reader([&, receiver = std::move(receiver)]() mutable {
    while (auto value = receiver.receive())
      got.push_back(*value);
  });
  sender.send(1);
  sender.send(2);
  {
    auto gone = std::move(sender);  // destroying the sender ends the channel
  }
  reader.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(ChannelTest, AWaitWithATimeOutTellsTheTimeOutFromTheEnd) {
  auto [sender, receiver] = make_channel<int>();
  // A time-out also gives nullopt, but ended() stays false, which tells it apart from the end.
  EXPECT_EQ(receiver.receive_for(10ms), std::nullopt);
  EXPECT_FALSE(receiver.ended());
  sender.send(7);
  EXPECT_EQ(receiver.receive_for(10ms), 7);
}

TEST(ChannelTest, SendingToAGoneReceiverDropsTheValue) {
  auto [sender, receiver] = make_channel<int>();
  sender.send(1);
  { auto gone = std::move(receiver); }
  // Once the receiver is gone, send returns false and the value is dropped.
  EXPECT_FALSE(sender.send(2));
}

}  // namespace
}  // namespace quillmar::support
