/*
 * Tests the Store, which keeps spans, metric points and logs in buffers of bounded length, sets
 * owners and log ids, and on each write queues the name of the changed kind for every subscriber.
 * The fixture logs the invalidate and change callbacks together with how many signals were queued
 * when each ran, so assertions check order as well as content. Cases cover session resets after a
 * monotonic gap, eviction by connection, idle subscribers whose queues hold each name once,
 * removed callbacks, and a byte budget shared by all kinds in which records holding one attribute
 * map each count only a share of it.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "records/record_bytes.h"

namespace kelvra::store {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

records::Span MakeSpan(std::string name, std::string owner = "") {
  records::Span s;
  s.name = std::move(name);
  s.owner_conn_id = std::move(owner);
  return s;
}
records::MetricDataPoint MakePoint(std::string name, std::string owner = "") {
  records::MetricDataPoint p;
  p.name = std::move(name);
  p.owner_conn_id = std::move(owner);
  return p;
}
// An empty id lets the store number the log as "log-N"; a non-empty id is kept as given and uses
// no number.
records::LogRecord MakeLog(std::string body, std::string id = "") {
  records::LogRecord l;
  l.body = std::move(body);
  l.id = std::move(id);
  return l;
}

// Pops until TryPop comes back empty, so the result lists the queued names oldest first and the
// queue is left empty.
Strings Drain(SignalQueue& q) {
  Strings out;
  while (auto s = q.TryPop()) out.push_back(*s);
  return out;
}

// Takes one field from each record through a pointer to member; for example &records::Span::name
// turns a snapshot into its names in snapshot order.
template <typename Record, typename Field>
Strings Project(const std::vector<Record>& records, Field field) {
  Strings out;
  for (const Record& r : records) out.push_back(r.*field);
  return out;
}

enum class Kind { kSpans, kMetrics, kLogs };

// A store on a fake clock with one subscriber, recording callbacks in order.
// Each callback also notes how many signals were already queued, which shows
// that callbacks run before the signals are sent.
class StoreTest : public ::testing::Test {
 protected:
  // Each buffer holds 4 records (six spans in one batch keep only the last four) and the session
  // gap is 30s. Both callbacks read sub_.queue, so Subscribe must come before they are set.
  StoreTest() : clock_(std::make_shared<FakeClock>()), store_(4, 30s, clock_) {
    sub_ = store_.Subscribe();
    store_.SetInvalidateCallback(
        [this] { events_.push_back("invalidate queued=" + std::to_string(sub_.queue->size())); });
    store_.SetChangeCallback([this](Timestamp t) {
      // Calling back into the store from a callback must not deadlock.
      events_.push_back("change queued=" + std::to_string(sub_.queue->size()) +
                        (t == store_.LastIngest() ? " at last ingest" : " at other time"));
    });
  }

  // Writes n identical records of one kind as a single batch, so tests go by counts and signals
  // rather than contents.
  void Write(Kind kind, std::string conn = "", int n = 1) {
    switch (kind) {
      case Kind::kSpans: {
        std::vector<records::Span> batch;
        for (int i = 0; i < n; ++i) batch.push_back(MakeSpan("s"));
        store_.AddSpansForConnection(conn, std::move(batch));
        break;
      }
      case Kind::kMetrics: {
        std::vector<records::MetricDataPoint> batch;
        for (int i = 0; i < n; ++i) batch.push_back(MakePoint("m"));
        store_.AddMetricsForConnection(conn, std::move(batch));
        break;
      }
      case Kind::kLogs: {
        std::vector<records::LogRecord> batch;
        for (int i = 0; i < n; ++i) batch.push_back(MakeLog("l"));
        store_.AddLogsForConnection(conn, std::move(batch));
        break;
      }
    }
  }
  void WriteAllKinds() {
    Write(Kind::kSpans);
    Write(Kind::kMetrics);
    Write(Kind::kLogs);
  }
  // Ordered spans, metrics, logs to match the values of Kind, which the reset test uses as
  // indexes.
  std::vector<size_t> Counts() const { return {store_.SpanCount(), store_.MetricCount(), store_.LogCount()}; }
  // Empties events_ while returning it, so each assertion sees only what happened since the last
  // take.
  Strings TakeEvents() { return std::exchange(events_, {}); }
  Strings TakeSignals() { return Drain(*sub_.queue); }

  // Declared before store_ because store_ is built from clock_, and members are initialised in
  // declaration order.
  std::shared_ptr<FakeClock> clock_;
  Store store_;
  Store::Subscription sub_;
  Strings events_;
};

// queued=0 in every event shows the change callback runs before the signal is queued, and its time
// equals LastIngest.
TEST_F(StoreTest, WritesSignalTheirOwnKindAndRunTheChangeCallback) {
  struct Case {
    Kind kind;
    const char* signal;
  } cases[] = {{Kind::kSpans, "traces"}, {Kind::kMetrics, "metrics"}, {Kind::kLogs, "logs"}};
  for (const auto& c : cases) {
    Write(c.kind);
    EXPECT_EQ(TakeEvents(), Strings{"change queued=0 at last ingest"});
    EXPECT_EQ(TakeSignals(), Strings{c.signal});
  }
  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 1, 1}));
}

// A reset happens only when the pause is strictly longer than the 30s gap: 30s+1ns resets, 30s
// does not. A reset fires invalidate then change, signals all three kinds, and leaves only the new
// record.
TEST_F(StoreTest, SessionResetOnlyAfterMoreThanTheGap) {
  struct Case {
    const char* name;
    Kind last_write;  // the write before the pause
    Kind next_write;  // the write after it
    std::chrono::nanoseconds pause;
    bool reset;
  } cases[] = {
      {"31s after spans, spans", Kind::kSpans, Kind::kSpans, 31s, true},
      {"31s after logs, spans", Kind::kLogs, Kind::kSpans, 31s, true},
      {"31s after spans, metrics", Kind::kSpans, Kind::kMetrics, 31s, true},
      {"31s after metrics, logs", Kind::kMetrics, Kind::kLogs, 31s, true},
      {"just over the gap", Kind::kSpans, Kind::kSpans, 30s + 1ns, true},
      {"exactly the gap", Kind::kSpans, Kind::kSpans, 30s, false},
      {"exactly the gap, logs", Kind::kSpans, Kind::kLogs, 30s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first means the setup writes start a fresh session and never reset, and no case
    // sees records left by the one before.
    store_.Clear();
    WriteAllKinds();
    Write(c.last_write);
    // Drops the setup's events and signals so the assertions below see only the write after the
    // pause.
    TakeEvents();
    TakeSignals();

    clock_->Advance(c.pause);
    Write(c.next_write);
    if (c.reset) {
      EXPECT_EQ(TakeEvents(), (Strings{"invalidate queued=0", "change queued=0 at last ingest"}));
      EXPECT_EQ(TakeSignals(), (Strings{"traces", "metrics", "logs"}));
      std::vector<size_t> want = {0, 0, 0};
      // Kind's value is the index in Counts: next_write kLogs is index 2, so want becomes {0, 0,
      // 1}.
      want[static_cast<size_t>(c.next_write)] = 1;
      EXPECT_EQ(Counts(), want);
    } else {
      EXPECT_EQ(TakeEvents(), Strings{"change queued=0 at last ingest"});
      EXPECT_EQ(TakeSignals().size(), 1u);
      // At least the span from WriteAllKinds plus the one from last_write, since nothing was
      // reset.
      EXPECT_GE(store_.SpanCount(), 2u);
    }
    // LastIngest is the wall time of the latest write whether or not it reset the session.
    EXPECT_EQ(store_.LastIngest(), clock_->Now().wall);
  }
}

// Resets go by elapsed monotonic time: the wall jumps an hour but only 1s passes, so no reset
// follows.
TEST_F(StoreTest, ResetIsMeasuredOnTheMonotonicClock) {
  WriteAllKinds();
  // The wall clock jumps an hour ahead, but hardly any time has passed.
  clock_->SetWall(Timestamp::FromUnixNanos(clock_->Now().wall.UnixNanos() + 3600'000'000'000));
  clock_->Advance(1s);
  TakeEvents();
  Write(Kind::kSpans);
  // queued=3 because the three signals from WriteAllKinds were never drained; only the events were
  // taken.
  EXPECT_EQ(TakeEvents(), Strings{"change queued=3 at last ingest"});
  EXPECT_EQ(store_.SpanCount(), 2u);
}

// A zero LastIngest, at start or after Clear, means the first write cannot reset however late it
// comes. Clear itself fires invalidate and signals all three kinds.
TEST_F(StoreTest, FirstWriteAfterStartOrClearNeverResets) {
  clock_->Advance(1h);
  WriteAllKinds();
  EXPECT_EQ(TakeEvents().size(), 3u);  // three change callbacks, no invalidate
  EXPECT_EQ(TakeSignals(), (Strings{"traces", "metrics", "logs"}));

  store_.Clear();
  EXPECT_EQ(store_.LastIngest(), Timestamp());
  EXPECT_EQ(TakeEvents(), Strings{"invalidate queued=0"});
  EXPECT_EQ(TakeSignals(), (Strings{"traces", "metrics", "logs"}));
  EXPECT_EQ(Counts(), (std::vector<size_t>{0, 0, 0}));

  clock_->Advance(1h);
  Write(Kind::kLogs);
  EXPECT_EQ(TakeEvents(), Strings{"change queued=0 at last ingest"});
  EXPECT_EQ(TakeSignals(), Strings{"logs"});
}

// A gap of 0 turns resets off: after a 24h pause both spans remain.
TEST(StoreSessionGapTest, GapOfZeroDisablesResets) {
  auto clock = std::make_shared<FakeClock>();
  Store store(4, 0s, clock);
  store.AddSpansForConnection("", {MakeSpan("a")});
  clock->Advance(24h);
  store.AddSpansForConnection("", {MakeSpan("b")});
  EXPECT_EQ(Project(store.SnapshotSpans(), &records::Span::name), (Strings{"a", "b"}));
}

// An empty batch still counts as an ingest: it moves LastIngest to now, runs the change callback
// and signals its kind.
TEST_F(StoreTest, EmptyBatchStillSignalsAndRefreshesLastIngest) {
  const Timestamp before = clock_->Now().wall;
  store_.AddSpansForConnection("grpc-1", {});
  EXPECT_EQ(store_.LastIngest(), before);
  EXPECT_EQ(TakeEvents(), Strings{"change queued=0 at last ingest"});
  EXPECT_EQ(TakeSignals(), Strings{"traces"});

  clock_->Advance(5s);
  store_.AddLogsForConnection("grpc-1", {});
  EXPECT_EQ(store_.LastIngest(), clock_->Now().wall);
  EXPECT_EQ(TakeSignals(), Strings{"logs"});
}

// Six spans into a buffer of 4: even within one batch the two oldest are dropped.
TEST_F(StoreTest, BatchLargerThanCapacityKeepsItsNewestRecords) {
  std::vector<records::Span> batch;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) batch.push_back(MakeSpan(name));
  store_.AddSpansForConnection("", std::move(batch));
  EXPECT_EQ(Project(store_.SnapshotSpans(), &records::Span::name), (Strings{"c", "d", "e", "f"}));
}

// The log counter lives as long as the store. Clear does not restart it, and an id given by the
// client is kept without using a number, hence log-4, client-id, log-5.
TEST_F(StoreTest, LogIdsAreNumberedForTheStoreLifetime) {
  store_.AddLogsForConnection("", {MakeLog("a"), MakeLog("b"), MakeLog("c")});
  EXPECT_EQ(Project(store_.SnapshotLogs(), &records::LogRecord::id), (Strings{"log-1", "log-2", "log-3"}));

  store_.Clear();
  store_.AddLogsForConnection("", {MakeLog("d"), MakeLog("e", "client-id"), MakeLog("f")});
  EXPECT_EQ(Project(store_.SnapshotLogs(), &records::LogRecord::id), (Strings{"log-4", "client-id", "log-5"}));

  // Neither a session reset nor an eviction restarts the numbering.
  clock_->Advance(31s);
  store_.AddLogsForConnection("http-1-pid-9", {MakeLog("g")});
  store_.EvictConnection("http-1-pid-9");
  store_.AddLogsForConnection("", {MakeLog("h")});
  // g resets the session after 31s and takes log-6; evicting it empties the store, so h starts no
  // reset and takes log-7 alone.
  EXPECT_EQ(Project(store_.SnapshotLogs(), &records::LogRecord::id), (Strings{"log-7"}));
}

// A non-empty connection id replaces each record's owner; an empty one leaves the record's own
// owner, even an empty one.
TEST_F(StoreTest, ConnectionIdBecomesTheOwnerUnlessEmpty) {
  store_.AddSpansForConnection("grpc-a", {MakeSpan("1", "old"), MakeSpan("2")});
  store_.AddSpansForConnection("", {MakeSpan("3", "kept"), MakeSpan("4")});
  EXPECT_EQ(Project(store_.SnapshotSpans(), &records::Span::owner_conn_id), (Strings{"grpc-a", "grpc-a", "kept", ""}));
}

// Span order after writing is b1, none, a2, b2, as the buffer of 4 drops a1. An eviction that
// removes nothing fires no callback and no signal. One that removes records fires invalidate and
// signals only the kinds that lost records: grpc-b loses spans and a log, grpc-a a span and a
// metric point.
TEST_F(StoreTest, EvictionRemovesOnlyTheConnectionsRecords) {
  store_.AddSpansForConnection("grpc-a", {MakeSpan("a1")});
  store_.AddSpansForConnection("grpc-b", {MakeSpan("b1")});
  store_.AddSpansForConnection("", {MakeSpan("none")});
  store_.AddSpansForConnection("grpc-a", {MakeSpan("a2")});
  store_.AddSpansForConnection("grpc-b", {MakeSpan("b2")});  // wraps: a1 is gone
  store_.AddLogsForConnection("grpc-b", {MakeLog("lb")});
  store_.AddLogsForConnection("http-1-pid-2", {MakeLog("lh")});
  store_.AddMetricsForConnection("grpc-a", {MakePoint("ma")});
  TakeEvents();
  TakeSignals();

  struct Step {
    const char* conn;
    Strings events;
    Strings signals;
    Strings spans;
  } steps[] = {
      {"", {}, {}, {"b1", "none", "a2", "b2"}},
      {"grpc-unknown", {}, {}, {"b1", "none", "a2", "b2"}},
      {"GRPC-A", {}, {}, {"b1", "none", "a2", "b2"}},  // owners compare exactly
      {"http-1-pid-2", {"invalidate queued=0"}, {"logs"}, {"b1", "none", "a2", "b2"}},
      {"grpc-b", {"invalidate queued=0"}, {"traces", "logs"}, {"none", "a2"}},
      {"grpc-a", {"invalidate queued=0"}, {"traces", "metrics"}, {"none"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.conn);
    store_.EvictConnection(s.conn);
    EXPECT_EQ(TakeEvents(), s.events);
    EXPECT_EQ(TakeSignals(), s.signals);
    EXPECT_EQ(Project(store_.SnapshotSpans(), &records::Span::name), s.spans);
  }
  // The ownerless span survives, so the store still holds data.
  EXPECT_NE(store_.LastIngest(), Timestamp());
  // Only the ownerless span "none" is left.
  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 0, 0}));
}

// When eviction removes the last record, LastIngest goes back to zero just as Clear does.
TEST_F(StoreTest, EvictionThatEmptiesTheStoreZeroesLastIngest) {
  store_.AddSpansForConnection("grpc-a", {MakeSpan("a")});
  store_.AddLogsForConnection("grpc-a", {MakeLog("l")});
  store_.EvictConnection("grpc-a");
  EXPECT_EQ(store_.LastIngest(), Timestamp());
  // So the next write, however late, does not reset.
  clock_->Advance(1h);
  TakeEvents();
  TakeSignals();
  Write(Kind::kSpans);
  // Only a change event, with no invalidate, after a pause of an hour.
  EXPECT_EQ(TakeEvents(), Strings{"change queued=0 at last ingest"});
}

// The idle queue merges repeated names: twelve alternating writes leave just "traces" then "logs",
// in the order each name was first queued, while the active subscriber gets every one.
TEST_F(StoreTest, SubscriberThatNeverReadsDisturbsNoOtherAndKeepsEachNameOnce) {
  auto idle = store_.Subscribe();
  EXPECT_NE(idle.id, sub_.id);
  Strings all;
  for (int i = 0; i < 12; ++i) {
    Write(i % 2 ? Kind::kLogs : Kind::kSpans);
    all.push_back(i % 2 ? "logs" : "traces");
    EXPECT_EQ(TakeSignals(), Strings{all.back()});  // this subscriber keeps up
  }
  // Its queue holds each name once: nothing it has not read is lost.
  EXPECT_EQ(Drain(*idle.queue), (Strings{"traces", "logs"}));
}

// Ids rise by one per Subscribe. Unsubscribe closes the queue once and ignores a repeated or
// unknown id; a closed queue still yields its pending signals, then kClosed, and gets no signal
// written later.
TEST_F(StoreTest, UnsubscribeClosesOnceAndIgnoresUnknownIds) {
  auto other = store_.Subscribe();
  EXPECT_EQ(other.id, sub_.id + 1);
  Write(Kind::kSpans);
  EXPECT_EQ(TakeSignals(), Strings{"traces"});
  store_.Unsubscribe(other.id);
  store_.Unsubscribe(other.id);
  store_.Unsubscribe(12345);
  EXPECT_TRUE(other.queue->closed());
  Write(Kind::kLogs);
  records::Signal s;
  EXPECT_EQ(other.queue->Pop(s), SignalQueue::PopResult::kSignal);  // sent before it left
  EXPECT_EQ(s, "traces");
  EXPECT_EQ(other.queue->Pop(s), SignalQueue::PopResult::kClosed);
  EXPECT_EQ(TakeSignals(), Strings{"logs"});
  // Ids are never reused.
  EXPECT_EQ(store_.Subscribe().id, other.id + 1);
}

// With null callbacks, writes and Clear still send their signals but no events are recorded.
TEST_F(StoreTest, RemovedCallbacksAreNotRun) {
  store_.SetInvalidateCallback(nullptr);
  store_.SetChangeCallback(nullptr);
  Write(Kind::kSpans);
  EXPECT_EQ(TakeSignals(), Strings{"traces"});
  store_.Clear();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(TakeSignals(), (Strings{"traces", "metrics", "logs"}));
}

// Read hands the buffers themselves to the function and returns its result; ForEach visits records
// oldest first.
TEST_F(StoreTest, ReadVisitsAllBuffersInPlace) {
  store_.AddSpansForConnection("", {MakeSpan("a"), MakeSpan("b")});
  store_.AddLogsForConnection("", {MakeLog("x")});
  const auto names = store_.Read([](const Store::Buffers& b) {
    Strings out;
    b.spans.ForEach([&](const records::Span& s) { out.push_back(s.name); });
    b.logs.ForEach([&](const records::LogRecord& l) { out.push_back(l.body); });
    out.push_back(std::to_string(b.metrics.size()));
    return out;
  });
  EXPECT_EQ(names, (Strings{"a", "b", "x", "0"}));
}

// Every way a record leaves the store gives its memory back: the store keeps
// no reference to a map held by records it no longer has.
TEST_F(StoreTest, RecordsThatLeaveTheStoreKeepNoMemory) {
  struct Case {
    const char* name;
    std::function<void()> remove;
  };
  const Case cases[] = {
      {"clear", [this] { store_.Clear(); }},
      {"eviction of the owner", [this] { store_.EvictConnection("http-1-pid-7"); }},
      {"session reset", [this] { clock_->Advance(31s), Write(Kind::kMetrics); }},
      {"overwritten by newer records", [this] { Write(Kind::kSpans, "", 4), Write(Kind::kLogs, "", 4); }},
  };
  for (const Case& c : cases) {
    store_.Clear();
    // held's use_count is one for this local plus one for each record that holds the map.
    const json::AttributeMap held = json::MakeAttributes(json::Object());
    records::Span span = MakeSpan("s");
    span.attributes = held;
    records::LogRecord log = MakeLog("l");
    log.resource.attributes = held;
    // Two spans and one log: the store holds three references.
    store_.AddSpansForConnection("http-1-pid-7", {span, span});
    store_.AddLogsForConnection("http-1-pid-7", {log});
    // Resetting the locals drops their references, so the count is held plus the store's three,
    // i.e. 4.
    span = records::Span();
    log = records::LogRecord();
    ASSERT_EQ(held.use_count(), 4) << c.name;
    // Session reset is 31s past the 30s gap; the overwrite case writes four spans and four logs,
    // filling each buffer of 4 and pushing out the older records.
    c.remove();
    EXPECT_EQ(held.use_count(), 1) << c.name;
  }
}

// Padding the status message makes the span's size set mainly by `bytes`.
records::Span BigSpan(std::string name, size_t bytes) {
  records::Span s = MakeSpan(std::move(name));
  s.status.message.assign(bytes, 'x');
  return s;
}
// The padding goes after the body so its first character still names the log, which the budget
// test reads with substr(0, 1).
records::LogRecord BigLog(std::string body, size_t bytes) { return MakeLog(std::move(body) + std::string(bytes, 'x')); }
records::MetricDataPoint BigPoint(std::string name, size_t bytes) {
  records::MetricDataPoint p = MakePoint(std::move(name));
  p.description.assign(bytes, 'x');
  return p;
}

// A length of 100 per buffer and a gap of 0 leave the byte budget as the only cause of eviction.
// The budget is one byte short of a to d: adding d drops a, e drops b, and f drops c, since e and
// f carry the same padding as b and a. The evicted record's kind is signalled too, as with metrics
// after f.
TEST(StoreBudgetTest, PastTheBudgetTheOldestRecordsGoWhateverTheirKind) {
  const records::Span a = BigSpan("a", 10000);
  const records::LogRecord b = BigLog("b", 20000);
  const records::MetricDataPoint c = BigPoint("c", 10000);
  const records::Span d = BigSpan("d", 10000);
  const records::LogRecord e = BigLog("e", 20000);
  const records::Span f = BigSpan("f", 10000);
  // a to d fit but for one byte.
  Store store(
      100, 0s, SystemClock::Get(),
      records::RecordBytes(a) + records::RecordBytes(b) + records::RecordBytes(c) + records::RecordBytes(d) - 1);
  Store::Subscription sub = store.Subscribe();
  const auto contents = [&store] {
    Strings names = Project(store.SnapshotSpans(), &records::Span::name);
    for (const records::LogRecord& l : store.SnapshotLogs()) names.push_back(l.body.substr(0, 1));
    for (const records::MetricDataPoint& p : store.SnapshotMetrics()) names.push_back(p.name);
    return names;
  };
  store.AddSpansForConnection("", {a});
  store.AddLogsForConnection("", {b});
  store.AddMetricsForConnection("", {c});
  Drain(*sub.queue);

  struct Step {
    std::function<void()> write;
    Strings contents;  // spans, logs, metrics
    Strings signals;
  };
  const Step steps[] = {
      {[&] { store.AddSpansForConnection("", {d}); }, {"d", "b", "c"}, {"traces"}},
      {[&] { store.AddLogsForConnection("", {e}); }, {"d", "e", "c"}, {"logs"}},
      // A span written pushes out the oldest record, a metric point.
      {[&] { store.AddSpansForConnection("", {f}); }, {"d", "f", "e"}, {"traces", "metrics"}},
  };
  for (const Step& step : steps) {
    step.write();
    EXPECT_EQ(contents(), step.contents);
    EXPECT_EQ(Drain(*sub.queue), step.signals);
    EXPECT_LE(store.Bytes(), records::RecordBytes(a) + records::RecordBytes(b) + records::RecordBytes(c) +
                                 records::RecordBytes(d) - 1);
  }
  EXPECT_EQ(store.Bytes(), records::RecordBytes(d) + records::RecordBytes(f) + records::RecordBytes(e));

  // A record larger than the whole budget is not kept at all.
  store.AddLogsForConnection("", {BigLog("g", 100000)});
  EXPECT_EQ(store.Bytes(), 0u);
  EXPECT_TRUE(contents().empty());
}

// One 40000-byte map held by 100 spans counts as a share per holder, so each span's size stays
// under 1000 bytes above sizeof(Span), while a span with its own copy counts more than the full
// 40000.
TEST(StoreBudgetTest, SharedMapsAreSplitAmongTheirHolders) {
  json::Object attributes;
  attributes.Set("k", std::string(40000, 'v'));
  const json::AttributeMap shared = json::MakeAttributes(std::move(attributes));
  std::vector<records::Span> batch(100);
  for (records::Span& s : batch) s.resource.attributes = shared;
  const size_t each = records::RecordBytes(batch[0]);
  EXPECT_GT(each, sizeof(records::Span));
  EXPECT_LT(each, sizeof(records::Span) + 1000);  // a hundredth of the map, not all of it
  records::Span alone;
  json::Object own;
  own.Set("k", std::string(40000, 'v'));
  alone.resource.attributes = json::MakeAttributes(std::move(own));
  EXPECT_GT(records::RecordBytes(alone), sizeof(records::Span) + 40000);
}

}  // namespace
}  // namespace kelvra::store
