/*
 * Checks the log queries against a small fixed store: the display severity taken from text or
 * number, newest-arrived-first ordering and limits, every include and exclude condition of the log
 * filter, the free-text query, the MCP wrapper and the filter-box suggestions. The fixture's
 * arrival order differs from its timestamp order, so the ordering tests can tell the two apart.
 */
#include "query/logs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/test_fixtures.h"

namespace kelvra::query {
namespace {

using testing::AddLogs;
using testing::AtMs;
using testing::LogFields;
using testing::MakeLog;
using testing::NewStore;
using testing::Project;
using Strings = std::vector<std::string>;

TEST(LogSeverityTest, DisplaySeverity) {
  struct Case {
    std::string text;
    int32_t number;
    std::string display;
  };
  // Trimmed text wins, and whitespace-only text counts as empty and falls back to the number, so
  // 17 gives "ERROR". Numbers map in blocks of four, so 10 is the second INFO step, "INFO2". The
  // numbers 0, 25 and -1 lie outside 1 to 24 and give nothing.
  const Case cases[] = {
      {"  warning \t", 13, "warning"},
      {"", 13, "WARN"},
      {"", 0, ""},
      {"", 1, "TRACE"},
      {"", 4, "TRACE4"},
      {"", 10, "INFO2"},
      {"", 24, "FATAL4"},
      {"", 25, ""},
      {"", -1, ""},
      {"   ", 17, "ERROR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayLogSeverity(MakeLog({.severity_number = c.number, .severity_text = c.text})), c.display)
        << "'" << c.text << "' " << c.number;
  }
}

// Arrival order l1..l6; l1 has the latest timestamp.
class LogQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timestamps rise from l2 (10) to l6 (50), while l1, added first, has the latest (100). l5 has
    // an empty service, and l3 has only a severity text.
    AddLogs(*store_,
            {
                {.body = "l1 connection timeout after 5s",
                 .service = "api",
                 .severity_number = 17,
                 .at_ms = 100,
                 .trace = "aaaa",
                 .span = "s1",
                 .scope = "net"},
                {.body = "l2 retrying",
                 .service = "api",
                 .severity_number = 13,
                 .at_ms = 10,
                 .trace = "aaaa",
                 .span = "s2",
                 .scope = "net"},
                {.body = "l3 warned", .service = "Größe", .severity_text = "warning", .at_ms = 20, .scope = "app"},
                {.body = "l4 started",
                 .service = "worker",
                 .severity_number = 9,
                 .severity_text = "INFO",
                 .at_ms = 30,
                 .trace = "bbbb"},
                {.body = "l5 done", .service = "", .severity_number = 9, .at_ms = 40},
                {.body = "l6 debug noise", .service = "worker", .severity_number = 5, .at_ms = 50},
            });
  }

  Strings Bodies(const LogRecordFilter& filter) {
    Strings out;
    // Keeps only the "lN" label at the start of each body, so the expectations stay short.
    for (const records::LogRecord& r : QueryLogRecordsFiltered(*store_, filter)) out.push_back(r.body.substr(0, 2));
    return out;
  }

  std::unique_ptr<store::Store> store_ = NewStore();
};

TEST_F(LogQueryTest, NewestArrivedFirstRegardlessOfTimestamp) {
  EXPECT_EQ(Bodies({}), (Strings{"l6", "l5", "l4", "l3", "l2", "l1"}));
  // Limit 2 keeps the two most recently added records, l6 and l5, not the two latest timestamps,
  // which would be l1 and l6.
  EXPECT_EQ(Bodies({.limit = 2}), (Strings{"l6", "l5"}));
  EXPECT_EQ(Project(QueryLogs(*store_, 1), &records::LogRecord::body), (Strings{"l6 debug noise"}));
}

TEST_F(LogQueryTest, FilterConditions) {
  struct Case {
    const char* name;
    LogRecordFilter filter;
    Strings want;
  };
  // Service, scope and display includes fold case but match the whole value: "warn" hits l2 (13
  // shows as WARN) but not l3's "warning". The severity_text condition sees only the stored text,
  // never the name derived from the number. Body conditions are substrings, so excluding "L"
  // removes every record. Trace and span ids compare exactly.
  const Case cases[] = {
      {"service", {.service_name = {.include = "API"}}, {"l2", "l1"}},
      {"service non-ascii pair", {.service_name = {.include = "GRÖßE"}}, {"l3"}},
      {"exclude service", {.service_name = {.exclude = "worker"}}, {"l5", "l3", "l2", "l1"}},
      {"display from number", {.severity_display = {.include = "warn"}}, {"l2"}},
      {"display from text", {.severity_display = {.include = "WARNING"}}, {"l3"}},
      {"exclude display", {.severity_display = {.exclude = "info"}}, {"l6", "l3", "l2", "l1"}},
      {"stored text only", {.severity_text = {.include = "WARN"}}, {}},
      {"stored text folded", {.severity_text = {.include = "info"}}, {"l4"}},
      {"exclude stored text", {.severity_text = {.exclude = "Warning"}}, {"l6", "l5", "l4", "l2", "l1"}},
      {"number", {.severity_number = {.include = 9}}, {"l5", "l4"}},
      {"exclude number", {.severity_number = {.exclude = 9}}, {"l6", "l3", "l2", "l1"}},
      {"body contains", {.body_contains = {.include = "TIMEOUT"}}, {"l1"}},
      {"exclude body", {.body_contains = {.exclude = "L"}}, {}},
      {"trace id exact", {.trace_id = {.include = "aaaa"}}, {"l2", "l1"}},
      {"trace id case-sensitive", {.trace_id = {.include = "AAAA"}}, {}},
      {"exclude trace id", {.trace_id = {.exclude = "aaaa"}}, {"l6", "l5", "l4", "l3"}},
      {"span id", {.span_id = {.include = "s2"}}, {"l2"}},
      {"exclude span id", {.span_id = {.exclude = "s2"}}, {"l6", "l5", "l4", "l3", "l1"}},
      {"scope", {.scope_name = {.include = "NET"}}, {"l2", "l1"}},
      {"exclude scope", {.scope_name = {.exclude = "net"}}, {"l6", "l5", "l4", "l3"}},
      {"after is strict", {.time = {.after = AtMs(40)}}, {"l6", "l1"}},
      {"from is inclusive", {.time = {.from = AtMs(40)}}, {"l6", "l5", "l1"}},
      {"before is strict", {.time = {.before = AtMs(20)}}, {"l2"}},
      {"to is inclusive", {.time = {.to = AtMs(20)}}, {"l3", "l2"}},
      {"query on display", {.query = "error"}, {"l1"}},
      {"query adjacent fields", {.query = "info info l4"}, {"l4"}},
      {"query words not split", {.query = "info started"}, {}},
      {"query on ids and scope", {.query = "aaaa s2 net"}, {"l2"}},
      {"limit after matching", {.service_name = {.include = "worker"}, .limit = 1}, {"l6"}},
  };
  // Time bounds look at timestamps: after 40 keeps l6 (50) and l1 (100), and from 40 adds l5. The
  // query is one case-folded substring over the record's fields joined by spaces. "info info l4"
  // spans adjacent fields of l4, while "info started" fails because "l4" sits between the words.
  for (const Case& c : cases) EXPECT_EQ(Bodies(c.filter), c.want) << c.name;
}

TEST_F(LogQueryTest, McpFilterSetsOnlyItsFields) {
  // Limit 0 falls back to the default. "RETRY" matches "retrying" because the body condition folds
  // case, and the empty severity argument adds no condition.
  EXPECT_EQ(Project(QueryLogsFiltered(*store_, "api", "", "RETRY", "aaaa", 0), &records::LogRecord::body),
            (Strings{"l2 retrying"}));
  EXPECT_EQ(QueryLogsFiltered(*store_, "", "", "", "", 3).size(), 3u);
}

TEST_F(LogQueryTest, Suggestions) {
  // Values are de-duplicated (l4 and l5 both show INFO) and sorted ignoring case, which is also
  // why "Größe" sits between "api" and "worker" below.
  EXPECT_EQ(QueryLogRecordFieldValues(*store_, "severityDisplay", "", {}, 0),
            (Strings{"DEBUG", "ERROR", "INFO", "WARN", "warning"}));
  // Own box cleared, other conditions kept.
  EXPECT_EQ(
      QueryLogRecordFieldValues(*store_, "severityDisplay", "w",
                                {.service_name = {.include = "api"}, .severity_display = {.include = "ERROR"}}, 0),
      (Strings{"WARN"}));
  // l5's empty service name is not offered.
  EXPECT_EQ(QueryLogRecordFieldValues(*store_, "serviceName", "", {}, 0), (Strings{"api", "Größe", "worker"}));
  EXPECT_EQ(QueryLogRecordFieldValues(*store_, "scopeName", "", {}, 0), (Strings{"app", "net"}));
  // Boxes other than the three supported ones return nothing, even when the records hold values
  // for them.
  EXPECT_TRUE(QueryLogRecordFieldValues(*store_, "traceId", "", {}, 0).empty());
  EXPECT_TRUE(QueryLogRecordFieldValues(*store_, "severityText", "", {}, 0).empty());
  EXPECT_TRUE(QueryLogRecordFieldValues(*NewStore(), "serviceName", "", {}, 0).empty());
}

TEST(LogLimitsTest, DefaultLimitIsNewestHundred) {
  auto store = NewStore();
  std::vector<LogFields> specs;
  // With 150 records and limit 0, the default of 100 keeps the newest arrivals, 149 down to 50,
  // and drops 0 to 49.
  for (int i = 0; i < 150; ++i) specs.push_back({.body = std::to_string(i)});
  AddLogs(*store, specs);
  const auto logs = QueryLogRecordsFiltered(*store, {.limit = 0});
  ASSERT_EQ(logs.size(), 100u);
  EXPECT_EQ(logs.front().body, "149");
  EXPECT_EQ(logs.back().body, "50");
}

}  // namespace
}  // namespace kelvra::query
