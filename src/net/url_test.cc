/*
 * Table-driven tests for query parsing, request-target splitting, CleanPath, and JoinHostPort and
 * SplitHostPort.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include "net/address.h"
#include "net/request.h"

namespace kelvra::net {
namespace {

TEST(ParseQueryTest, KeepsOrderAndRepeatsAndDecodes) {
  // Of ten pairs, "bad=%zz" (bad escape), "semi=1;2" (contains ";") and the empty pair from "&&"
  // are dropped, and the second "b" joins the first, leaving six keys: b, a, c, sp, "" and x.
  QueryValues q = ParseQuery("b=2&a=1&b=3&c&sp=a+b%20c&bad=%zz&semi=1;2&=empty&&x=%41");
  ASSERT_EQ(q.entries().size(), 6u);
  EXPECT_EQ(q.entries()[0].first, "b");
  EXPECT_EQ(q.entries()[1].first, "a");
  EXPECT_EQ(q.GetAll("b"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(q.Get("b"), "2");
  EXPECT_TRUE(q.Has("c"));
  EXPECT_EQ(q.Get("c"), "");
  EXPECT_EQ(q.Get("sp"), "a b c");
  EXPECT_FALSE(q.Has("bad"));
  EXPECT_FALSE(q.Has("semi"));
  EXPECT_EQ(q.Get(""), "empty");
  EXPECT_EQ(q.Get("x"), "A");
  EXPECT_EQ(q.Get("missing"), "");
  EXPECT_TRUE(q.GetAll("missing").empty());
}

TEST(RequestTargetTest, SplitsPathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    const char* raw_query;
    bool ok;
  } cases[] = {
      {"/api/x?y=1", "/api/x", "y=1", true},
      {"/a%20b/c+d", "/a b/c+d", "", true},
      {"http://host:3000/p?q", "/p", "q", true},
      {"/bad%zz", "/bad%zz", "", false},
      {"/%2", "/%2", "", false},
  };
  // The path is percent-decoded but keeps "+", an absolute-form target is reduced to its path, and
  // a bad escape leaves the path raw with target_ok false.
  for (const auto& c : cases) {
    Request r("GET", c.target);
    EXPECT_EQ(r.path(), c.path) << c.target;
    EXPECT_EQ(r.raw_query(), c.raw_query) << c.target;
    EXPECT_EQ(r.target_ok(), c.ok) << c.target;
  }
  Request r("GET", "/x?limit=5&limit=6&q=a+b");
  EXPECT_EQ(r.Query("limit"), "5");
  EXPECT_EQ(r.QueryAll("limit").size(), 2u);
  EXPECT_EQ(r.Query("q"), "a b");
  r.headers().Add("X-Thing", "one");
  // Header names are compared without regard to case.
  EXPECT_EQ(r.Header("x-thing"), "one");
}

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "/"},         {"/", "/"},         {"//", "/"},        {"/a/b/", "/a/b/"},
               {"/a//b", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/../b", "/b"},  {"/../a", "/a"},
               {"/a/b/..", "/a"}, {"a/b", "/a/b"},    {"/a/b/../", "/a/"}};
  // The table covers doubled slashes, ".", "..", ".." above the root, a missing leading "/" and a
  // kept trailing slash.
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(AddressTest, JoinAndSplit) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "3000"), "127.0.0.1:3000");
  // An IPv6 host is bracketed so its colons are not read as the port separator.
  EXPECT_EQ(JoinHostPort("::1", "3000"), "[::1]:3000");
  auto v6 = SplitHostPort("[::1]:80");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "80");
  auto empty_host = SplitHostPort(":0");
  ASSERT_TRUE(empty_host.ok());
  EXPECT_EQ(empty_host->host, "");
  // Rejected: no port, an unbracketed IPv6 address, an unclosed bracket.
  for (const char* bad : {"127.0.0.1", "::1:80", "[::1:80"}) EXPECT_FALSE(SplitHostPort(bad).ok()) << bad;
}

}  // namespace
}  // namespace kelvra::net
