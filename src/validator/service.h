#pragma once
// The validation service: what the REST routes and the MCP tools ask of
// validation. It answers the summary, starts runs through a runner, returns
// the retained result or the findings of a named run, and produces an
// analysis whose freshness the caller chooses. It waits for runs by polling
// the store every 250 ms within the caller's time limit; nothing is locked
// across a wait, and a run outlives a wait that gave up. Every refusal is a
// ServiceError carrying the summary of that moment.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "validator/context.h"
#include "validator/result_store.h"
#include "validator/service_error.h"
#include "validator/types.h"

namespace kelvra::validator {

// Starts a validation run, or joins the one in progress. The returned summary
// names the run in its ActiveRunId, or carries the result when the run
// already finished; the run itself continues after Run returns.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual validator::Summary Run(const Context& ctx) = 0;
};

enum class Freshness {
  kAuto,           // the retained result when there is one, else a run
  kFreshRequired,  // always a run
  kLatestOk,       // the retained result, or a refusal
};
// "auto", "fresh_required", "latest_ok" exactly; any other text is kAuto.
Freshness FreshnessFromText(std::string_view text);
std::string_view FreshnessText(Freshness freshness);

enum class AnalysisBasis {
  kFreshRun,           // a run started or joined by this call
  kLatestFreshResult,  // the retained result, not stale
  kStaleResult,        // the retained result, stale
};
// "fresh_run", "latest_fresh_result", "stale_result".
std::string_view AnalysisBasisText(AnalysisBasis basis);

struct Analysis {
  AnalysisBasis basis = AnalysisBasis::kFreshRun;
  std::string message;
  validator::Summary summary;
  std::vector<Finding> findings;
  std::vector<Issue> issues;
};

void WriteAnalysis(json::Writer& out, const Analysis& analysis);

// Empty unless the basis is stale_result; then names the result's run and
// its completion time (UTC, whole seconds).
std::string AnalysisMessage(AnalysisBasis basis, const validator::Summary& summary);
// An analysis over `summary` with the query's findings and issues read now.
Analysis AnalysisForSummary(const ResultStore& store, AnalysisBasis basis, validator::Summary summary,
                            const Query& query);

class Service {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{250};

  // `store` must not be null; without a runner every run is refused.
  Service(std::shared_ptr<ResultStore> store, std::shared_ptr<Runner> runner,
          std::shared_ptr<WaitClock> clock = WaitClock::System());

  validator::Summary Summary() const;
  ServiceResult<validator::Summary> Run(const Context& ctx) const;
  // The retained result (summary, findings and issues of the query).
  ServiceResult<validator::Snapshot> Latest(const Query& query) const;
  // Findings of run `run_id`, or of the retained result when it is empty.
  ServiceResult<std::vector<Finding>> Findings(std::string_view run_id, const Query& query) const;
  ServiceResult<Analysis> Analyze(const Context& ctx, Freshness freshness, std::chrono::nanoseconds time_limit,
                                  const Query& query) const;
  // Always runs (or joins the active run) and waits, whatever is retained.
  ServiceResult<Analysis> Refresh(const Context& ctx, std::chrono::nanoseconds time_limit, const Query& query) const;
  // Polls the store until run `run_id` has a result, failed, was replaced by
  // a newer run, or the deadline or cancellation came first.
  ServiceResult<validator::Snapshot> WaitForRun(const Context& ctx, std::string_view run_id,
                                                WaitClock::TimePoint deadline, const Query& query) const;

  const std::shared_ptr<ResultStore>& store() const { return store_; }

 private:
  ServiceResult<Analysis> RunAnalysis(const Context& ctx, std::chrono::nanoseconds time_limit,
                                      const Query& query) const;
  Analysis RetainedAnalysis(const validator::Summary& summary, const Query& query) const;

  std::shared_ptr<ResultStore> store_;
  std::shared_ptr<Runner> runner_;
  std::shared_ptr<WaitClock> clock_;
};

}  // namespace kelvra::validator
