#include "dashboards/chart_program.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra::dashboards {
namespace {

std::string Parsed(std::string_view program) {
  std::string out;
  json::Writer w(out);
  WriteJson(w, ParseProgramText(program));
  return out;
}

constexpr const char* kNoDataJson = R"({"parseError":"no data('\u003cmetric\u003e') call found in program_text"})";

TEST(ChartProgramTest, Table) {
  struct Case {
    const char* program;
    const char* want;
  } cases[] = {
      // Metric, filters and aggregation.
      {"data('http.requests', filter=filter('service.name', 'cart') and filter('Region', 'eu-west')).sum().publish()",
       R"({"metricName":"http.requests","filters":{"Region":["eu-west"],"service.name":["cart"]},"aggregation":"sum"})"},
      {"A = data( 'cpu' ).publish(label='A')", R"({"metricName":"cpu"})"},
      // Negation: "not" before the call, in any case, also through parentheses.
      {"data('m', filter=not filter('service.name', 'cart')).publish()",
       R"({"metricName":"m","negatedFilters":{"service.name":["cart"]}})"},
      {"data('m', filter=filter('a', '1') and NOT ((filter('b', '2'))))",
       R"({"metricName":"m","filters":{"a":["1"]},"negatedFilters":{"b":["2"]}})"},
      {"data('m', filter=cannot filter('a', 'b'))", R"({"metricName":"m","filters":{"a":["b"]}})"},
      {"data('m', filter=_not filter('a', 'b') and not\n\t( filter('c', 'd')))",
       R"({"metricName":"m","filters":{"a":["b"]},"negatedFilters":{"c":["d"]}})"},
      // A negated group of several conditions is not applied: its keys are ignored.
      {"data('m', filter=not (filter('a', '1') and filter('b', '2')) and filter('c', '3'))",
       R"({"metricName":"m","filters":{"c":["3"]},"ignoredFilters":["a","b"]})"},
      // One multi-value call in a negated group is not compound.
      {"data('m', filter=not(filter('env', 'dev', 'test')))",
       R"({"metricName":"m","negatedFilters":{"env":["dev","test"]}})"},
      // Template placeholders and empty values are never applied.
      {"data('m', filter=filter('service.name', '${service}'))",
       R"({"metricName":"m","ignoredFilters":["service.name"]})"},
      {"data('m', filter=not filter('service.name', '${service}') and filter('x', ''))",
       R"({"metricName":"m","ignoredFilters":["service.name","x"]})"},
      {"data('m', filter=filter('env', '${env}') and filter('ENV', 'prod'))",
       R"({"metricName":"m","filters":{"ENV":["prod"]}})"},
      {"data('m', filter=filter('env', 'prod', '${x}', '') and filter('Env', 'prod') and filter('ENV', 'dev'))",
       R"({"metricName":"m","filters":{"env":["prod","prod","dev"]}})"},
      // Only the data call's own parentheses hold its filters (quotes are not counted).
      {"data('m(x', filter=filter('a', ')(')).sum(by=['host']); filter('b', 'c')",
       R"({"metricName":"m(x","filters":{"a":[")("]},"aggregation":"sum"})"},
      {"data('m', filter=filter('a', 'b')", R"({"metricName":"m","filters":{"a":["b"]}})"},
      // The aggregation comes from the first stream only, first token of the list wins.
      {"A = data('a').mean().publish(); B = data('b').max().publish()", R"({"metricName":"a","aggregation":"mean"})"},
      {"A = data('a').publish(); B = data('b').max().publish()", R"({"metricName":"a"})"},
      {"data('a').max().sum().publish()", R"({"metricName":"a","aggregation":"sum"})"},
      {"data('a').last()", R"({"metricName":"a","aggregation":"last"})"},
      {"data('lat').percentile(pct=95).publish()",
       R"({"metricName":"lat","aggregation":"percentile","percentile":95})"},
      {"data('lat').percentile( pct = 99.9 )", R"({"metricName":"lat","aggregation":"percentile","percentile":99.9})"},
      {"data('lat').percentile(pct=9.9.9).sum()", R"({"metricName":"lat","aggregation":"percentile"})"},
      // No data call of its own.
      {"", kNoDataJson},
      {"metadata('x').publish()", kNoDataJson},
      {"x.data('x')", kNoDataJson},
      {"data(\"x\")", kNoDataJson},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.program), c.want) << c.program;
}

// Programs that would make parsing expensive are refused, not half-applied.
TEST(ChartProgramTest, Limits) {
  std::string many_calls = "data('m', filter=";
  for (size_t i = 0; i <= kMaxFilterCalls; ++i) many_calls += "filter('k', 'v') and ";
  many_calls += "filter('k', 'v'))";
  std::string many_groups = "data('m', filter=";
  for (size_t i = 0; i <= kMaxNotGroups; ++i) many_groups += "not (";
  std::string at_limit = "data('m', filter=filter('a', 'b'))";
  at_limit += std::string(kMaxProgramBytes - at_limit.size(), ' ');

  EXPECT_EQ(ParseProgramText(many_calls).parse_error, kTooManyConditions);
  EXPECT_TRUE(ParseProgramText(many_calls).filters.empty());
  EXPECT_EQ(ParseProgramText(many_calls).metric_name, "m");
  EXPECT_EQ(ParseProgramText(many_groups).parse_error, kTooManyConditions);
  EXPECT_EQ(ParseProgramText(at_limit).parse_error, "");
  EXPECT_EQ(ParseProgramText(at_limit + " ").parse_error, kProgramTooLong);
}

}  // namespace
}  // namespace kelvra::dashboards
