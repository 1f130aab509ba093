/*
 * Tests the lsof parser, covering record extraction with pids carried forward, endpoint and
 * connection-name parsing, and client-pid matching. It also tests how SocketTuple normalises
 * addresses. ServerSide builds tuples the way the server sees a connection: its own address is
 * local and the client's is remote.
 */
#include "ingest/lsof_parser.h"

#include <gtest/gtest.h>

#include "ingest/socket_tuple.h"

namespace kelvra::ingest {
namespace {

SocketTuple ServerSide(std::string local, int local_port, std::string remote, int remote_port) {
  return SocketTuple{std::move(local), local_port, std::move(remote), remote_port};
}

TEST(LsofParserTest, RecordsKeepEverySocketNameWithItsProcess) {
  // Blank lines are skipped, a non-numeric pid becomes 0, "c" and "f" lines are ignored, and a
  // process with two names gives two records. The trailing CR is dropped.
  const char* output =
      "p1234\ncpython3\nf5\nn127.0.0.1:51000->127.0.0.1:4318\n"
      "\n"
      "pnot-a-number\ncodd\nf3\nn127.0.0.1:51000->127.0.0.1:4318\n"
      "p999\nckelvra\nf7\nn127.0.0.1:4318->127.0.0.1:51000\nf8\nn127.0.0.1:51000->127.0.0.1:4318\r\n";
  std::vector<LsofRecord> want = {
      {1234, "127.0.0.1:51000->127.0.0.1:4318"},
      {0, "127.0.0.1:51000->127.0.0.1:4318"},
      {999, "127.0.0.1:4318->127.0.0.1:51000"},
      {999, "127.0.0.1:51000->127.0.0.1:4318"},
  };
  EXPECT_EQ(ParseLsofOutput(output), want);
  EXPECT_TRUE(ParseLsofOutput("").empty());
  // An "n" line before any "p" line gets pid 0.
  EXPECT_EQ(ParseLsofOutput("n1.2.3.4:1->5.6.7.8:2\n"), (std::vector<LsofRecord>{{0, "1.2.3.4:1->5.6.7.8:2"}}));
}

TEST(LsofParserTest, Endpoints) {
  struct Case {
    const char* text;
    bool ok;
    Endpoint want;
  } cases[] = {
      {"127.0.0.1:4318", true, {"127.0.0.1", 4318}},
      {"  10.1.2.3:22 ", true, {"10.1.2.3", 22}},
      {"[::1]:443", true, {"::1", 443}},
      {"[::ffff:127.0.0.1]:5000", true, {"127.0.0.1", 5000}},
      {"::1:80", true, {"::1", 80}},
      {"localhost:http", false, {}},
      {"[::1]443", false, {}},
      {"no-port", false, {}},
      {"1.2.3.4:", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Endpoint got;
    // When parsing fails, the output is not checked.
    EXPECT_EQ(ParseEndpoint(c.text, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
  Endpoint local, remote;
  EXPECT_TRUE(ParseConnectionName("[::1]:5->[::1]:6", &local, &remote));
  EXPECT_EQ(local, (Endpoint{"::1", 5}));
  EXPECT_EQ(remote, (Endpoint{"::1", 6}));
  EXPECT_FALSE(ParseConnectionName("127.0.0.1:5", &local, &remote));
  EXPECT_FALSE(ParseConnectionName("127.0.0.1:5->127.0.0.1", &local, &remote));
}

TEST(LsofParserTest, ClientProcessIsTheOneWhoseLocalEndIsTheClient) {
  // This server listens on 4318; the client's port is 51000.
  const SocketTuple v4 = ServerSide("127.0.0.1", 4318, "127.0.0.1", 51000);
  const std::string listing =
      "p999\nn127.0.0.1:4318->127.0.0.1:51000\n"  // the server's own end
      "p0\nn127.0.0.1:51000->127.0.0.1:4318\n"    // no process id: skipped
      "p1234\nngarbage\nn127.0.0.1:51000->127.0.0.1:4318\n";
  // The first record is the server's own end, facing the wrong way. The second has pid 0, and
  // "garbage" does not parse. Only pid 1234's second name matches.
  auto pid = FindClientPid(ParseLsofOutput(listing), v4);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 1234);

  const SocketTuple v6 = ServerSide("::1", 4318, "::1", 51000);
  pid = FindClientPid(ParseLsofOutput("p42\nn[::1]:51000->[::1]:4318\n"), v6);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 42);

  // IPv4-mapped names still match an IPv4 tuple.
  pid = FindClientPid(ParseLsofOutput("p42\nn[::ffff:127.0.0.1]:51000->[::ffff:127.0.0.1]:4318\n"), v4);
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(*pid, 42);

  pid = FindClientPid(ParseLsofOutput("p999\nn127.0.0.1:4318->127.0.0.1:51000\n"), v4);
  // The error names the tuple's local end first, then its remote end.
  EXPECT_EQ(pid.status().message(), "no matching lsof record for 127.0.0.1:4318->127.0.0.1:51000");
}

TEST(SocketTupleTest, KeysAndAddresses) {
  auto t = SocketTupleFromAddresses("127.0.0.1:4318", "[::ffff:127.0.0.1]:50000");
  ASSERT_TRUE(t.ok()) << t.status().message();
  // The key puts the remote address and port first, then the local ones, with the IPv4-mapped
  // prefix removed.
  EXPECT_EQ(t->AddressKey(), "127.0.0.1|50000|127.0.0.1|4318");

  t = SocketTupleFromAddresses("[::1]:4318", "[0:0::1]:50000");
  ASSERT_TRUE(t.ok());
  // "0:0::1" is written the same way as "::1", so both ends produce one key.
  EXPECT_EQ(t->AddressKey(), "::1|50000|::1|4318");

  EXPECT_FALSE(SocketTupleFromAddresses("", "127.0.0.1:1").ok());
  EXPECT_FALSE(SocketTupleFromAddresses("127.0.0.1:4318", "pipe").ok());
  EXPECT_FALSE(SocketTupleFromAddresses("localhost:4318", "127.0.0.1:1").ok());
}

}  // namespace
}  // namespace kelvra::ingest
