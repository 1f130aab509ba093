/*
 * Exercises SignalQueue through its public calls only. It covers the bounded first-in-first-out
 * order and the drain after Close, and the merging of a pushed name into an equal one still
 * waiting. It also covers the four ways Pop ends (signal, closed, timeout, cancelled), including a
 * reader blocked on another thread that must be woken.
 */
#include "base/signal_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvra {
namespace {

using PopResult = SignalQueue::PopResult;
using Signal = SignalQueue::Signal;
using namespace std::chrono_literals;

// The default queue holds eight signals, so the ninth push fails. After Close every push fails,
// yet the six signals left ("2" to "7") still come out in order before Pop reports kClosed.
TEST(SignalQueueTest, BoundedFifoThatDrainsAfterClose) {
  SignalQueue q;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(q.TryPush(std::to_string(i)));
  EXPECT_FALSE(q.TryPush("dropped"));
  EXPECT_EQ(q.size(), 8u);

  Signal s;
  EXPECT_EQ(q.Pop(s), PopResult::kSignal);
  EXPECT_EQ(s, "0");
  EXPECT_EQ(q.TryPop(), "1");
  q.Close();
  q.Close();  // idempotent
  EXPECT_FALSE(q.TryPush("late"));
  for (int i = 2; i < 8; ++i) {
    ASSERT_EQ(q.Pop(s, 1s), PopResult::kSignal);
    EXPECT_EQ(s, std::to_string(i));
  }
  EXPECT_EQ(q.Pop(s), PopResult::kClosed);
  EXPECT_EQ(q.Pop(s, 1s), PopResult::kClosed);
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

TEST(SignalQueueTest, AWaitingSignalTakesInEqualOnes) {
  // A burst of one name never crowds out another sent during it.
  SignalQueue q(2);
  // With a capacity of 2, all hundred pushes of one name succeed because they keep sharing the
  // single waiting slot.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(q.TryPush("traces"));
  EXPECT_TRUE(q.TryPush("logs"));
  EXPECT_TRUE(q.TryPush("traces"));
  EXPECT_FALSE(q.TryPush("metrics"));  // full of different names
  EXPECT_EQ(q.TryPop(), "traces");
  EXPECT_TRUE(q.TryPush("traces"));  // taken out, so queued again
  EXPECT_EQ(q.TryPop(), "logs");
  EXPECT_EQ(q.TryPop(), "traces");
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

TEST(SignalQueueTest, PopEndsOnTimeoutOrCancellation) {
  SignalQueue q;
  Signal s;
  // One millisecond on an empty queue must end with kTimeout rather than block.
  EXPECT_EQ(q.Pop(s, 1ms), PopResult::kTimeout);

  std::stop_source stop;
  stop.request_stop();
  // A token stopped before the call ends Pop at once when nothing is queued.
  EXPECT_EQ(q.Pop(s, stop.get_token()), PopResult::kCancelled);
  // A waiting signal wins over a requested stop.
  q.TryPush("traces");
  // The stop is still requested here; only the queued signal makes this differ from the call
  // above.
  EXPECT_EQ(q.Pop(s, stop.get_token()), PopResult::kSignal);
}

TEST(SignalQueueTest, WaitingReaderWakesOnPushCloseAndStop) {
  SignalQueue q;
  Signal got;
  PopResult result{};
  // The reader may or may not already be blocked when the push lands; either way join returns only
  // once Pop has ended, and the outcome must be the same.
  std::thread reader([&] { result = q.Pop(got); });
  q.TryPush("logs");
  reader.join();
  EXPECT_EQ(result, PopResult::kSignal);
  EXPECT_EQ(got, "logs");

  reader = std::thread([&] { result = q.Pop(got); });
  // Close must wake a reader waiting on an empty queue, not just refuse later pushes.
  q.Close();
  reader.join();
  EXPECT_EQ(result, PopResult::kClosed);

  // A fresh, open queue, so that only the stop can end this Pop.
  SignalQueue open;
  std::stop_source stop;
  reader = std::thread([&] { result = open.Pop(got, stop.get_token()); });
  stop.request_stop();
  reader.join();
  EXPECT_EQ(result, PopResult::kCancelled);
}

}  // namespace
}  // namespace kelvra
