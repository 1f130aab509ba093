/*
 * Tests the install command's configuration writers through their public calls. ConfigureMcp
 * chooses the JSON or TOML writer by McpConfigTarget::format, and UpsertJsonMcpServer and
 * UpsertCodexMcpServer make the edits. The shared-URL and health-detection helpers decide what the
 * entry points at. Each case works in its own TempDir and compares whole file texts, so key order,
 * indentation and the final line break are part of what is checked. Health requests go to
 * FakeHealth, a table-driven HealthGetter, so nothing reaches the network and the order of
 * requests can be asserted.
 */
#include "cli/agent_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "cli/install_test_files.h"
#include "cli/shared_state.h"

namespace kelvra::cli {
namespace {

using testing::IsLink;
using testing::LinkText;
using testing::List;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Only format, path and servers key are set; every other field keeps its default. As
// StartingPoints shows, with those defaults a local entry has no "type" key.
McpConfigTarget JsonTarget(const std::string& path, const std::string& servers_key = "mcpServers") {
  McpConfigTarget t;
  t.format = "json";
  t.path = path;
  t.servers_key = servers_key;
  return t;
}

// Per KiroKeepsItsSettingsAndSameUrlFields, preserve_fields are carried over from the old kelvra
// entry in every case. preserve_same_url_fields are carried over only when the old entry's url
// equals the new shared URL.
McpConfigTarget KiroTarget(const std::string& path) {
  McpConfigTarget t = JsonTarget(path);
  t.preserve_fields = {"autoApprove", "disabled", "disabledTools", "timeout"};
  t.preserve_same_url_fields = {"headers", "env", "oauth", "oauthScopes"};
  return t;
}

TEST(JsonMcpConfigTest, KeepsOtherServersAndKeysAndReplacesOnlyOurEntry) {
  TempDir dir;
  const std::string path = dir / ".claude.json";
  WriteFile(path, R"({
  "numStartups": 18446744073709551617,
  "ratio": 1.50,
  "mcpServers": {
    "other": {"command": "other-server", "args": ["--x"], "env": {"TOKEN": "a<b"}},
    "kelvra": {"command": "/old/kelvra", "args": ["--old"], "extra": true}
  },
  "projects": {"/work": {"allowedTools": []}}
})");
  // The kelvra entry is rebuilt rather than merged: "extra" and "--old" disappear. The other
  // server, the unrelated top-level keys and spellings such as 18446744073709551617 and 1.50
  // survive. The whole file is rewritten sorted, a "<" inside another server's env comes back
  // escaped, and the file ends with a line break.
  ASSERT_TRUE(ConfigureMcp(JsonTarget(path), "/home/u/.claude/skills/kelvra/kelvra", "").ok());
  EXPECT_EQ(ReadFile(path),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"kelvra\": {\n"
            "      \"args\": [],\n"
            "      \"command\": \"/home/u/.claude/skills/kelvra/kelvra\"\n"
            "    },\n"
            "    \"other\": {\n"
            "      \"args\": [\n"
            "        \"--x\"\n"
            "      ],\n"
            "      \"command\": \"other-server\",\n"
            "      \"env\": {\n"
            "        \"TOKEN\": \"a\\u003cb\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"numStartups\": 18446744073709551617,\n"
            "  \"projects\": {\n"
            "    \"/work\": {\n"
            "      \"allowedTools\": []\n"
            "    }\n"
            "  },\n"
            "  \"ratio\": 1.50\n"
            "}\n");
}

TEST(JsonMcpConfigTest, EntryShapesPerTarget) {
  struct Case {
    const char* name;
    bool local_type;
    bool remote_type;
    const char* shared_url;
    const char* entry;
  } cases[] = {
      // Copilot: "type" in both forms; keys come out args, command, type.
      {"copilot local", true, true, "",
       "{\n      \"args\": [],\n      \"command\": \"/bin/kelvra\",\n      \"type\": \"stdio\"\n    }"},
      {"copilot shared", true, true, "http://127.0.0.1:3000/mcp",
       "{\n      \"type\": \"http\",\n      \"url\": \"http://127.0.0.1:3000/mcp\"\n    }"},
      // Cursor, Claude Code, Windsurf: no type for a local process.
      {"cursor local", false, true, "", "{\n      \"args\": [],\n      \"command\": \"/bin/kelvra\"\n    }"},
      {"cursor shared", false, true, "http://h/mcp",
       "{\n      \"type\": \"http\",\n      \"url\": \"http://h/mcp\"\n    }"},
      // Kiro: never a type.
      {"kiro shared", false, false, "http://h/mcp", "{\n      \"url\": \"http://h/mcp\"\n    }"},
  };
  // Each case starts from no file and uses "servers" as the key. include_local_type adds "type":
  // "stdio" to a command entry, and include_remote_type adds "type": "http" to a url entry. A
  // shared URL replaces command and args with url alone, and keys still come out in byte order.
  for (const Case& c : cases) {
    TempDir dir;
    McpConfigTarget target = JsonTarget(dir / "mcp.json", "servers");
    target.include_local_type = c.local_type;
    target.include_remote_type = c.remote_type;
    ASSERT_TRUE(ConfigureMcp(target, "/bin/kelvra", c.shared_url).ok()) << c.name;
    EXPECT_EQ(ReadFile(target.path), std::string("{\n  \"servers\": {\n    \"kelvra\": ") + c.entry + "\n  }\n}\n")
        << c.name;
  }
}

TEST(JsonMcpConfigTest, KiroKeepsItsSettingsAndSameUrlFields) {
  const std::string existing = R"({"mcpServers": {"kelvra": {
      "url": "http://h:3000/mcp", "disabled": true, "autoApprove": ["ondrel_status"], "timeout": 60000,
      "headers": {"X-A": "1"}, "env": {"A": "b"}, "note": "dropped"}}})";
  struct Case {
    const char* name;
    const char* shared_url;
    bool keeps_same_url_fields;
  } cases[] = {
      {"local install", "", false},
      {"same url", "http://h:3000/mcp", true},
      {"other url", "http://other:3000/mcp", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "mcp.json";
    WriteFile(path, existing);
    // The old entry holds kept settings, same-URL fields and an unknown "note". In all three cases
    // the settings survive and "note" is dropped, so fields are kept only by name. headers and env
    // survive only when the new shared URL matches the old url; a local install drops them too.
    ASSERT_TRUE(ConfigureMcp(KiroTarget(path), "/bin/kelvra", c.shared_url).ok()) << c.name;
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("\"disabled\": true"), std::string::npos) << c.name;
    EXPECT_NE(text.find("\"autoApprove\": [\n        \"ondrel_status\"\n      ]"), std::string::npos) << c.name;
    EXPECT_NE(text.find("\"timeout\": 60000"), std::string::npos) << c.name;
    EXPECT_EQ(text.find("\"note\""), std::string::npos) << c.name;
    EXPECT_EQ(text.find("\"headers\"") != std::string::npos, c.keeps_same_url_fields) << c.name;
    EXPECT_EQ(text.find("\"env\"") != std::string::npos, c.keeps_same_url_fields) << c.name;
  }
}

TEST(JsonMcpConfigTest, StartingPoints) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool ok;
    const char* error;  // after the path
  } cases[] = {
      {"missing file", nullptr, true, ""},
      {"null document", "null\n", true, ""},
      {"servers key null", R"({"mcpServers": null})", true, ""},
      {"our entry not an object", R"({"mcpServers": {"kelvra": "x"}})", true, ""},
      {"empty file", "", false, ": unexpected end of JSON input"},
      {"comment", "// mine\n{}", false, ": invalid character '/' looking for beginning of value at offset 0"},
      {"a list", "[]", false, ": the file holds a list, not a JSON object"},
      {"servers a list", R"({"mcpServers": []})", false,
       ": \"mcpServers\" holds a list, not an object of MCP servers; fix or remove it and run install again"},
      {"servers a string", R"({"mcpServers": "x"})", false,
       ": \"mcpServers\" holds a string, not an object of MCP servers; fix or remove it and run install again"},
  };
  // The path lies in a "sub" folder that does not exist yet, so the passing cases also show that
  // missing parent folders are created. A null document, a null servers value and a kelvra entry
  // that is not an object are all replaced by a fresh entry. A document or servers value of
  // another kind is refused with KindName's wording.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "sub/mcp.json";
    if (c.content != nullptr) WriteFile(path, c.content);
    const Status s = ConfigureMcp(JsonTarget(path), "/bin/kelvra", "");
    EXPECT_EQ(s.ok(), c.ok) << c.name << ": " << s.message();
    if (c.ok) {
      EXPECT_EQ(ReadFile(path),
                "{\n  \"mcpServers\": {\n    \"kelvra\": {\n      \"args\": [],\n      \"command\": "
                "\"/bin/kelvra\"\n    }\n  }\n}\n")
          << c.name;
    } else {
      // The parser's message is kept whole behind "failed to parse " and the path, so its offset
      // still points into the file's own bytes. The next check requires that a refused file keeps
      // its exact old content.
      EXPECT_EQ(s.message(), "failed to parse " + path + c.error) << c.name;
      EXPECT_EQ(ReadFile(path), c.content) << c.name << ": a refused file is left as it was";
    }
  }
}

TEST(JsonMcpConfigTest, MissingServersKeyNamesTheTracker) {
  TempDir dir;
  // The empty second argument is the servers key; an empty key is refused with the exact message
  // below instead of writing under a blank name.
  const Status s = UpsertJsonMcpServer(dir / "x.json", "", {}, {}, {});
  EXPECT_EQ(s.message(),
            "serversKey is not configured for this target \u2014 open an issue at "
            "https://github.com/kelvra/kelvra/issues to request support");
}

TEST(ConfigFileWriteTest, KeepsModeAndLinksAndLeavesNoTemporaryFile) {
  // Both formats must write through a symlink. The link stays a link with its relative text, the
  // real file gets the new content and keeps 0600, and the folder listing shows that no temporary
  // file is left beside it.
  for (const char* format : {"json", "toml"}) {
    TempDir dir;
    // A private file, reached through a relative link in another folder.
    const std::string real = dir / "dotfiles/agent.conf";
    WriteFile(real, std::string(format) == "json" ? "{}" : "model = \"x\"\n", 0600);
    const std::string link = dir / "home/agent.conf";
    std::filesystem::create_directories(dir / "home");
    ASSERT_EQ(::symlink("../dotfiles/agent.conf", link.c_str()), 0);

    McpConfigTarget target = JsonTarget(link);
    target.format = format;
    ASSERT_TRUE(ConfigureMcp(target, "/bin/kelvra", "").ok()) << format;
    EXPECT_TRUE(IsLink(link)) << format;
    EXPECT_EQ(LinkText(link), "../dotfiles/agent.conf") << format;
    EXPECT_NE(ReadFile(real).find("/bin/kelvra"), std::string::npos) << format;
    EXPECT_EQ(ModeOf(real), 0600u) << format;
    EXPECT_EQ(List(dir / "dotfiles"), std::vector<std::string>{"agent.conf"}) << format;

    // A new file is 0644 whatever the umask.
    const mode_t old_mask = ::umask(0077);
    target.path = dir / "new/agent.conf";
    ASSERT_TRUE(ConfigureMcp(target, "/bin/kelvra", "").ok()) << format;
    ::umask(old_mask);
    EXPECT_EQ(ModeOf(target.path), 0644u) << format;
    EXPECT_EQ(ModeOf(dir / "new"), 0755u) << format;
  }
}

TEST(ConfigFileWriteTest, UnreadableConfigurationIsReported) {
  TempDir dir;
  // A directory standing at the config path makes reading fail. The JSON and TOML writers each put
  // their own wording and the quoted path before the system error text, and a format other than
  // "json" or "toml" is refused by name.
  std::filesystem::create_directories(dir / "mcp.json");
  EXPECT_EQ(ConfigureMcp(JsonTarget(dir / "mcp.json"), "/bin/kelvra", "").message(),
            "read JSON MCP config \"" + (dir / "mcp.json") + "\": Is a directory");
  McpConfigTarget codex = JsonTarget(dir / "mcp.json");
  codex.format = "toml";
  EXPECT_EQ(ConfigureMcp(codex, "/bin/kelvra", "").message(),
            "read codex MCP config \"" + (dir / "mcp.json") + "\": Is a directory");
  codex.format = "yaml";
  EXPECT_EQ(ConfigureMcp(codex, "/bin/kelvra", "").message(), "unsupported MCP config format: yaml");
}

// The exact text UpsertCodexMcpServer writes for a local binary: marker lines around one
// [mcp_servers.kelvra] table with enabled, command and empty args, ending in a line break.
constexpr const char* kLocalBlock =
    "# BEGIN KELVRA MCP CONFIG\n"
    "[mcp_servers.kelvra]\n"
    "enabled = true\n"
    "command = \"/h/.codex/skills/kelvra/kelvra\"\n"
    "args = []\n"
    "# END KELVRA MCP CONFIG\n";

TEST(CodexMcpConfigTest, ManagedBlockAtTheEndWithUserContentKept) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::string expected;
  } cases[] = {
      {"missing file", nullptr, kLocalBlock},
      {"empty file", "", kLocalBlock},
      {"only blank lines", "\n\n  \n", kLocalBlock},
      {"user content", "model = \"o3\"  # mine\n\n[profiles.fast]\nmodel = \"x\"\n\n\n",
       std::string("model = \"o3\"  # mine\n\n[profiles.fast]\nmodel = \"x\"\n\n") + kLocalBlock},
      {"block in the middle, hand-written tables, other servers",
       "a = 1\r\n"
       "  # BEGIN KELVRA MCP CONFIG  \n"
       "[mcp_servers.kelvra]\nurl = \"http://old\"\n"
       "# END KELVRA MCP CONFIG\n"
       "[mcp_servers.other]\ncommand = \"o\"\n"
       "[mcp_servers.kelvra.env]\nA = \"b\"\n"
       "[mcp_servers.kelvra]\ncommand = \"old\"\n"
       "[mcp_servers.kelvra2]\ncommand = \"k2\"\n"
       "[tui]\n# trailing comment\n",
       std::string("a = 1\r\n"
                   "[mcp_servers.other]\ncommand = \"o\"\n"
                   "[mcp_servers.kelvra2]\ncommand = \"k2\"\n"
                   "[tui]\n# trailing comment\n\n") +
           kLocalBlock},
      {"begin without end drops the rest", "a = 1\n# BEGIN KELVRA MCP CONFIG\nb = 2\n",
       std::string("a = 1\n\n") + kLocalBlock},
      {"end outside a block stays", "# END KELVRA MCP CONFIG\nb = 2\n",
       std::string("# END KELVRA MCP CONFIG\nb = 2\n\n") + kLocalBlock},
  };
  // In every case the managed block ends up last, after exactly one blank line. Its old copy is
  // removed, including marker lines that carry extra blanks, and so is each hand-written
  // [mcp_servers.kelvra] table with subtables such as .env. Similar names such as kelvra2, other
  // servers, "\r\n" endings and comments stay. Extra trailing blank lines shrink to that one
  // separator, and a file of only blank lines becomes just the block. A BEGIN without END drops
  // everything after it, while an END outside a block is ordinary text.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / ".codex/config.toml";
    if (c.content != nullptr) WriteFile(path, c.content);
    // With the empty second argument the local command form is expected. Running the call twice
    // and comparing the texts shows the edit is idempotent: the block written by the first run is
    // found and replaced, not duplicated.
    ASSERT_TRUE(UpsertCodexMcpServer(path, "", "/h/.codex/skills/kelvra/kelvra", {}).ok()) << c.name;
    EXPECT_EQ(ReadFile(path), c.expected) << c.name;
    // A second run changes nothing.
    ASSERT_TRUE(UpsertCodexMcpServer(path, "", "/h/.codex/skills/kelvra/kelvra", {}).ok()) << c.name;
    EXPECT_EQ(ReadFile(path), c.expected) << c.name;
  }
}

TEST(CodexMcpConfigTest, SharedBlockAndQuoting) {
  // With a URL the block has a url line instead of command and args, and the URL's quotes are
  // escaped as in a TOML basic string.
  EXPECT_EQ(RenderCodexManagedBlock("http://h:3000/mcp?a=\"b\"", "", {}),
            "# BEGIN KELVRA MCP CONFIG\n[mcp_servers.kelvra]\nenabled = true\n"
            "url = \"http://h:3000/mcp?a=\\\"b\\\"\"\n# END KELVRA MCP CONFIG\n");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"C:\\Program Files\\kelvra.exe", "\"C:\\\\Program Files\\\\kelvra.exe\""},
      {"a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
      {std::string("x\x01y\x7f", 4), "\"x\\u0001y\\u007F\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteToml(c.in), c.out) << c.in;
  EXPECT_EQ(RenderTomlStringArray({}), "[]");
  EXPECT_EQ(RenderTomlStringArray({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
}

TEST(SharedUrlTest, Normalisation) {
  struct Case {
    const char* raw;
    const char* normalised;
  } cases[] = {
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000/mcp"},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/mcp"},
      {"http://host:9000/base/", "http://host:9000/base/mcp"},
      {"http://host/mcp/", "http://host/mcp"},
      {"http://host/mcp//", "http://host/mcp"},
      {"https://host/a/mcp", "https://host/a/mcp"},
      {"http://host/mcpx", "http://host/mcpx/mcp"},
      {"HTTP://Host:3000?x=1#frag", "http://Host:3000/mcp?x=1#frag"},
      {"http://[::1]:3000", "http://[::1]:3000/mcp"},
      {"http://user:pw@host", "http://user:pw@host/mcp"},
  };
  // Per these cases, the path is made to end in exactly one "/mcp". Trailing slashes are stripped
  // and a final "mcp" segment is kept; anything else gets "/mcp" appended, so "/base/" becomes
  // "/base/mcp" and "/mcpx" becomes "/mcpx/mcp". The scheme is lower-cased while the host keeps
  // its case, and query and fragment follow the new path.
  for (const Case& c : cases) {
    StatusOr<std::string> url = NormalizeSharedUrl(c.raw, "--shared-url");
    ASSERT_TRUE(url.ok()) << c.raw << ": " << url.status().message();
    EXPECT_EQ(*url, c.normalised) << c.raw;
  }
}

TEST(SharedUrlTest, Refusals) {
  struct Case {
    const char* raw;
    const char* error;
  } cases[] = {
      {"ftp://host", "invalid --shared-url: ftp://host must use http or https"},
      {"http:///mcp", "invalid --shared-url: http:///mcp is missing a host"},
      {"http://:3000", "invalid --shared-url: http://:3000 is missing a host"},
      {"http:host", "invalid --shared-url: http:host is missing a host"},
      {"localhost:3000", "invalid --shared-url: localhost:3000 must use http or https"},
      {"127.0.0.1:3000", "invalid --shared-url: 127.0.0.1:3000 must use http or https"},
      {"://x", "invalid --shared-url: parse \"://x\": missing protocol scheme"},
      {"http://host:abc", "invalid --shared-url: parse \"http://host:abc\": invalid port \":abc\" after host"},
      {"http://[::1", "invalid --shared-url: parse \"http://[::1\": missing ']' in host"},
      {"http://host/%zz", "invalid --shared-url: parse \"http://host/%zz\": invalid URL escape \"%zz\""},
      {"http://host/\n", "invalid --shared-url: parse \"http://host/\\n\": net/url: invalid control character in URL"},
  };
  // NormalizeSharedUrl and ValidateSharedUrl must give identical messages. The second argument
  // only names the source after "invalid ", as the final check shows with another label. A bare
  // host:port and "http:host" fail the scheme and host checks, not the parser.
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeSharedUrl(c.raw, "--shared-url").status().message(), c.error) << c.raw;
    EXPECT_EQ(ValidateSharedUrl(c.raw, "--shared-url").message(), c.error) << c.raw;
  }
  EXPECT_EQ(NormalizeSharedUrl("ftp://h", "detected shared ondrel URL").status().message(),
            "invalid detected shared ondrel URL: ftp://h must use http or https");
}

// Answers from a table of URLs; anything else is a transport failure.
struct FakeHealth {
  std::map<std::string, HttpAnswer> answers;
  std::vector<std::string> asked;
  // Every URL is recorded in order before the lookup, so tests can see which addresses were tried
  // even when all of them fail. The lambda captures this, so the FakeHealth must outlive the
  // getter it hands out.
  HealthGetter Getter() {
    return [this](const std::string& url) -> StatusOr<HttpAnswer> {
      asked.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return Status::Error("Couldn't connect to server");
      return it->second;
    };
  }
};

TEST(SharedServerDetectionTest, OnlyAKelvraHealthAnswerCounts) {
  const std::string url = "http://127.0.0.1:4000/api/health";
  struct Case {
    const char* name;
    long status;
    const char* body;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"kelvra with its MCP endpoint", 200,
       R"({"apiVersion":"v1","kind":"kelvra","endpoints":{"mcp":" http://127.0.0.1:4000/mcp ","rest":""}})",
       "http://127.0.0.1:4000/mcp"},
      {"no MCP endpoint", 200, R"({"apiVersion":"v1","kind":"kelvra","endpoints":{"mcp":""}})",
       "http://127.0.0.1:3000/mcp"},
      {"no endpoints", 200, R"({"apiVersion":"v1","kind":"kelvra"})", "http://127.0.0.1:3000/mcp"},
      {"another kind", 200, R"({"apiVersion":"v1","kind":"collector","endpoints":{"mcp":"http://x/mcp"}})", nullptr},
      {"another version", 200, R"({"apiVersion":"v2","kind":"kelvra"})", nullptr},
      {"kind in another case", 200, R"({"apiVersion":"v1","kind":"Kelvra"})", nullptr},
      {"not 200", 503, R"({"apiVersion":"v1","kind":"kelvra"})", nullptr},
      {"not JSON", 200, "<html>", nullptr},
      {"endpoints of another shape", 200, R"({"apiVersion":"v1","kind":"kelvra","endpoints":{"mcp":1}})", nullptr},
  };
  // Only a 200 answer whose JSON has apiVersion "v1" and kind exactly "kelvra" counts. The mcp
  // endpoint is trimmed of blanks. When it is empty or missing, the result is a fixed URL on port
  // 3000, not one built from the health URL's port 4000. An mcp value that is not a string rejects
  // the answer.
  for (const Case& c : cases) {
    FakeHealth fake;
    fake.answers[url] = HttpAnswer{c.status, c.body};
    const std::optional<std::string> found = DetectSharedOndrelUrl(url, fake.Getter());
    EXPECT_EQ(found.has_value(), c.found != nullptr) << c.name;
    if (found && c.found) {
      EXPECT_EQ(*found, c.found) << c.name;
    }
  }
  FakeHealth nobody;
  // With an empty table every request is a transport failure, and that also gives no result.
  EXPECT_FALSE(DetectSharedOndrelUrl(url, nobody.Getter()).has_value());
}

TEST(SharedServerDetectionTest, StateFileFirstThenTheDefaultAddress) {
  TempDir home;
  const std::string state_path = home / ".kelvra/shared-ondrel.json";
  const std::string kelvra_health = R"({"apiVersion":"v1","kind":"kelvra","endpoints":{"mcp":"MCP"}})";
  const auto answer = [&](const std::string& mcp) {
    std::string body = kelvra_health;
    body.replace(body.find("MCP"), 3, mcp);
    return HttpAnswer{200, body};
  };

  // No state file: only the default address is asked.
  {
    FakeHealth fake;
    fake.answers["http://default/api/health"] = answer("http://default/mcp");
    // With no state file only the default health URL is asked, and its mcp endpoint is returned.
    EXPECT_EQ(DetectConfiguredSharedOndrelUrl(state_path, fake.Getter(), "http://default/api/health"),
              "http://default/mcp");
    EXPECT_EQ(fake.asked, std::vector<std::string>{"http://default/api/health"});
  }

  SharedOndrelState state;
  state.health_url = "http://127.0.0.1:4100/api/health";
  state.mcp_url = "http://127.0.0.1:4100/mcp";
  state.pid = 1;
  // The written state names a server; later blocks edit this file to show how each kind of state
  // file is handled.
  ASSERT_TRUE(WriteSharedOndrelState(state_path, state).ok());

  // A live server named by the state file wins.
  {
    FakeHealth fake;
    fake.answers[state.health_url] = answer(state.mcp_url);
    fake.answers["http://default/api/health"] = answer("http://default/mcp");
    EXPECT_EQ(DetectConfiguredSharedOndrelUrl(state_path, fake.Getter(), "http://default/api/health"), state.mcp_url);
  }
  // A stale file (its server is gone) and nothing at the default address: no detection.
  {
    FakeHealth fake;
    EXPECT_FALSE(DetectConfiguredSharedOndrelUrl(state_path, fake.Getter(), "http://default/api/health").has_value());
    // When both requests fail, the asked list proves the order: the state file's health URL first,
    // then the default.
    EXPECT_EQ(fake.asked, (std::vector<std::string>{state.health_url, "http://default/api/health"}));
  }
  // A state file without a health URL is skipped.
  {
    // A health URL of only blanks counts as none, so the state file is skipped without any
    // request.
    state.health_url = "  ";
    ASSERT_TRUE(WriteSharedOndrelState(state_path, state).ok());
    FakeHealth fake;
    EXPECT_FALSE(DetectSharedOndrelUrlFromStateFile(state_path, fake.Getter()).has_value());
    EXPECT_TRUE(fake.asked.empty());
  }
  // An unreadable state file is skipped too.
  {
    // A state file that is not JSON is skipped as well, with no detection.
    WriteFile(state_path, "{not json");
    FakeHealth fake;
    EXPECT_FALSE(DetectSharedOndrelUrlFromStateFile(state_path, fake.Getter()).has_value());
  }
}

}  // namespace
}  // namespace kelvra::cli
