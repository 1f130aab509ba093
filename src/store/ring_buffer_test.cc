/*
 * Tests RingBuffer only through its public calls. Tables of cases push numbered records into small
 * buffers, then compare Snapshot, ForEach, size, bytes and arrival lookups with the expected
 * oldest-first contents. Many cases wrap the buffer once or more. Others take records out with
 * RemoveIf, PopOldest, TakeAll or Clear and push again, to check that new records land after the
 * survivors. Move-only and shared-pointer element types check that records are moved in and out
 * and that no slot keeps a reference once its record has left.
 */
#include "store/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvra::store {
namespace {

TEST(RingBufferTest, KeepsTheNewestRecordsOldestFirst) {
  struct Case {
    int pushes;
    std::vector<int> want;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {3, {1, 2, 3}},
      {4, {1, 2, 3, 4}},     // exactly full
      {5, {2, 3, 4, 5}},     // capacity + 1: starts with the second record
      {11, {8, 9, 10, 11}},  // wrapped more than twice
  };
  // Each case builds a fresh capacity-4 buffer. For example, 11 pushes overwrite records 1 through
  // 7 (11 − 4) and leave 8..11.
  for (const auto& c : cases) {
    RingBuffer<int> rb(4);
    for (int i = 1; i <= c.pushes; ++i) rb.Push(int{i});
    EXPECT_EQ(rb.Snapshot(), c.want) << c.pushes;
    std::vector<int> visited;
    // ForEach must visit records in the same oldest-first order that Snapshot returns.
    rb.ForEach([&](int v) { visited.push_back(v); });
    EXPECT_EQ(visited, c.want) << c.pushes;
    EXPECT_EQ(rb.size(), c.want.size());
  }
}

// Arrivals 10, 20, 30, ... pushed into 4 slots; removals keep the order.
TEST(RingBufferTest, FindsAndWalksRecordsByArrivalAcrossTheWrap) {
  struct Case {
    const char* name;
    int pushes;
    bool remove_odd;
    std::vector<uint64_t> present;
    std::vector<uint64_t> absent;
  } cases[] = {
      {"empty", 0, false, {}, {0, 10}},
      {"partly full", 3, false, {10, 20, 30}, {0, 15, 40}},
      {"wrapped", 6, false, {30, 40, 50, 60}, {10, 20, 35, 70}},
      {"after removals", 6, true, {40, 60}, {30, 50}},
  };
  for (const Case& c : cases) {
    RingBuffer<int> rb(4);
    // Value i gets arrival i*10 and a byte size of 0, so a value found by lookup, times 10, must
    // equal the arrival asked for.
    for (int i = 1; i <= c.pushes; ++i) rb.Push(int{i}, 0, uint64_t(i) * 10);
    if (c.remove_odd) {
      std::vector<int> removed;
      // The wrapped case holds 3..6, so removing the odd values leaves 4 and 6 (arrivals 40 and
      // 60), and lookups of 30 and 50 must now fail.
      rb.RemoveIf([](int v) { return v % 2 == 1; }, removed);
    }
    for (uint64_t arrival : c.present) {
      const int* found = rb.FindByArrival(arrival);
      ASSERT_NE(found, nullptr) << c.name << " " << arrival;
      EXPECT_EQ(*found, static_cast<int>(arrival / 10)) << c.name;
    }
    for (uint64_t arrival : c.absent) EXPECT_EQ(rb.FindByArrival(arrival), nullptr) << c.name << " " << arrival;
    // Walked in pieces of two, as a reader that lets writers in between does.
    std::vector<uint64_t> arrivals;
    uint64_t next = 0;
    // The loop calls again only while a call visits exactly its limit of 2, restarting one past
    // the last arrival seen. For "wrapped" the calls visit 30,40, then 50,60, then nothing. For
    // "partly full" the second call visits only 30, which ends the loop.
    while (rb.ForEachArrivedBetween(next, UINT64_MAX, 2, [&](int v, uint64_t arrival) {
      EXPECT_EQ(static_cast<uint64_t>(v) * 10, arrival) << c.name;
      arrivals.push_back(arrival);
      next = arrival + 1;
    }) == 2) {
    }
    EXPECT_EQ(arrivals, c.present) << c.name;
  }
  // The upper end is kept too.
  RingBuffer<int> rb(8);
  for (int i = 1; i <= 6; ++i) rb.Push(int{i}, 0, uint64_t(i) * 10);
  std::vector<int> between;
  // The range 15..40 includes its upper bound, so arrivals 20, 30 and 40 qualify: 3 visits, under
  // the limit of 10.
  EXPECT_EQ(rb.ForEachArrivedBetween(15, 40, 10, [&](int v, uint64_t) { between.push_back(v); }), 3u);
  EXPECT_EQ(between, (std::vector<int>{2, 3, 4}));
}

TEST(RingBufferTest, PushMovesTheRecordInAndHandsTheOverwrittenOneBack) {
  // Capacity 1 with a move-only element: the test expects each Push to leave the slot's previous
  // occupant in the moved-from argument.
  RingBuffer<std::unique_ptr<std::string>> rb(1);
  auto first = std::make_unique<std::string>("first");
  rb.Push(std::move(first));
  EXPECT_EQ(first, nullptr);  // an empty slot came back
  auto second = std::make_unique<std::string>("second");
  const std::string* second_ptr = second.get();
  rb.Push(std::move(second));
  // The second push overwrote "first", and that record comes back through the variable that was
  // pushed.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, "first");
  rb.ForEach([&](const auto& p) { EXPECT_EQ(p.get(), second_ptr); });
}

TEST(RingBufferTest, ClearForgetsAndStartsAgainAtSlotZero) {
  RingBuffer<int> rb(3);
  for (int i = 1; i <= 5; ++i) rb.Push(int{i});
  rb.Clear();
  EXPECT_TRUE(rb.empty());
  EXPECT_TRUE(rb.Snapshot().empty());
  // After Clear, one push must yield exactly that one record and none of the five pushed earlier.
  rb.Push(7);
  EXPECT_EQ(rb.Snapshot(), std::vector<int>{7});
  EXPECT_EQ(rb.capacity(), 3u);
}

TEST(RingBufferTest, RemoveIfKeepsSurvivorsInOrder) {
  struct Case {
    int pushes;
    int modulus;  // removes values divisible by it
    bool removed;
    std::vector<int> want;
  } cases[] = {
      {3, 2, true, {1, 3}},
      {9, 2, true, {5, 7, 9}},  // wrapped buffer holding 5..9
      {9, 11, false, {5, 6, 7, 8, 9}},
      {9, 1, true, {}},
      {0, 1, false, {}},
  };
  for (const auto& c : cases) {
    RingBuffer<int> rb(5);
    for (int i = 1; i <= c.pushes; ++i) rb.Push(int{i});
    std::vector<int> removed;
    EXPECT_EQ(rb.RemoveIf([&](int v) { return v % c.modulus == 0; }, removed), c.removed) << c.pushes;
    EXPECT_EQ(rb.Snapshot(), c.want) << c.pushes;
    // Removed plus kept must equal what the buffer held, min(pushes, 5).
    EXPECT_EQ(rb.size() + removed.size(), static_cast<size_t>(std::min(c.pushes, 5))) << c.pushes;
    // Survivors now start at slot 0, so the buffer fills on in order.
    rb.Push(100);
    rb.Push(101);
    std::vector<int> want = c.want;
    want.insert(want.end(), {100, 101});
    // Trims to the newest 5, the capacity. For example, {5,6,7,8,9} plus 100 and 101 becomes
    // 7,8,9,100,101.
    if (want.size() > 5) want.erase(want.begin(), want.end() - 5);
    EXPECT_EQ(rb.Snapshot(), want) << c.pushes;
  }
}

TEST(RingBufferTest, ZeroCapacityHoldsNothing) {
  RingBuffer<int> rb(0);
  // With no slots, a push stores nothing, and RemoveIf and PopOldest must both report false.
  rb.Push(1);
  EXPECT_TRUE(rb.empty());
  std::vector<int> removed;
  EXPECT_FALSE(rb.RemoveIf([](int) { return true; }, removed));
  EXPECT_FALSE(rb.PopOldest(removed));
  EXPECT_EQ(rb.bytes(), 0u);
}

// Every way out of the buffer hands the record over, so the buffer keeps
// none of its memory: the test holds the only other reference to each.
TEST(RingBufferTest, RecordsLeavingTheBufferLeaveNothingInTheirSlots) {
  struct Case {
    const char* name;
    std::function<void(RingBuffer<std::shared_ptr<int>>&, std::vector<std::shared_ptr<int>>&)> remove;
    size_t left;  // records still in the buffer
  } cases[] = {
      {"take all", [](auto& rb, auto& out) { rb.TakeAll(out); }, 0},
      {"clear", [](auto& rb, auto&) { rb.Clear(); }, 0},
      {"pop the two oldest", [](auto& rb, auto& out) { rb.PopOldest(out), rb.PopOldest(out); }, 3},
      {"remove the odd", [](auto& rb, auto& out) { rb.RemoveIf([](const auto& p) { return *p % 2 == 1; }, out); }, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<int>> held;
    RingBuffer<std::shared_ptr<int>> rb(5);
    for (int i = 0; i < 7; ++i) {  // wraps: holds 2..6
      held.push_back(std::make_shared<int>(i));
      // A copy of held.back() is moved in, so each stored record raises use_count by one. A byte
      // size of 10 per record makes bytes() equal 10 times the count left.
      rb.Push(std::shared_ptr<int>(held.back()), 10, static_cast<uint64_t>(i));
    }
    std::vector<std::shared_ptr<int>> out;
    c.remove(rb, out);
    // Emptying out drops the references handed back, so only copies still inside the buffer keep a
    // use_count above 1.
    out.clear();
    EXPECT_EQ(rb.size(), c.left) << c.name;
    EXPECT_EQ(rb.bytes(), 10 * c.left) << c.name;
    size_t still_shared = 0;
    for (const auto& p : held) still_shared += p.use_count() > 1;
    EXPECT_EQ(still_shared, c.left) << c.name;
  }
}

TEST(RingBufferTest, PopOldestFollowsArrivalAcrossTheWrap) {
  RingBuffer<int> rb(3);
  // Capacity 3 with sizes 1..4 and arrivals 101..104: record 1 is overwritten, so bytes are 2+3+4
  // and the oldest arrival is 102.
  for (int i = 1; i <= 4; ++i) rb.Push(int{i}, static_cast<size_t>(i), static_cast<uint64_t>(100 + i));
  EXPECT_EQ(rb.bytes(), 2u + 3u + 4u);
  EXPECT_EQ(rb.oldest_arrival(), 102u);
  std::vector<int> out;
  EXPECT_TRUE(rb.PopOldest(out));
  EXPECT_EQ(out, std::vector<int>{2});
  EXPECT_EQ(rb.oldest_arrival(), 103u);
  rb.Push(5, 5, 105);  // a free slot again: nothing is overwritten
  EXPECT_EQ(rb.Snapshot(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(rb.bytes(), 3u + 4u + 5u);
  // Drains the buffer. out already holds 2, so it ends as 2,3,4,5.
  while (rb.PopOldest(out)) {
  }
  EXPECT_EQ(out, (std::vector<int>{2, 3, 4, 5}));
  // After the buffer is drained empty, a push must show only the new record.
  rb.Push(6);
  EXPECT_EQ(rb.Snapshot(), std::vector<int>{6});
}

}  // namespace
}  // namespace kelvra::store
