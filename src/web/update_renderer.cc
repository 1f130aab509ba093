/*
 * Renders live-update messages and keeps the newest text of each known signal. Update finds the
 * signal's slot in kLiveSignals order, locks that slot's mutex and returns the kept text when its
 * query started at or after the requested state; otherwise it reads the clock, renders, and stamps
 * the slot with that earlier reading. Render writes the type, the signal and, for indices 0 to 4,
 * a data value from the telemetry store or the validation results, counting each call in
 * queries_run_.
 */
#include "web/update_renderer.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "query/json.h"
#include "query/logs.h"
#include "query/metrics.h"
#include "query/stats.h"
#include "query/traces.h"
#include "records/records_json.h"
#include "store/store.h"
#include "validator/result_store.h"
#include "validator/types_json.h"
#include "web/page_session.h"

namespace kelvra::web {
namespace {

// Each element goes through the WriteJson overload for its type.
template <typename T>
void WriteList(json::Writer& out, const std::vector<T>& items) {
  out.BeginArray();
  for (const T& item : items) WriteJson(out, item);
  out.EndArray();
}

// Index of a known signal in kLiveSignals, or -1.
int SignalIndex(std::string_view signal) {
  for (size_t i = 0; i < std::size(kLiveSignals); ++i)
    if (kLiveSignals[i] == signal) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Uses the same writer as Render, so the type is escaped the same way as in update texts.
std::string ServerMessageText(std::string_view type) {
  std::string text;
  json::Writer out(text);
  out.BeginObject();
  out.Field("type", type);
  out.EndObject();
  text += '\n';
  return text;
}

UpdateRenderer::UpdateRenderer(std::shared_ptr<const store::Store> telemetry,
                               std::shared_ptr<const validator::ResultStore> validation, Now now)
    : telemetry_(std::move(telemetry)), validation_(std::move(validation)), now_(std::move(now)) {}

std::shared_ptr<const std::string> UpdateRenderer::Update(std::string_view signal, TimePoint state_at) {
  const int index = SignalIndex(signal);
  // Unknown signals have no slot: they are rendered on every call, uncached, and each still counts
  // as a query.
  if (index < 0) return Render(signal);
  Slot& slot = slots_[index];
  base::MutexLock lock(slot.mu);
  // Equal times count as fresh: a query started exactly at state_at already reflects that state.
  if (slot.filled && slot.started >= state_at) return slot.text;
  // The clock is read before rendering, so data added while the query runs can only make the stamp
  // too early, never too late; a caller needing that newer state then queries again.
  const TimePoint started = now_();
  slot.text = Render(signal);
  slot.filled = true;
  slot.started = started;
  return slot.text;
}

std::shared_ptr<const std::string> UpdateRenderer::Render(std::string_view signal) {
  queries_run_.fetch_add(1, std::memory_order_relaxed);
  auto text = std::make_shared<std::string>();
  json::Writer out(*text);
  out.BeginObject();
  out.Field("type", "update");
  out.FieldOmitEmpty("signal", signal);
  const int index = SignalIndex(signal);
  // The key is written only for a known signal, so an unknown one produces no "data" field at all.
  if (index >= 0) out.Key("data");
  switch (index) {
    // Each list query runs with a default-constructed filter.
    case 0: WriteList(out, query::QueryTraceSummariesFiltered(*telemetry_, {})); break;
    case 1: WriteList(out, query::QueryMetricGroupsFiltered(*telemetry_, {})); break;
    case 2: WriteList(out, query::QueryLogRecordsFiltered(*telemetry_, {})); break;
    case 3: WriteJson(out, query::QueryStats(*telemetry_)); break;
    case 4:
      validator::WriteSnapshot(out, validation_->Snapshot(0));  // 0: every finding
      break;
    default: break;
  }
  out.EndObject();
  *text += '\n';
  return text;
}

}  // namespace kelvra::web
