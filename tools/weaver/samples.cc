/*
 * Renders checked telemetry as the live-check JSON lines and keeps the counts behind the closing
 * statistics line. Each Write method marks the line start with BeginLine, writes the record's own
 * fields and hands each attribute list to WriteAttributes. WriteAttributes joins cached,
 * pre-rendered advice about a name with advice about the value, which is worked out every time.
 * Written advice goes into an AdviceTally, and CountSample folds the finished line into
 * CheckStats, which StatsLine prints at the end. A SampleWriter shares scratch_, line_start_ and
 * its name caches between calls, so it builds one line at a time.
 */
#include "weaver/samples.h"

#include <algorithm>

namespace kelvra::weaver {
namespace {

constexpr size_t kMaxBodyBytes = 16u << 10;
// Names (of attributes, spans, events, metrics) are quoted up to this size.
constexpr size_t kMaxNameBytes = 1024;
// Longer attribute names are checked every time, not remembered.
constexpr size_t kMaxCachedNameBytes = 256;
constexpr AdviceLevel kLevels[] = {AdviceLevel::kInformation, AdviceLevel::kImprovement, AdviceLevel::kViolation};

// The context object of one advice: attribute_name, cut to 1 KiB, when it is not empty;
// attribute_value only when the advice points at a value; then the rule's own context entries in
// the map's order.
void WriteContext(json::Writer& w, const Advice& a) {
  w.BeginObject();
  if (!a.attribute_name.empty()) w.Field("attribute_name", CutText(a.attribute_name, kMaxNameBytes));
  if (a.attribute_value) {
    w.Key("attribute_value");
    WriteQuotedValue(w, *a.attribute_value);
  }
  for (const auto& [key, value] : a.context) {
    w.Key(key);
    w.Write(value);
  }
  w.EndObject();
}

// The JSON of one piece of advice without its value and signal, in the two
// parts around the value.
void RenderNameAdvice(const Advice& a, std::string& head, std::string& tail) {
  // head is left open inside both the advice object and its context, and tail closes only the
  // context. WriteAttributes puts the quoted value between them and ends the object with
  // signal_tail_. Unlike in WriteContext, attribute_name is written here even when it is empty.
  json::Writer w(head);
  w.BeginObject();
  w.Field("id", a.id);
  w.Field("level", AdviceLevelName(a.level));
  w.Field("message", a.message);
  w.Key("context");
  w.BeginObject();
  w.Field("attribute_name", CutText(a.attribute_name, kMaxNameBytes));
  // These entries come after the value in the finished JSON, so they go into tail as raw text.
  for (const auto& [key, value] : a.context) {
    tail += ',';
    json::AppendQuoted(tail, key);
    tail += ':';
    tail += json::ToJson(value);
  }
  tail += '}';
}

void WriteCounts(json::Writer& w, std::string_view key, const std::map<std::string, uint64_t>& counts) {
  w.Key(key);
  w.BeginObject();
  for (const auto& [name, n] : counts) w.Field(name, n);
  w.EndObject();
}

}  // namespace

void WriteServiceRef(json::Writer& w, std::string_view service_name) {
  if (service_name.empty()) return;
  w.Key("resource");
  w.BeginObject();
  w.Field("service_name", service_name);
  w.EndObject();
}

void WriteScopeRef(json::Writer& w, const records::Scope& scope) {
  if (scope.name.empty() && scope.version.empty()) return;
  w.Key("scope");
  w.BeginObject();
  w.FieldOmitEmpty("name", scope.name);
  w.FieldOmitEmpty("version", scope.version);
  w.EndObject();
}

void CheckStats::Merge(const CheckStats& other) {
  total_entities += other.total_entities;
  total_advisories += other.total_advisories;
  no_advice_count += other.no_advice_count;
  for (const auto& [k, n] : other.advice_level_counts) advice_level_counts[k] += n;
  for (const auto& [k, n] : other.highest_advice_level_counts) highest_advice_level_counts[k] += n;
  for (const auto& [k, n] : other.total_entities_by_type) total_entities_by_type[k] += n;
}

std::string StatsLine(const CheckStats& stats) {
  // Copies, so the zero entries added below leave the stats untouched; try_emplace keeps a level
  // that is already counted. With only two violations counted, the other two levels get 0 and
  // violation keeps 2.
  std::map<std::string, uint64_t> levels = stats.advice_level_counts;
  std::map<std::string, uint64_t> highest = stats.highest_advice_level_counts;
  for (AdviceLevel level : kLevels) {
    levels.try_emplace(std::string(AdviceLevelName(level)), 0);
    highest.try_emplace(std::string(AdviceLevelName(level)), 0);
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Field("total_entities", stats.total_entities);
  w.Field("total_advisories", stats.total_advisories);
  w.Field("no_advice_count", stats.no_advice_count);
  WriteCounts(w, "advice_level_counts", levels);
  WriteCounts(w, "highest_advice_level_counts", highest);
  WriteCounts(w, "total_entities_by_type", stats.total_entities_by_type);
  w.EndObject();
  out += '\n';
  return out;
}

// by_level is indexed by the level's integer value, and highest keeps the largest value seen.
void AdviceTally::Add(AdviceLevel level) {
  ++count;
  ++by_level[static_cast<int>(level)];
  highest = std::max(highest, static_cast<int>(level));
}

void AdviceTally::Merge(const AdviceTally& other) {
  count += other.count;
  for (int i = 0; i < 4; ++i) by_level[i] += other.by_level[i];
  highest = std::max(highest, other.highest);
}

// Example: a span with one information and two violation advice adds 1 to total_entities and to
// the "span" entry of total_entities_by_type, 3 to total_advisories, 1 and 2 to the two level
// counts, and 1 to violation in highest_advice_level_counts.
void CountSample(std::string_view type, const AdviceTally& tally, CheckStats& stats) {
  ++stats.total_entities;
  ++stats.total_entities_by_type[std::string(type)];
  stats.total_advisories += tally.count;
  // A line without advice adds no level keys, and its tally's highest, still 0, is never read.
  if (tally.count == 0) {
    ++stats.no_advice_count;
    return;
  }
  for (AdviceLevel level : kLevels) {
    if (const uint64_t n = tally.by_level[static_cast<int>(level)]) {
      stats.advice_level_counts[std::string(AdviceLevelName(level))] += n;
    }
  }
  stats.highest_advice_level_counts[std::string(AdviceLevelName(static_cast<AdviceLevel>(tally.highest)))]++;
}

void SampleWriter::WriteResult(json::Writer& w, const std::vector<Advice>& advice, std::string_view signal_type,
                               std::string_view signal_name, AdviceTally& tally) {
  if (advice.empty()) return;
  // Starts at kInformation and is raised by each advice, so it ends as the highest level among
  // them.
  AdviceLevel highest = AdviceLevel::kInformation;
  w.Key("live_check_result");
  w.BeginObject();
  w.Key("all_advice");
  w.BeginArray();
  for (const Advice& a : advice) {
    w.BeginObject();
    w.Field("id", a.id);
    w.Field("level", AdviceLevelName(a.level));
    w.Field("message", a.message);
    w.Key("context");
    WriteContext(w, a);
    w.Field("signal_type", signal_type);
    w.FieldOmitEmpty("signal_name", CutText(signal_name, kMaxNameBytes));
    w.EndObject();
    tally.Add(a.level);
    highest = std::max(highest, a.level);
  }
  w.EndArray();
  w.Field("highest_advice_level", AdviceLevelName(highest));
  w.EndObject();
}

// out may already hold earlier lines of the batch; the budget is measured from this offset, so
// each line gets its own 1 MiB.
void SampleWriter::BeginLine(std::string& out) { line_start_ = out.size(); }

// Tested before each entry, so the entry that takes a line past 1,048,576 bytes is still written
// whole; only the entries after it are left out.
bool SampleWriter::OverBudget(const std::string& out) const { return out.size() - line_start_ > kLineBudgetBytes; }

const SampleWriter::NameAdvice& SampleWriter::AdviceForName(std::string_view name, AttributeSite site) {
  auto& names = names_[static_cast<int>(site)];
  // Hash is transparent and the map compares with std::equal_to<>, so the string_view is looked up
  // without building a std::string.
  if (auto it = names.find(name); it != names.end()) return it->second;
  // Up to 4096 names per site, each of at most 256 bytes, are kept. Any other name reuses the
  // single uncached_ slot, so the returned reference holds only until the next call.
  const bool remember = names.size() < kMaxCachedNames && name.size() <= kMaxCachedNameBytes;
  NameAdvice& entry = remember ? names[std::string(name)] : uncached_;
  entry.spec = rules_.Resolve(name);
  entry.quoted_name.clear();
  json::AppendQuoted(entry.quoted_name, CutText(name, kMaxNameBytes));
  entry.advice.clear();
  scratch_.clear();
  // CheckName takes no value, so its advice is rendered once here and reused for every value of
  // this name at this site.
  rules_.CheckName(entry.spec, name, site, scratch_);
  for (const Advice& a : scratch_) {
    NameAdvice::Rendered& r = entry.advice.emplace_back();
    r.level = a.level;
    RenderNameAdvice(a, r.head, r.tail);
  }
  return entry;
}

void SampleWriter::WriteAttributes(json::Writer& w, std::string& out, std::string_view key,
                                   const json::AttributeMap& attributes, AttributeSite site,
                                   std::string_view signal_type, std::string_view signal_name, AdviceTally& tally) {
  if (!attributes || attributes->empty()) return;
  // Built once per list; it closes every cached advice object, for example with
  // ',"signal_type":"span","signal_name":"GET /users"}'.
  signal_tail_ = ",\"signal_type\":";
  json::AppendQuoted(signal_tail_, signal_type);
  if (!signal_name.empty()) {
    signal_tail_ += ",\"signal_name\":";
    json::AppendQuoted(signal_tail_, CutText(signal_name, kMaxNameBytes));
  }
  signal_tail_ += '}';

  uint64_t omitted = 0;
  w.Key(key);
  w.BeginArray();
  for (const auto& [name, value] : *attributes) {
    if (OverBudget(out)) {
      ++omitted;
      continue;
    }
    // Must come before CheckValue: AdviceForName clears and refills scratch_, which would wipe the
    // value's advice if it ran afterwards.
    const NameAdvice& named = AdviceForName(name, site);
    scratch_.clear();
    rules_.CheckValue(named.spec, name, value, scratch_);
    // Set only during RenderDataPoint. The signature gets the name, then each value-advice message
    // after a '\x1e' separator, and ends the attribute with '\x1f'. The name advice follows from
    // the name at this one site, so it is not added.
    if (signature_) {
      *signature_ += name;
      for (const Advice& a : scratch_) (*signature_ += '\x1e') += a.message;
      *signature_ += '\x1f';
    }
    quoted_value_.clear();
    {
      json::Writer value_writer(quoted_value_);
      WriteQuotedValue(value_writer, value);
    }
    // The entry is put together from ready JSON: the name and the advice
    // about it come quoted from the cache, the value is quoted once.
    entry_.assign("{\"name\":");
    entry_ += named.quoted_name;
    entry_ += ",\"value\":";
    entry_ += quoted_value_;
    if (!scratch_.empty() || !named.advice.empty()) {
      int highest = 0;
      entry_ += ",\"live_check_result\":{\"all_advice\":[";
      bool first = true;
      // The advice is not const here so that it can point at the map's value; WriteContext then
      // quotes that value under attribute_value.
      for (Advice& a : scratch_) {
        a.attribute_value = &value;
        if (!first) entry_ += ',';
        first = false;
        json::Writer advice_writer(entry_);
        advice_writer.BeginObject();
        advice_writer.Field("id", a.id);
        advice_writer.Field("level", AdviceLevelName(a.level));
        advice_writer.Field("message", a.message);
        advice_writer.Key("context");
        WriteContext(advice_writer, a);
        advice_writer.Field("signal_type", signal_type);
        advice_writer.FieldOmitEmpty("signal_name", CutText(signal_name, kMaxNameBytes));
        advice_writer.EndObject();
        tally.Add(a.level);
        highest = std::max(highest, static_cast<int>(a.level));
      }
      // Cached name advice comes after the value advice: head, the quoted value, tail, then
      // signal_tail_ to close the object.
      for (const NameAdvice::Rendered& r : named.advice) {
        if (!first) entry_ += ',';
        first = false;
        entry_ += r.head;
        entry_ += ",\"attribute_value\":";
        entry_ += quoted_value_;
        entry_ += r.tail;
        entry_ += signal_tail_;
        tally.Add(r.level);
        highest = std::max(highest, static_cast<int>(r.level));
      }
      entry_ += "],\"highest_advice_level\":\"";
      entry_ += AdviceLevelName(static_cast<AdviceLevel>(highest));
      entry_ += "\"}";
    }
    entry_ += '}';
    w.Raw(entry_);
  }
  w.EndArray();
  // The key gets "_omitted" appended, as in "attributes_omitted" or "resource_attributes_omitted".
  if (omitted > 0) w.Field(std::string(key) + "_omitted", omitted);
}

void SampleWriter::WriteSpan(const records::Span& span, std::string& out, CheckStats& stats) {
  BeginLine(out);
  AdviceTally tally;
  json::Writer w(out);
  w.BeginObject();
  w.Key("span");
  w.BeginObject();
  w.FieldOmitEmpty("trace_id", span.trace_id);
  w.FieldOmitEmpty("span_id", span.span_id);
  w.FieldOmitEmpty("parent_span_id", span.parent_span_id);
  w.Field("name", CutText(span.name, kMaxNameBytes));
  w.Field("kind", records::SpanKindText(span.kind));
  WriteServiceRef(w, span.resource.service_name);
  WriteScopeRef(w, span.scope);
  WriteAttributes(w, out, "attributes", span.attributes, AttributeSite::kSpan, "span", span.name, tally);
  if (!span.events.empty()) {
    uint64_t omitted = 0;
    w.Key("events");
    w.BeginArray();
    for (const records::SpanEvent& event : span.events) {
      // Events past the budget are only counted, but an event that is written may still omit some
      // of its own attributes.
      if (OverBudget(out)) {
        ++omitted;
        continue;
      }
      w.BeginObject();
      w.Field("name", CutText(event.name, kMaxNameBytes));
      WriteAttributes(w, out, "attributes", event.attributes, AttributeSite::kSpanEvent, "span_event", event.name,
                      tally);
      w.EndObject();
    }
    w.EndArray();
    if (omitted > 0) w.Field("events_omitted", omitted);
  }
  if (!span.links.empty()) {
    uint64_t omitted = 0;
    w.Key("links");
    w.BeginArray();
    for (const records::SpanLink& link : span.links) {
      if (OverBudget(out)) {
        ++omitted;
        continue;
      }
      w.BeginObject();
      w.FieldOmitEmpty("trace_id", link.trace_id);
      w.FieldOmitEmpty("span_id", link.span_id);
      // Link attributes report the signal as "span", with the span's name.
      WriteAttributes(w, out, "attributes", link.attributes, AttributeSite::kSpanLink, "span", span.name, tally);
      w.EndObject();
    }
    w.EndArray();
    if (omitted > 0) w.Field("links_omitted", omitted);
  }
  w.EndObject();
  w.EndObject();
  out += '\n';
  // Counted only once the line is done, so the tally holds the advice from attributes, events and
  // links.
  CountSample("span", tally, stats);
}

void SampleWriter::WriteLog(const records::LogRecord& log, std::string& out, CheckStats& stats) {
  BeginLine(out);
  AdviceTally tally;
  json::Writer w(out);
  w.BeginObject();
  w.Key("log");
  w.BeginObject();
  w.FieldOmitEmpty("trace_id", log.trace_id);
  w.FieldOmitEmpty("span_id", log.span_id);
  w.FieldOmitEmpty("severity_number", log.severity_number);
  w.FieldOmitEmpty("severity_text", log.severity_text);
  w.FieldOmitEmpty("body", CutText(log.body, kMaxBodyBytes));
  WriteServiceRef(w, log.resource.service_name);
  WriteScopeRef(w, log.scope);
  WriteAttributes(w, out, "attributes", log.attributes, AttributeSite::kLog, "log", "", tally);
  w.EndObject();
  w.EndObject();
  out += '\n';
  CountSample("log", tally, stats);
}

void SampleWriter::WriteResource(const records::Resource& resource, std::string& out, CheckStats& stats) {
  BeginLine(out);
  AdviceTally tally;
  json::Writer w(out);
  w.BeginObject();
  w.Key("resource");
  w.BeginObject();
  WriteAttributes(w, out, "resource_attributes", resource.attributes, AttributeSite::kResource, "resource", "", tally);
  w.FieldOmitEmpty("schema_url", resource.schema_url);
  // The resource as a whole, for example its service name, is checked after its attributes, and
  // that advice goes into the resource object itself.
  scratch_.clear();
  rules_.CheckResource(resource.attributes, scratch_);
  WriteResult(w, scratch_, "resource", "", tally);
  w.EndObject();
  w.EndObject();
  out += '\n';
  CountSample("resource", tally, stats);
}

// signature_ points at the caller's string only during this call, so spans, logs and resources
// written later add nothing to it. The line budget is measured from where the point's JSON begins
// in out.
AdviceTally SampleWriter::RenderDataPoint(const records::MetricDataPoint& point, std::string& out,
                                          std::string& signature) {
  BeginLine(out);
  signature.clear();
  signature_ = &signature;
  AdviceTally tally;
  json::Writer w(out);
  w.BeginObject();
  WriteAttributes(w, out, "attributes", point.attributes, AttributeSite::kMetricPoint, "metric", point.name, tally);
  w.EndObject();
  signature_ = nullptr;
  return tally;
}

// Derives the instrument from the point's type and monotonicity, then checks name, instrument and
// unit together.
void SampleWriter::CheckMetric(const records::MetricDataPoint& point, std::vector<Advice>& out) const {
  rules_.CheckMetric(point.name, InstrumentOf(point), point.unit, out);
}

}  // namespace kelvra::weaver
