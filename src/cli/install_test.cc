/*
 * Tests the installer end to end: the embedded skill pack's layout, the normalising of target
 * names, and whole installs through RunInstallTargets with an injected InstallEnvironment. The
 * InstallTest fixture gives each test its own temporary folder with a home, a configuration
 * folder, an executable and a weaver beside it. Its fake getenv reads variables_, its health probe
 * records each URL in probed_ and answers from health_, and printed text collects in out_. Tests
 * compare exact output, file contents, modes, link texts and backups. Most set
 * KELVRA_DISABLE_SHARED_ONDREL_DETECTION so that no shared server is looked for.
 */
#include "cli/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/config_file.h"
#include "cli/install_test_files.h"
#include "cli/skill_pack.h"

namespace kelvra::cli {
namespace {

using testing::Exists;
using testing::IsLink;
using testing::LinkText;
using testing::List;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Kept in sorted order, because HoldsTheDocumentedLayout builds its list by walking a std::set and
// compares the two vectors element by element; "brevane-dashboard" sorts before
// "brevane-dashboard-publish" because a prefix sorts first.
const std::vector<std::string> kSkills = {
    "brevane-configure",
    "brevane-dashboard",
    "brevane-dashboard-publish",
    "brevane-dashboard-sync",
    "brevane-detector-publish",
    "brevane-sync",
    "otel-audit",
    "otel-instrument",
    "otel-verify",
};

// A skill is a folder exactly one level under _skills that holds a SKILL.md; other folders, such
// as references, and the guide files are part of the pack but are not skills.
TEST(SkillPackTest, HoldsTheDocumentedLayout) {
  // The set drops duplicates, so a folder reached through many files is counted once.
  std::set<std::string> folders = {"_skills"};
  std::set<std::string> files;
  for (const EmbeddedFile& f : SkillPackFiles()) {
    const std::string path(f.path);
    // rfind with position 0 is a starts-with test: every pack path must lie under "_skills/".
    ASSERT_TRUE(path.rfind("_skills/", 0) == 0) << path;
    EXPECT_EQ(path.find("__pycache__"), std::string::npos) << path;
    files.insert(path);
    // Each slash yields one ancestor folder, so "_skills/otel-audit/scripts/x" adds "_skills",
    // "_skills/otel-audit" and "_skills/otel-audit/scripts".
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  }
  // The folders and files together must number 74, so adding or removing any file or folder in the
  // pack breaks this count.
  EXPECT_EQ(folders.size() + files.size(), 74u);
  std::vector<std::string> skills;
  for (const std::string& folder : folders) {
    // One slash means one level under _skills. substr(8) drops the 8 characters of "_skills/",
    // leaving the skill's own name.
    if (files.count(folder + "/SKILL.md") && std::count(folder.begin(), folder.end(), '/') == 1) {
      skills.push_back(folder.substr(8));
    }
  }
  EXPECT_EQ(skills, kSkills);
  for (const char* guide : {"_skills/AGENTS.md", "_skills/examples.md"}) EXPECT_TRUE(files.count(guide)) << guide;
  EXPECT_NE(FindSkillPackFile("_skills/otel-audit/SKILL.md"), nullptr);
  EXPECT_EQ(FindSkillPackFile("_skills/references/SKILL.md"), nullptr) << "references is not a skill";
}

// The cases show the rules: comma lists and repeated flags are merged, names are trimmed, the
// first occurrence keeps its place and duplicates are dropped, matching is case-sensitive, and an
// empty piece or an empty list is an error that ends with the supported list.
TEST(InstallTargetsTest, Normalisation) {
  const std::string supported = "(supported: claude-code, codex, copilot, cursor, kiro, windsurf)";
  EXPECT_EQ(SupportedInstallTargets(), "claude-code, codex, copilot, cursor, kiro, windsurf");
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> targets;
    std::string error;
  } cases[] = {
      {{"claude-code,codex,claude-code"}, {"claude-code", "codex"}, ""},
      {{"cursor", "kiro,windsurf"}, {"cursor", "kiro", "windsurf"}, ""},
      {{" kiro ", "kiro"}, {"kiro"}, ""},
      {{"Codex"}, {}, "unknown target: Codex " + supported},
      {{"codex", " "}, {}, "target cannot be empty " + supported},
      {{"codex,"}, {}, "target cannot be empty " + supported},
      {{"codex,,kiro"}, {}, "target cannot be empty " + supported},
      {{}, {}, "at least one target is required " + supported},
  };
  for (const Case& c : cases) {
    // SplitTargetFlags breaks each flag at commas before normalising, which is why {"cursor",
    // "kiro,windsurf"} gives three targets.
    StatusOr<std::vector<std::string>> got = NormalizeInstallTargets(SplitTargetFlags(c.given));
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(*got, c.targets);
    } else {
      // For the error cases only the message is checked; no targets are expected.
      EXPECT_EQ(got.status().message(), c.error);
    }
  }
}

// A machine of its own for each test: home and configuration folders, an
// executable with a checker beside it, and no shared server.
class InstallTest : public ::testing::Test {
 protected:
  // The executable and weaver are written with mode 0755 so that the install copies them with that
  // mode. PATH points at a folder that does not exist, so the weaver can only be found beside the
  // executable until a test changes it.
  InstallTest() {
    WriteFile(Executable(), "kelvra executable bytes", 0755);
    WriteFile(dir_ / "bin/weaver", "weaver executable bytes", 0755);
    std::filesystem::create_directories(Home());
    variables_["PATH"] = dir_ / "empty-path";
    // The lambdas capture this, so they read the fixture's current members at each call; tests can
    // change variables_ or health_ between installs.
    env_.home_dir = [this]() -> StatusOr<std::string> { return Home(); };
    env_.config_dir = [this]() -> StatusOr<std::string> { return dir_ / "config"; };
    env_.executable = [this]() -> StatusOr<std::string> { return Executable(); };
    env_.getenv = [this](const char* name) {
      auto it = variables_.find(name);
      return it == variables_.end() ? std::string() : it->second;
    };
    env_.health_get = [this](const std::string& url) -> StatusOr<HttpAnswer> {
      probed_.push_back(url);
      auto it = health_.find(url);
      // A URL missing from health_ behaves like a server that does not answer, so an empty health_
      // means no shared server.
      if (it == health_.end()) return Status::Error("Couldn't connect to server");
      return it->second;
    };
    env_.default_health_url = "http://default.invalid/api/health";
    env_.skill_pack = SkillPackFiles();
    // The real symlink call is used here; AFailedLinkPutsTheUserSkillBack swaps in a failing one.
    env_.symlink = SystemSymlink;
    env_.print = [this](std::string_view text) { out_ += text; };
  }

  std::string Home() const { return dir_ / "home"; }
  std::string Executable() const { return dir_ / "bin/kelvra"; }

  // out_ is cleared first so that each install's output can be compared on its own; an empty
  // shared_url means none was given.
  Status Install(const std::vector<std::string>& targets, const std::string& shared_url = "") {
    out_.clear();
    return RunInstallTargets(targets, shared_url, env_);
  }

  TempDir dir_;
  std::map<std::string, std::string> variables_;
  std::map<std::string, HttpAnswer> health_;
  std::vector<std::string> probed_;
  InstallEnvironment env_;
  std::string out_;
};

struct TargetLayout {
  std::string name;
  // When empty, the target gets no skill pack, and its binary goes to ~/.kelvra/bin instead.
  std::string skills;  // relative to home; empty: none
  std::string config;  // relative to the temp dir
  std::string config_marker;
};

// The config paths begin with "home/" when they lie under Home() and with "config/" when they lie
// under the configuration folder; copilot alone uses the latter.
const std::vector<TargetLayout> kLayouts = {
    {"claude-code", ".claude/skills/kelvra", "home/.claude.json", "\"mcpServers\""},
    {"codex", ".codex/skills/kelvra", "home/.codex/config.toml", "# BEGIN KELVRA MCP CONFIG"},
    {"copilot", "", "config/Code/User/mcp.json", "\"servers\""},
    {"cursor", ".cursor/skills/kelvra", "home/.cursor/mcp.json", "\"mcpServers\""},
    {"kiro", ".kiro/skills/kelvra", "home/.kiro/settings/mcp.json", "\"mcpServers\""},
    {"windsurf", ".codeium/windsurf/skills/kelvra", "home/.codeium/windsurf/mcp_config.json", "\"mcpServers\""},
};

// Each target gets a fresh home and configuration folder, so no target can see another's files and
// each output must match exactly.
TEST_F(InstallTest, EveryTargetAlone) {
  for (const TargetLayout& t : kLayouts) {
    TempDir fresh_home;
    env_.home_dir = [&]() -> StatusOr<std::string> { return fresh_home.path(); };
    env_.config_dir = [&]() -> StatusOr<std::string> { return fresh_home / "config"; };
    variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
    ASSERT_TRUE(Install({t.name}).ok()) << t.name;

    // For skill targets the binary and weaver are placed inside the pack folder, for example
    // <home>/.cursor/skills/kelvra/kelvra.
    const std::string destination = t.skills.empty() ? fresh_home / ".kelvra/bin" : fresh_home / t.skills;
    // The table's paths are relative to the test folder, whose "home" and
    // "config" this test puts inside its fresh home.
    const std::string config =
        fresh_home / (t.config.rfind("home/", 0) == 0 ? t.config.substr(std::string("home/").size()) : t.config);
    // The expected lines follow the install order: skills, binary, weaver, then MCP configuration.
    std::string expected = "Installing kelvra to " + destination + "\n";
    if (t.skills.empty()) {
      expected += "  Skills installation not supported for this target; skipping.\n";
    } else {
      expected += "  Skills installed (includes references).\n  Skill symlinks created for agent discovery.\n";
    }
    expected += "  Binary installed.\n  Weaver runtime installed.\n  MCP configured in " + config +
                " to launch a local kelvra process.\n\nDone. Restart " + t.name + " to activate the MCP server.\n";
    EXPECT_EQ(out_, expected) << t.name;

    EXPECT_EQ(ReadFile(destination + "/kelvra"), "kelvra executable bytes") << t.name;
    EXPECT_EQ(ModeOf(destination + "/kelvra"), 0755u) << t.name;
    EXPECT_EQ(ReadFile(destination + "/weaver"), "weaver executable bytes") << t.name;
    EXPECT_EQ(ModeOf(destination + "/weaver"), 0755u) << t.name;
    const std::string config_text = ReadFile(config);
    EXPECT_NE(config_text.find(t.config_marker), std::string::npos) << t.name;
    EXPECT_NE(config_text.find(destination + "/kelvra"), std::string::npos) << t.name;
    EXPECT_EQ(ModeOf(config), 0644u) << t.name;
    if (t.skills.empty()) continue;

    // The pack with its modes, and a relative link per skill beside it.
    const std::string root = DirName(destination);
    EXPECT_EQ(ModeOf(destination), 0755u) << t.name;
    EXPECT_EQ(ModeOf(destination + "/otel-audit/scripts"), 0755u) << t.name;
    EXPECT_EQ(ModeOf(destination + "/AGENTS.md"), 0644u) << t.name;
    EXPECT_EQ(ModeOf(destination + "/references/scripts"), 0755u) << t.name;
    for (const std::string& skill : kSkills) {
      // The link text is relative, "kelvra/<skill>", so the links keep working if the whole root
      // is moved.
      EXPECT_EQ(LinkText(root + "/" + skill), "kelvra/" + skill) << t.name;
      EXPECT_TRUE(Exists(root + "/" + skill + "/SKILL.md")) << t.name << " " << skill;
    }
    EXPECT_FALSE(Exists(root + "/references")) << "the shared references get no discovery link";
    std::vector<std::string> expected_root = kSkills;
    expected_root.push_back("kelvra");
    std::sort(expected_root.begin(), expected_root.end());
    // An exact listing: only the skill links and the pack folder, so the hidden extraction folder
    // and an empty backup folder must both be gone.
    EXPECT_EQ(List(root), expected_root) << t.name << ": no temporary folder or backup folder is left";
  }
}

// Installing everything twice must print the same text and leave every configuration byte-for-byte
// the same, while keeping what the user had put there.
TEST_F(InstallTest, AllTargetsTwiceSecondRunChangesNothing) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  // Existing configurations with content of their own.
  WriteFile(Home() + "/.claude.json", R"({"theme": "dark", "mcpServers": {"other": {"command": "x"}}, "n": 1e400})");
  WriteFile(Home() + "/.codex/config.toml", "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"\n");
  std::vector<std::string> all;
  for (const TargetLayout& t : kLayouts) all.push_back(t.name);

  ASSERT_TRUE(Install(all).ok()) << out_;
  const std::string first_out = out_;
  std::map<std::string, std::string> configs;
  for (const TargetLayout& t : kLayouts) configs[t.name] = ReadFile(dir_ / t.config);
  EXPECT_NE(configs["claude-code"].find("\"theme\": \"dark\""), std::string::npos);
  // A number beyond double range must survive as written, so the JSON is not rewritten through a
  // double.
  EXPECT_NE(configs["claude-code"].find("\"n\": 1e400"), std::string::npos);
  EXPECT_NE(configs["claude-code"].find("\"other\""), std::string::npos);
  // The codex block is appended after the user's own TOML, separated by one blank line.
  EXPECT_EQ(configs["codex"].rfind("model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"o\"\n\n# BEGIN", 0), 0u);

  ASSERT_TRUE(Install(all).ok()) << out_;
  EXPECT_EQ(out_, first_out);
  // On the second run the entries in the root are the installer's own links, so none is mistaken
  // for a user skill.
  EXPECT_EQ(out_.find("preserved"), std::string::npos);
  for (const TargetLayout& t : kLayouts) EXPECT_EQ(ReadFile(dir_ / t.config), configs[t.name]) << t.name;
  // No backup folder is made when there is nothing to move aside.
  EXPECT_FALSE(Exists(Home() + "/.claude/skills/.kelvra-skill-backups"));
}

// Three kinds of user entry are moved aside: a folder, a relative link and a plain file.
TEST_F(InstallTest, UserSkillsAreMovedAsideOnce) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  const std::string root = Home() + "/.claude/skills";
  const std::string backups = root + "/.kelvra-skill-backups";
  // A user's own folder, a foreign relative link, and a file.
  WriteFile(root + "/otel-verify/SKILL.md", "my own verify skill");
  WriteFile(Home() + "/.claude/elsewhere/otel-audit/SKILL.md", "linked audit skill");
  // The link text is relative to the skills root, one level below .claude.
  ASSERT_EQ(::symlink("../elsewhere/otel-audit", (root + "/otel-audit").c_str()), 0);
  WriteFile(root + "/brevane-sync", "a file");

  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  for (const char* skill : {"brevane-sync", "otel-audit", "otel-verify"}) {
    EXPECT_NE(out_.find(std::string("  Existing skill ") + skill + " preserved in " + backups + "/" + skill + ".\n"),
              std::string::npos)
        << skill << "\n"
        << out_;
    EXPECT_EQ(LinkText(root + "/" + skill), std::string("kelvra/") + skill);
  }
  // The backup folder is made with mode 0700.
  EXPECT_EQ(ModeOf(backups), 0700u);
  EXPECT_EQ(ReadFile(backups + "/otel-verify/SKILL.md"), "my own verify skill");
  EXPECT_EQ(ReadFile(backups + "/brevane-sync"), "a file");
  // The backup sits one level deeper than the original, so the relative text gains one "../":
  // "../elsewhere/otel-audit" becomes "../../elsewhere/otel-audit", which still leads to the same
  // folder.
  EXPECT_EQ(LinkText(backups + "/otel-audit"), "../../elsewhere/otel-audit");
  EXPECT_EQ(ReadFile(backups + "/otel-audit/SKILL.md"), "linked audit skill") << "the backup link still resolves";

  // On the third pass the backups already exist and the entries are managed links, so nothing is
  // reported as preserved and the old backup is untouched.
  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  EXPECT_EQ(out_.find("preserved"), std::string::npos) << out_;
  EXPECT_EQ(ReadFile(backups + "/otel-verify/SKILL.md"), "my own verify skill");

  // An absolute foreign link is kept as written.
  const std::string elsewhere = Home() + "/.claude/elsewhere/otel-audit";
  // The managed link is replaced by an absolute one, whose text resolves the same from any folder
  // and so is copied unchanged.
  ASSERT_EQ(::unlink((root + "/otel-instrument").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root + "/otel-instrument").c_str()), 0);
  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  EXPECT_EQ(LinkText(backups + "/otel-instrument"), elsewhere);
}

// When a backup of that name already exists, neither the user's skill nor the old backup is
// touched, and that skill gets no link.
TEST_F(InstallTest, SkillWithAnOldBackupIsLeftAlone) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  const std::string root = Home() + "/.cursor/skills";
  WriteFile(root + "/otel-verify/SKILL.md", "mine");
  WriteFile(root + "/.kelvra-skill-backups/otel-verify/SKILL.md", "older");
  ASSERT_TRUE(Install({"cursor"}).ok()) << out_;
  EXPECT_NE(out_.find("  Existing skill " + root + "/otel-verify and backup " + root +
                      "/.kelvra-skill-backups/otel-verify preserved; managed discovery link skipped.\n"),
            std::string::npos)
      << out_;
  // Nothing was moved, so no "preserved in" line may appear.
  EXPECT_EQ(out_.find(" preserved in "), std::string::npos);
  EXPECT_EQ(ReadFile(root + "/otel-verify/SKILL.md"), "mine");
  EXPECT_EQ(ReadFile(root + "/.kelvra-skill-backups/otel-verify/SKILL.md"), "older");
}

// Run once for a moved folder and once for a moved link. The fake symlink fails only for the
// chosen skill, with EACCES, whose text appears in the error as "Permission denied".
TEST_F(InstallTest, AFailedLinkPutsTheUserSkillBack) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  // A user's folder and a foreign link; the link of one of them fails.
  for (const char* failing : {"otel-verify", "otel-audit"}) {
    // A fresh home for each run, so the second case does not see the backups or links left by the
    // first.
    TempDir home;
    env_.home_dir = [&]() -> StatusOr<std::string> { return home.path(); };
    const std::string root = home / ".kiro/skills";
    WriteFile(root + "/otel-verify/SKILL.md", "mine");
    ASSERT_EQ(::symlink("../x/otel-audit", (root + "/otel-audit").c_str()), 0);
    env_.symlink = [&](const std::string& target, const std::string& link) {
      if (target == std::string("kelvra/") + failing) return EACCES;
      return SystemSymlink(target, link);
    };
    const Status s = Install({"kiro"});
    EXPECT_EQ(s.message(), std::string("install target kiro: failed to create skill symlinks: symlink ") + failing +
                               " -> kelvra/" + failing + ": Permission denied");
    if (std::string(failing) == "otel-verify") {
      EXPECT_EQ(ReadFile(root + "/otel-verify/SKILL.md"), "mine");
    } else {
      EXPECT_EQ(LinkText(root + "/otel-audit"), "../x/otel-audit");
    }
    // The rollback moves the user's entry back and leaves no backup of it.
    EXPECT_FALSE(Exists(root + "/.kelvra-skill-backups/" + failing)) << failing;
    // brevane-configure's link is made before the failing skill's, and links already made are not
    // undone.
    EXPECT_EQ(LinkText(root + "/brevane-configure"), "kelvra/brevane-configure") << "earlier links stay";
  }
}

// A failed extraction must leave the previous pack, its binary and its links in place.
TEST_F(InstallTest, AFailedExtractionKeepsThePreviousPack) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  ASSERT_TRUE(Install({"windsurf"}).ok());
  const std::string destination = Home() + "/.codeium/windsurf/skills/kelvra";
  // A pack whose second file cannot be written: its folder is a file.
  static const char kA[] = "a";
  // The first entry writes AGENTS.md as a file, so making it the folder of the second entry fails
  // with a mkdir error.
  const std::vector<EmbeddedFile> broken = {{"_skills/AGENTS.md", kA, 1}, {"_skills/AGENTS.md/x", kA, 1}};
  env_.skill_pack = broken;
  const Status s = Install({"windsurf"});
  EXPECT_EQ(s.message().rfind("install target windsurf: failed to extract skills: mkdir ", 0), 0u) << s.message();
  EXPECT_TRUE(Exists(destination + "/otel-audit/SKILL.md"));
  EXPECT_EQ(ReadFile(destination + "/kelvra"), "kelvra executable bytes");
  EXPECT_EQ(LinkText(DirName(destination) + "/otel-audit"), "kelvra/otel-audit");
  std::vector<std::string> names = List(DirName(destination));
  // Names beginning with a dot would be the hidden extraction folder or the backup folder; neither
  // may remain.
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }))
      << "no temporary sibling is left";

  // An empty pack is refused before anything is written.
  env_.skill_pack = {};
  EXPECT_EQ(Install({"windsurf"}).message(),
            "install target windsurf: failed to read embedded skills: no files under _skills");
}

TEST_F(InstallTest, TheChecker) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  // With the weaver gone from beside the executable and PATH pointing nowhere, no weaver can be
  // found.
  ASSERT_EQ(::unlink((dir_ / "bin/weaver").c_str()), 0);

  // Nowhere to be found: a local install fails after skills and executable.
  Status s = Install({"cursor"});
  EXPECT_EQ(s.message(),
            "install target cursor: failed to install Weaver runtime: Weaver runtime not found beside kelvra or on "
            "PATH; validation requires the bundled weaver binary from the release archive");
  // The skills and the binary are in place before the weaver step fails, but the MCP configuration
  // is never written.
  EXPECT_TRUE(Exists(Home() + "/.cursor/skills/kelvra/kelvra"));
  EXPECT_TRUE(Exists(Home() + "/.cursor/skills/otel-audit"));
  EXPECT_FALSE(Exists(Home() + "/.cursor/mcp.json"));
  EXPECT_NE(out_.find("  Binary installed.\n"), std::string::npos);

  // A shared server needs none.
  ASSERT_TRUE(Install({"cursor"}, "http://127.0.0.1:3999").ok());
  EXPECT_EQ(out_.find("Weaver"), std::string::npos);
  EXPECT_NE(out_.find("  MCP configured in " + Home() +
                      "/.cursor/mcp.json to reuse http://127.0.0.1:3999/mcp.\n"
                      "\nDone. Start the shared kelvra server before using cursor:\n  kelvra\n"),
            std::string::npos)
      << out_;

  // On PATH, or named by WEAVER_PATH (which wins).
  WriteFile(dir_ / "path/weaver", "w", 0755);
  // PATH is searched entry by entry; the first entry does not exist, and the weaver is found in
  // the second.
  variables_["PATH"] = dir_ / "nothing" + ":" + dir_ / "path";
  ASSERT_TRUE(Install({"cursor"}).ok());
  EXPECT_NE(out_.find("  Weaver runtime resolved via " + dir_ / "path/weaver" + ".\n"), std::string::npos) << out_;
  WriteFile(dir_ / "elsewhere/weaver", "w", 0644);
  // The surrounding spaces are trimmed, the value wins over PATH, and this test accepts a file of
  // mode 0644 there.
  variables_["WEAVER_PATH"] = " " + dir_ / "elsewhere/weaver" + " ";
  ASSERT_TRUE(Install({"cursor"}).ok());
  EXPECT_NE(out_.find("  Weaver runtime resolved via " + dir_ / "elsewhere/weaver" + ".\n"), std::string::npos);
  // A weaver found through PATH or WEAVER_PATH is not copied into the pack folder.
  EXPECT_FALSE(Exists(Home() + "/.cursor/skills/kelvra/weaver"));
}

TEST_F(InstallTest, SharedServerGivenOrDetected) {
  // Given: normalised, and detection is not asked.
  health_[env_.default_health_url] = HttpAnswer{200, R"({"apiVersion":"v1","kind":"kelvra"})"};
  // The trailing slash of the given URL is dropped before "/mcp" is appended, and no health URL is
  // probed.
  ASSERT_TRUE(Install({"kiro"}, "http://host:9000/base/").ok()) << out_;
  EXPECT_TRUE(probed_.empty());
  EXPECT_NE(ReadFile(Home() + "/.kiro/settings/mcp.json").find("\"url\": \"http://host:9000/base/mcp\""),
            std::string::npos);
  EXPECT_EQ(Install({"kiro"}, "ftp://host").message(),
            "install target kiro: invalid --shared-url: ftp://host must use http or https");

  // Detected through the state file's health URL.
  WriteFile(Home() + "/.kelvra/shared-ondrel.json", R"({"healthUrl": "http://127.0.0.1:4555/api/health"})");
  health_["http://127.0.0.1:4555/api/health"] =
      HttpAnswer{200, R"({"apiVersion":"v1","kind":"kelvra","endpoints":{"mcp":"http://127.0.0.1:4555/mcp"}})"};
  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  EXPECT_NE(out_.find("to reuse detected shared server http://127.0.0.1:4555/mcp.\n"), std::string::npos) << out_;
  EXPECT_NE(ReadFile(Home() + "/.claude.json").find("\"type\": \"http\""), std::string::npos);

  // A detected URL that is not usable ends the target.
  health_["http://127.0.0.1:4555/api/health"] =
      HttpAnswer{200, R"({"apiVersion":"v1","kind":"kelvra","endpoints":{"mcp":"ftp://x"}})"};
  EXPECT_EQ(Install({"claude-code"}).message(),
            "install target claude-code: invalid detected shared ondrel URL: ftp://x must use http or https");

  // The state file's server is gone: the default address is tried next.
  health_.erase("http://127.0.0.1:4555/api/health");
  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  EXPECT_NE(out_.find("to reuse detected shared server http://127.0.0.1:3000/mcp.\n"), std::string::npos) << out_;

  // Nothing answers: a local process.
  health_.clear();
  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  EXPECT_NE(out_.find("to launch a local kelvra process.\n"), std::string::npos) << out_;

  // Any value of the switch turns detection off.
  health_[env_.default_health_url] = HttpAnswer{200, R"({"apiVersion":"v1","kind":"kelvra"})"};
  probed_.clear();
  // Detection is off whenever the variable is set, even to "false".
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "false";
  ASSERT_TRUE(Install({"claude-code"}).ok()) << out_;
  EXPECT_TRUE(probed_.empty());
  EXPECT_NE(out_.find("to launch a local kelvra process.\n"), std::string::npos) << out_;
}

TEST_F(InstallTest, MachineProblems) {
  variables_["KELVRA_DISABLE_SHARED_ONDREL_DETECTION"] = "1";
  // A missing home folder fails the whole run, and the message carries no target prefix.
  env_.home_dir = []() -> StatusOr<std::string> { return Status::Error("$HOME is not defined"); };
  EXPECT_EQ(Install({"cursor"}).message(), "Failed to find home directory: $HOME is not defined");

  env_.home_dir = [this]() -> StatusOr<std::string> { return Home(); };
  // The configuration folder is resolved before any target runs, so cursor, which does not use it,
  // is not installed either.
  env_.config_dir = []() -> StatusOr<std::string> { return Status::Error("path in $XDG_CONFIG_HOME is relative"); };
  EXPECT_EQ(Install({"cursor", "copilot"}).message(),
            "Failed to find config directory: path in $XDG_CONFIG_HOME is relative");
  EXPECT_FALSE(Exists(Home() + "/.cursor")) << "nothing is installed before the folders are known";

  // Resolving the executable happens inside each target, so its error carries the target prefix.
  env_.executable = []() -> StatusOr<std::string> { return Status::Error("cannot find executable path"); };
  EXPECT_EQ(Install({"cursor"}).message(),
            "install target cursor: failed to resolve executable path: cannot find executable path");

  // Targets already done stay installed when a later one fails.
  env_.executable = [this]() -> StatusOr<std::string> { return Executable(); };
  // WriteFile makes the .codex folder, and the file is then replaced by a folder of the same name
  // so that reading the config fails with "Is a directory".
  WriteFile(Home() + "/.codex/config.toml", "");
  std::filesystem::remove(Home() + "/.codex/config.toml");
  std::filesystem::create_directories(Home() + "/.codex/config.toml");
  EXPECT_EQ(Install({"cursor", "codex"}).message(),
            "install target codex: failed to configure MCP: read codex MCP config \"" + Home() +
                "/.codex/config.toml\": Is a directory");
  // cursor ran before codex, so its install stays in place.
  EXPECT_TRUE(Exists(Home() + "/.cursor/mcp.json"));
}

}  // namespace
}  // namespace kelvra::cli
