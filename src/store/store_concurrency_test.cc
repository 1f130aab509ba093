// Many threads on one store at once: writers for different connections,
// evictions, clears, session resets, subscribers coming and going, callback
// swaps and readers. Meant to run under ThreadSanitizer; the checks on what
// readers see catch torn or misordered records.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"

namespace kelvra::store {
namespace {

using namespace std::chrono_literals;

constexpr int kWriters = 3;
constexpr int kBatchesPerWriter = 300;
constexpr int kBatchSize = 16;

std::string ConnName(int writer) { return "grpc-writer-" + std::to_string(writer); }

// Records carry their writer's connection in a field of their own, so a
// reader can tell a torn or misattributed record.
void Label(records::MetricDataPoint& p, int writer, int seq) {
  p.name = ConnName(writer);
  p.description = std::to_string(seq);
}

uint64_t LogNumber(const std::string& id) { return std::stoull(id.substr(4)); }

TEST(StoreConcurrency, MixedTrafficKeepsRecordsWholeAndOrdered) {
  auto clock = std::make_shared<FakeClock>();
  Store store(256, 30s, clock);
  std::atomic<int> invalidations{0}, changes{0};
  store.SetInvalidateCallback([&] { invalidations++; });
  store.SetChangeCallback([&](Timestamp) {
    changes++;
    store.LastIngest();  // callbacks may call back into the store
  });

  std::atomic<bool> writers_done{false};
  std::atomic<int> failures{0};
  auto check = [&](bool ok) {
    if (!ok) failures++;
  };

  // A subscriber that reads everything until its queue is closed.
  auto steady = store.Subscribe();
  std::atomic<int> steady_signals{0};
  std::thread steady_reader([&] {
    records::Signal s;
    while (steady.queue->Pop(s) == SignalQueue::PopResult::kSignal) {
      check(s == records::kSignalTraces || s == records::kSignalMetrics || s == records::kSignalLogs);
      steady_signals++;
    }
  });

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string conn = ConnName(w);
      int seq = 0;
      for (int b = 0; b < kBatchesPerWriter; ++b) {
        std::vector<records::Span> spans(kBatchSize);
        std::vector<records::MetricDataPoint> points(kBatchSize / 2);
        std::vector<records::LogRecord> logs(kBatchSize / 4);
        for (auto& s : spans) {
          s.name = conn;
          s.trace_id = std::to_string(seq++);
        }
        for (auto& p : points) Label(p, w, seq++);
        for (auto& l : logs) l.body = conn;
        store.AddSpansForConnection(conn, std::move(spans));
        store.AddMetricsForConnection(conn, std::move(points));
        store.AddLogsForConnection(conn, std::move(logs));
      }
    });
  }

  auto until_done = [&](auto body) {
    return std::thread([&, body] {
      for (int i = 0; !writers_done.load(); ++i) {
        body(i);
        std::this_thread::yield();
      }
    });
  };
  threads.push_back(until_done([&](int i) { store.EvictConnection(ConnName(i % kWriters)); }));
  threads.push_back(until_done([&](int i) {
    if (i % 50 == 0) store.Clear();
    if (i % 20 == 0) clock->Advance(31s);  // the next write resets the session
    clock->Advance(1ms);
  }));
  threads.push_back(until_done([&](int i) {
    auto sub = store.Subscribe();
    sub.queue->TryPop();
    store.Unsubscribe(sub.id);
    if (i % 10 == 0) store.SetInvalidateCallback([&] { invalidations++; });
  }));
  threads.push_back(until_done([&](int) {
    // Per writer, spans appear in the order written.
    std::map<std::string, int> last_seq;
    for (const records::Span& s : store.SnapshotSpans()) {
      check(s.owner_conn_id == s.name);
      const int seq = std::stoi(s.trace_id);
      auto [it, fresh] = last_seq.emplace(s.name, seq);
      if (!fresh) {
        check(seq > it->second);
        it->second = seq;
      }
    }
    std::set<uint64_t> ids;
    uint64_t last = 0;
    for (const records::LogRecord& l : store.SnapshotLogs()) {
      check(l.owner_conn_id == l.body);
      const uint64_t n = LogNumber(l.id);
      check(ids.insert(n).second);
      check(n > last);  // numbers are handed out in push order
      last = n;
    }
    store.Read([&](const Store::Buffers& b) {
      check(b.spans.size() <= 256 && b.metrics.size() <= 256 && b.logs.size() <= 256);
      b.metrics.ForEach([&](const records::MetricDataPoint& p) { check(p.owner_conn_id == p.name); });
    });
    store.LastIngest();
  }));

  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writers_done = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();
  store.Unsubscribe(steady.id);
  steady_reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(changes.load(), kWriters * kBatchesPerWriter * 3);
  EXPECT_GT(invalidations.load(), 0);
  EXPECT_GT(steady_signals.load(), 0);

  // Every log got exactly one number: the next one continues the sequence.
  store.Clear();
  store.AddLogsForConnection("", {records::LogRecord{}});
  const auto logs = store.SnapshotLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].id, "log-" + std::to_string(kWriters * kBatchesPerWriter * (kBatchSize / 4) + 1));
}

TEST(StoreConcurrency, BlockedReadersWakeWhenUnsubscribed) {
  Store store(8, 30s);
  std::vector<Store::Subscription> subs;
  for (int i = 0; i < 4; ++i) subs.push_back(store.Subscribe());
  std::atomic<int> closed{0};
  std::vector<std::thread> readers;
  for (auto& sub : subs) {
    readers.emplace_back([&closed, q = sub.queue] {
      records::Signal s;
      SignalQueue::PopResult r;
      while ((r = q->Pop(s)) == SignalQueue::PopResult::kSignal) {
      }
      if (r == SignalQueue::PopResult::kClosed) closed++;
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) store.AddSpansForConnection("", {records::Span{}});
  });
  writer.join();
  for (auto& sub : subs) store.Unsubscribe(sub.id);
  for (auto& t : readers) t.join();
  EXPECT_EQ(closed.load(), 4);
}

}  // namespace
}  // namespace kelvra::store
