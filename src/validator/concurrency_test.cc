// Runs start, complete, fail and are cleared from several threads while
// readers take summaries, findings and issues; meant for the ThreadSanitizer
// build, and checks that every summary read is internally consistent.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "validator/result_store.h"
#include "validator/service.h"
#include "validator/test_fakes.h"

namespace kelvra::validator {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::EntitiesOf;
using testing::MakeFinding;

EntityTable Result(int n) {
  std::vector<Finding> findings;
  for (int i = 0; i < 4; ++i) {
    Finding f = MakeFinding("span:" + std::to_string(i), "span", "rule" + std::to_string(n % 3),
                            i % 2 ? "violation" : "information", "m", At(n));
    f.signal.span_name = "op";
    findings.push_back(f);
  }
  return EntitiesOf(findings);
}

// What any summary must satisfy, whatever the interleaving.
void CheckConsistent(const Summary& s) {
  EXPECT_EQ(s.enabled, s.status != RuntimeStatus::kDisabled);
  EXPECT_EQ(s.has_result, !s.result_run_id.empty());
  EXPECT_EQ(s.status == RuntimeStatus::kRunning, !s.active_run_id.empty());
  if (s.ready) {
    EXPECT_FALSE(s.stale);
  }
  if (!s.has_result) {
    EXPECT_EQ(s.total_entities, 0);
  }
}

TEST(ValidatorConcurrency, RunsAndClearsWhileReading) {
  auto store = std::make_shared<ResultStore>();
  store->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);
  Service service(store, nullptr);
  auto subscription = store->Subscribe();

  std::atomic<bool> stop{false};
  std::atomic<int> next_run{0};
  std::atomic<int> completed{0};
  std::vector<std::thread> threads;

  // Writers: each starts runs and ends the ones it started.
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        const int n = ++next_run;
        const std::string id = "run-" + std::to_string(n);
        Summary s = store->StartRun(id, At(n));
        CheckConsistent(s);
        if (s.active_run_id != id) continue;
        if ((i + w) % 3 == 0) {
          store->FailRun(id, "boom", At(n + 1));
        } else if (store->CompleteRun(id, Result(n), {}, At(n + 1))) {
          ++completed;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      if (i % 10 == 0) store->Clear();
      store->MarkTelemetryChanged(At(i));
      std::this_thread::yield();
    }
  });

  // Readers until the writers are done.
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        CheckConsistent(store->Summary());
        Snapshot snap = store->Snapshot(3);
        EXPECT_LE(snap.findings.size(), 3u);
        store->QueryIssues({});
        auto latest = service.Findings("", {});
        if (latest.ok()) {
          EXPECT_LE(latest->size(), 4u);
        }
      }
    });
  }
  std::thread drain([&] {
    SignalQueue::Signal signal;
    while (subscription.queue->Pop(signal) == SignalQueue::PopResult::kSignal) {
      EXPECT_EQ(signal, "validation");
    }
  });

  for (size_t i = 0; i < 4; ++i) threads[i].join();
  stop = true;
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
  store->Unsubscribe(subscription.id);
  drain.join();

  CheckConsistent(store->Summary());
  EXPECT_GT(completed.load(), 0);
}

// Never starts a run: answers the run in progress, or the finished result.
class JoiningRunner final : public Runner {
 public:
  explicit JoiningRunner(std::shared_ptr<ResultStore> store) : store_(std::move(store)) {}
  Summary Run(const Context&) override { return store_->Summary(); }

 private:
  std::shared_ptr<ResultStore> store_;
};

TEST(ValidatorConcurrency, SeveralCallersWaitOnTheSameRun) {
  auto store = std::make_shared<ResultStore>();
  store->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);
  ASSERT_EQ(store->StartRun("run-1", At(1)).active_run_id, "run-1");
  Service service(store, std::make_shared<JoiningRunner>(store));

  std::vector<std::thread> waiters;
  std::atomic<int> answered{0};
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      auto a = service.Analyze(Context(), Freshness::kFreshRequired, 60s, {});
      if (a.ok() && a->summary.result_run_id == "run-1" && a->findings.size() == 4) ++answered;
    });
  }
  // The waiters poll every 250 ms; the run completes before or while they do.
  store->CompleteRun("run-1", Result(1), {}, At(2));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(answered.load(), 3);
}

}  // namespace
}  // namespace kelvra::validator
