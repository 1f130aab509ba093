/*
 * Checks CollectSuggestionValues on plain strings: trimming, case-insensitive de-duplication,
 * prefix matching, sorting, the limit and its default.
 */
#include "query/suggestions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::query {
namespace {

TEST(CollectSuggestionValuesTest, TrimsDeduplicatesSortsAndCuts) {
  const std::vector<std::string> values = {" Checkout ", "checkout", "cart",    "",
                                           "  ",         "Cart",     "billing", "CHECKOUT-API"};
  const auto identity = [](const std::string& s) -> const std::string& { return s; };
  struct Case {
    int64_t limit;
    std::string prefix;
    std::vector<std::string> want;
  };
  // With limit 0, meaning 20, " Checkout " survives as "Checkout" and hides "checkout", "cart"
  // hides "Cart", and blanks drop. Sorting by lower-cased form gives billing, cart, checkout,
  // checkout-api, and "  cH " narrows these to the two starting with "ch".
  const Case cases[] = {
      {0, "", {"billing", "cart", "Checkout", "CHECKOUT-API"}},
      {2, "", {"billing", "cart"}},
      {0, "  cH ", {"Checkout", "CHECKOUT-API"}},
      {0, "x", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollectSuggestionValues(c.limit, c.prefix, values, identity), c.want)
        << "limit " << c.limit << " prefix '" << c.prefix << "'";
  }
}

TEST(CollectSuggestionValuesTest, DefaultLimitIsTwenty) {
  std::vector<std::string> values;
  for (int i = 0; i < 30; ++i) values.push_back("v" + std::to_string(100 + i));
  // Returning by value makes each projection a temporary, which exercises the kept-alive result
  // inside the collector.
  const auto identity = [](const std::string& s) { return s; };  // by value
  EXPECT_EQ(CollectSuggestionValues(-1, "", values, identity).size(), 20u);
}

}  // namespace
}  // namespace kelvra::query
