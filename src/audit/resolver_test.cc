/*
 * Tests Resolver against a scratch workspace tree, with a second tree outside it as the target of
 * links and rejected paths. Every test runs twice, once per Resolution value, so both ways of
 * resolving paths must give the same reports, messages and logs. The cases cover the absent
 * report, configured paths, refused files, the size limit, the HTML and other served files, and
 * both kinds of staleness.
 */
#include "audit/resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "workspace/test_tree.h"

namespace kelvra::audit {
namespace {

using workspace::Resolution;
using workspace::testing::TestTree;

// Schema 1, with all three signals present and no findings. The commit slot is filled by plain
// text replacement in ReportWithCommit, not by a format call.
constexpr const char* kReport =
    R"({"schema_version":1,"kind":"otel-audit","meta":{"service_name":"cart","status":"Pass","commit":"%s"},)"
    R"("current_instrumentation":{"spans":[1],"metrics":[1],"logs":[1]},"findings":[]})";

std::string ReportWithCommit(const std::string& commit) {
  std::string s = kReport;
  // Only the first occurrence is replaced, so a commit that itself contains %s is inserted
  // verbatim.
  s.replace(s.find("%s"), 2, commit);
  return s;
}

// This is the message for an absent report; the refusal cases expect exactly this text too.
const std::string kNoReportMessage =
    "No instrumentation report found at otel-audit.json. Run $otel-audit to generate it.";

class ResolverTest : public ::testing::TestWithParam<Resolution> {
 protected:
  // An empty report path makes the resolver fall back to the default .observe/otel-audit.json.
  Resolver Make(const std::string& report_path = "") const {
    return Resolver(Config{tree_.root(), report_path}, GetParam());
  }
  // Build with the log captured.
  Report BuildLogged(const Resolver& resolver, std::string* log) const {
    ::testing::internal::CaptureStderr();
    // Refusals are logged to stderr, so the capture must surround Build itself.
    Report r = resolver.Build();
    *log = ::testing::internal::GetCapturedStderr();
    return r;
  }

  TestTree tree_;
  // This tree never lies inside tree_; links and rejected paths point into it.
  TestTree outside_;
};

TEST_P(ResolverTest, NoReport) {
  const Report r = Make().Build();
  EXPECT_FALSE(r.available);
  EXPECT_EQ(r.source, "otel-audit.json");
  EXPECT_EQ(r.message, kNoReportMessage);
}

TEST_P(ResolverTest, ConfiguredPaths) {
  // The default report exists too, so the rejected paths still give an available report, only read
  // from the default file.
  tree_.Write("reports/audit.json", ReportWithCommit(""));
  tree_.Write("reports/otel.html", "<html>");
  tree_.Write(".observe/otel-audit.json", ReportWithCommit(""));
  outside_.Write("audit.json", ReportWithCommit(""));
  struct Case {
    std::string configured;
    std::string source;
    bool html;
    const char* logged;
  } cases[] = {
      {"reports/audit.json", "audit.json", true, nullptr},
      {tree_.Path("reports/audit.json"), "audit.json", true, nullptr},
      {"", "otel-audit.json", false, nullptr},
      {"../" + outside_.root().substr(outside_.root().rfind('/') + 1) + "/audit.json", "otel-audit.json", false,
       "[audit] rejected report path with traversal component: ../"},
      {outside_.Path("audit.json"), "otel-audit.json", false, "[audit] rejected report path outside workspace root: /"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const Resolver resolver = Make(c.configured);
    const Report r = resolver.Build();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.available) << c.configured << ": " << r.message;
    EXPECT_EQ(r.source, c.source) << c.configured;
    EXPECT_EQ(r.has_html_report, c.html) << c.configured;
    // HTMLSource is the fixed HTML base name, whatever report path was configured.
    EXPECT_EQ(resolver.HTMLSource(), "otel.html");
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

TEST_P(ResolverTest, RefusedReportsReadAsAbsent) {
  outside_.Write("otel-audit.json", ReportWithCommit(""));
  struct Case {
    const char* name;
    std::function<void()> place;
    const char* logged;
  } cases[] = {
      {"link outside", [&] { tree_.Symlink(outside_.Path("otel-audit.json"), ".observe/otel-audit.json"); },
       "[audit] refused otel-audit.json: "},
      {"directory link outside", [&] { tree_.Symlink(outside_.root(), ".observe"); },
       "[audit] refused otel-audit.json: "},
      {"fifo",
       [&] {
         tree_.Mkdir(".observe");
         mkfifo(tree_.Path(".observe/otel-audit.json").c_str(), 0600);
       },
       "[audit] refused otel-audit.json: not a regular file"},
      {"directory", [&] { tree_.Mkdir(".observe/otel-audit.json"); },
       "[audit] refused otel-audit.json: not a regular file"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty .observe, so a link or FIFO left by the previous case cannot
    // remain.
    std::filesystem::remove_all(tree_.Path(".observe"));
    c.place();
    std::string log;
    const Report r = BuildLogged(Make(), &log);
    EXPECT_FALSE(r.available) << c.name;
    EXPECT_EQ(r.message, kNoReportMessage) << c.name;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    // The log may name the refused base name but never the outside tree's path.
    EXPECT_EQ(log.find(outside_.root()), std::string::npos) << log;
  }
}

TEST_P(ResolverTest, OversizedReport) {
  // 8 MiB plus one byte, so the message shows 8388609 against the 8388608 limit.
  tree_.Write(".observe/otel-audit.json", std::string(kMaxReportBytes + 1, ' '));
  const Report r = Make().Build();
  EXPECT_FALSE(r.available);
  EXPECT_EQ(r.message,
            "Could not read instrumentation report at otel-audit.json: otel-audit.json is too large "
            "(8388609 bytes, limit 8388608)");
  // A file exactly at the limit is read. Being all spaces, it then fails as JSON, which shows the
  // limit is inclusive.
  tree_.Write(".observe/otel-audit.json", std::string(kMaxReportBytes, ' '));
  EXPECT_NE(Make().Build().message.find("is not valid JSON"), std::string::npos);
}

TEST_P(ResolverTest, HtmlAndArtifacts) {
  tree_.Write(".observe/otel-audit.json", ReportWithCommit(""));
  tree_.Write(".observe/otel-instrumentation.html", "<p>instr</p>");
  // otel-instrumentation.html alone does not count; only otel.html is the HTML report.
  EXPECT_EQ(Make().ReadHTML().status().code(), StatusCode::kNotFound);
  EXPECT_FALSE(Make().Build().has_html_report);

  tree_.Write(".observe/otel.html", "<p>report</p>");
  // The same resolver is reused after the files change below, showing that each call reads the
  // disk afresh.
  const Resolver resolver = Make();
  EXPECT_TRUE(resolver.Build().has_html_report);
  const StatusOr<ServedFile> html = resolver.ReadHTML();
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(html->bytes, "<p>report</p>");
  struct Case {
    const char* name;
    const char* bytes;
    const char* type;
  } cases[] = {{"otel.html", "<p>report</p>", "text/html; charset=utf-8"},
               {"otel-instrumentation.html", "<p>instr</p>", "text/html; charset=utf-8"},
               {"otel-audit.json", nullptr, "application/json; charset=utf-8"}};
  // The JSON artifact's bytes are not compared; only its content type is.
  for (const Case& c : cases) {
    const StatusOr<ServedFile> a = resolver.ReadArtifact(c.name);
    ASSERT_TRUE(a.ok()) << c.name;
    if (c.bytes) {
      EXPECT_EQ(a->bytes, c.bytes);
    }
    EXPECT_EQ(a->content_type, c.type);
  }
  EXPECT_EQ(resolver.ReadArtifact("secrets.txt").status().code(), StatusCode::kNotFound);
  // This is not a table name, so it is refused before any path is joined.
  EXPECT_EQ(resolver.ReadArtifact("../otel.html").status().code(), StatusCode::kNotFound);

  // An oversized HTML file fails with TooLarge, not NotFound, and the message gives only the base
  // name.
  tree_.Write(".observe/otel.html", std::string(kMaxReportBytes + 1, 'x'));
  const StatusOr<ServedFile> big = resolver.ReadHTML();
  EXPECT_EQ(big.status().code(), StatusCode::kTooLarge);
  EXPECT_EQ(big.status().message(), "otel.html is too large (8388609 bytes, limit 8388608)");
  // A link to a file outside: the report page and the flag both treat it as absent.
  std::filesystem::remove(tree_.Path(".observe/otel.html"));
  outside_.Write("otel.html", "<p>elsewhere</p>");
  tree_.Symlink(outside_.Path("otel.html"), ".observe/otel.html");
  ::testing::internal::CaptureStderr();
  // Stderr is captured only to keep the refusal log out of the test output.
  EXPECT_EQ(resolver.ReadHTML().status().code(), StatusCode::kNotFound);
  EXPECT_FALSE(resolver.Build().has_html_report);
  ::testing::internal::GetCapturedStderr();
}

TEST_P(ResolverTest, StaleBySourceChanges) {
  tree_.Write("src/main.go", "package main");
  tree_.SetMtime("src/main.go", 1'700'000'000);
  // This file is written without a set time, so it is newer than the report. The first Build still
  // being fresh shows that the change scan ignores this directory.
  tree_.Write("node_modules/x/index.js", "x");
  tree_.Write(".observe/otel-audit.json", ReportWithCommit(""));
  // The report is 100 seconds newer than the source, so nothing changed after it.
  tree_.SetMtime(".observe/otel-audit.json", 1'700'000'100);
  Report r = Make().Build();
  EXPECT_FALSE(r.stale);
  EXPECT_EQ(r.stale_reason, "");
  // Moving the source 100 seconds past the report makes the report stale, with reason "changes".
  tree_.SetMtime("src/main.go", 1'700'000'200);
  r = Make().Build();
  EXPECT_TRUE(r.stale);
  EXPECT_EQ(r.stale_reason, "changes");
}

TEST_P(ResolverTest, StaleByCommit) {
  tree_.Write(".git/HEAD", "ref: refs/heads/main\n");
  // HEAD points at a branch file holding the full hash, which is the workspace commit every case
  // expects.
  tree_.Write(".git/refs/heads/main", "0123456789abcdef0123456789abcdef01234567\n");
  struct Case {
    const char* audit_commit;
    bool stale;
    const char* reason;
  } cases[] = {{"0123456", false, ""},
               {"0123456789ABCDEF0123456789ABCDEF01234567", false, ""},
               {"fedcba9", true, "commit"},
               {"", false, ""},
               {"not-hex", false, ""}};
  // A matching seven-character prefix and an upper-case full hash both count as the same commit.
  // An empty or non-hex audit commit is not compared, so it never marks the report stale.
  for (const Case& c : cases) {
    tree_.Write(".observe/otel-audit.json", ReportWithCommit(c.audit_commit));
    const Report r = Make().Build();
    ASSERT_TRUE(r.available) << r.message;
    EXPECT_EQ(r.workspace_commit, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(r.stale, c.stale) << c.audit_commit;
    EXPECT_EQ(r.stale_reason, c.reason) << c.audit_commit;
  }
}

TEST_P(ResolverTest, EmptyRootIsTheWorkingDirectory) {
  tree_.Write(".observe/otel-audit.json", ReportWithCommit(""));
  const std::string before = std::filesystem::current_path();
  // The working directory is changed only around construction. Build still finds the tree after
  // returning to the old directory, showing the root is fixed at construction.
  ASSERT_EQ(chdir(tree_.root().c_str()), 0);
  const Resolver resolver(Config{"", ""}, GetParam());
  ASSERT_EQ(chdir(before.c_str()), 0);
  EXPECT_EQ(resolver.workspace_root(), tree_.root());
  EXPECT_TRUE(resolver.Build().available);
}

// Adds Auto or Walk to each test name for the two resolutions.
INSTANTIATE_TEST_SUITE_P(Resolutions, ResolverTest, ::testing::Values(Resolution::kAuto, Resolution::kWalk),
                         [](const auto& info) { return info.param == Resolution::kAuto ? "Auto" : "Walk"; });

}  // namespace
}  // namespace kelvra::audit
