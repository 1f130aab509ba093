#pragma once
// URL pieces the HTTP layer needs: percent-decoding of paths and query
// texts, the query-string parser, and path cleaning.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::net {

// Decodes %XX escapes. In query mode "+" also becomes a blank. Returns false
// (leaving `out` unspecified) for a "%" not followed by two hex digits.
bool PathUnescape(std::string_view in, std::string* out);
bool QueryUnescape(std::string_view in, std::string* out);

// Percent-encodes everything but unreserved characters; blanks become "+".
std::string QueryEscape(std::string_view in);

// The values of a query string: keys may repeat, and keys keep the order in
// which they first appeared.
class QueryValues {
 public:
  // First value of `key`; empty when absent.
  std::string Get(std::string_view key) const;
  // Every value of `key` in order; empty when absent.
  std::vector<std::string> GetAll(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Add(std::string key, std::string value);
  bool empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }

 private:
  const std::vector<std::string>* Find(std::string_view key) const;
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

// Parses "a=1&b=2&a=3". Pairs are split at "&"; a pair without "=" has an
// empty value; a pair with a bad escape or containing ";" is skipped, as are
// empty pairs.
QueryValues ParseQuery(std::string_view raw_query);

// The canonical form of a URL path: a leading "/", no "." or ".." elements,
// no doubled slashes; a trailing slash is kept.
std::string CleanPath(std::string_view path);

}  // namespace kelvra::net
