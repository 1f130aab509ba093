/*
 * Unit tests for env-file parsing, path choice, loading and the shell-precedence view, each
 * writing its input to a temporary file through TempFile. They change the real process environment
 * with setenv and unsetenv, and also the process-wide set of shell-owned keys, so each test uses
 * its own variable names and unsets them where a later test could be affected.
 */
#include "cli/env_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

// mkstemp picks a unique name; the descriptor is closed and the content written through a stream,
// and the destructor deletes the file.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/kelvra-env-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ParseEnvLineTest, Lines) {
  // An empty error means the line must parse, and only then are assignment, key and value
  // compared.
  struct Case {
    const char* line;
    const char* error;  // "" when the line parses
    bool assignment;
    const char* key;
    const char* value;
  } cases[] = {
      {"", "", false, "", ""},
      {"   ", "", false, "", ""},
      {"# comment=1", "", false, "", ""},
      {"  KEY = value  ", "", true, "KEY", "value"},
      {"export PORT=4000", "", true, "PORT", "4000"},
      {"export", "expected KEY=VALUE", false, "", ""},
      {"export   A=1", "", true, "A", "1"},
      {"Export A=1", "invalid key \"Export A\"", false, "", ""},
      {"A=\"a b\"", "", true, "A", "a b"},
      {"A='a b'", "", true, "A", "a b"},
      {"A='a b\"", "", true, "A", "'a b\""},
      {"A=\"", "", true, "A", "\""},
      {"A=", "", true, "A", ""},
      {"A=a=b", "", true, "A", "a=b"},
      {"A=x # not a comment", "", true, "A", "x # not a comment"},
      {"A=$HOME\\n", "", true, "A", "$HOME\\n"},
      {"1_KEY=1", "", true, "1_KEY", "1"},
      {"=1", "missing key", false, "", ""},
      {"MY-KEY=1", "invalid key \"MY-KEY\"", false, "", ""},
      {"just words", "expected KEY=VALUE", false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = ParseEnvLine(c.line);
    if (*c.error) {
      EXPECT_EQ(got.status().message(), c.error) << c.line;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.status().message();
    EXPECT_EQ(got->is_assignment, c.assignment) << c.line;
    EXPECT_EQ(got->key, c.key) << c.line;
    EXPECT_EQ(got->value, c.value) << c.line;
  }
}

// KELVRA_T_SHELL is set before the load, so it keeps its shell value and becomes shell-owned;
// KELVRA_T_NEW is set from the file and stays file-owned.
TEST(EnvFileTest, ShellWinsAndFirstAssignmentWins) {
  setenv("KELVRA_T_SHELL", "from-shell", 1);
  unsetenv("KELVRA_T_NEW");
  unsetenv("KELVRA_T_TWICE");
  TempFile f("KELVRA_T_SHELL=from-file\nKELVRA_T_NEW=new\nKELVRA_T_TWICE=first\nKELVRA_T_TWICE=second\n");
  ASSERT_TRUE(LoadEnvFile(f.path()).ok());
  EXPECT_EQ(GetEnv("KELVRA_T_SHELL"), "from-shell");
  EXPECT_EQ(GetEnv("KELVRA_T_NEW"), "new");
  EXPECT_EQ(GetEnv("KELVRA_T_TWICE"), "first");
  EXPECT_TRUE(IsEnvFileShellOwned("KELVRA_T_SHELL"));
  EXPECT_FALSE(IsEnvFileShellOwned("KELVRA_T_NEW"));
}

TEST(EnvFileTest, ParseErrorNamesFileAndLineAndKeepsEarlierLines) {
  unsetenv("KELVRA_T_EARLY");
  TempFile f("# settings\nKELVRA_T_EARLY=1\nMY-KEY=1\nKELVRA_T_LATE=2\n");
  Status s = LoadEnvFile(f.path());
  EXPECT_EQ(s.message(), "parse env file " + Quote(f.path()) + " line 3: invalid key \"MY-KEY\"");
  EXPECT_EQ(GetEnv("KELVRA_T_EARLY"), "1");
  EXPECT_FALSE(HasEnv("KELVRA_T_LATE"));
}

TEST(EnvFileTest, OverlongLineIsAReadError) {
  // The line holds 2 + kMaxEnvLineBytes + 10 bytes, above the bound, so the error comes from
  // reading rather than parsing.
  TempFile f("A=" + std::string(kMaxEnvLineBytes + 10, 'x') + "\n");
  Status s = LoadEnvFile(f.path());
  EXPECT_TRUE(StartsWith(s.message(), "read env file " + Quote(f.path()) + ": ")) << s.message();
}

TEST(EnvFileTest, ConfiguredPathAndMissingFiles) {
  // HOME points to a missing folder, so the default file is absent and loading it must succeed.
  setenv("HOME", "/nonexistent-home", 1);
  unsetenv("KELVRA_ENV_FILE");
  EXPECT_EQ(ConfiguredEnvFilePath("  ").path, "/nonexistent-home/.kelvra/env");
  EXPECT_FALSE(ConfiguredEnvFilePath("").explicit_path);
  // A missing default file is no error; a missing named one is.
  EXPECT_TRUE(LoadConfiguredEnvFile("").ok());
  // The flag is trimmed, so the message quotes "/nonexistent/env" without its spaces.
  EXPECT_TRUE(
      StartsWith(LoadConfiguredEnvFile(" /nonexistent/env ").message(), "load env file \"/nonexistent/env\": "));
  setenv("KELVRA_ENV_FILE", "/nonexistent/other", 1);
  EXPECT_EQ(ConfiguredEnvFilePath("").path, "/nonexistent/other");
  EXPECT_TRUE(ConfiguredEnvFilePath("").explicit_path);
  EXPECT_FALSE(LoadConfiguredEnvFile("").ok());
  unsetenv("KELVRA_ENV_FILE");
}

// The blank shell value keeps the environment at " " during the load, yet the re-read view drops
// the key. "us1" beats the file's "eu1", and the token, which the shell did not set, comes from
// the file.
TEST(EnvFileTest, ReReadViewAppliesShellPrecedence) {
  // The shell set BREVANE_REALM to a blank value and KELVRA_BREVANE_REALM to a real one.
  setenv("BREVANE_REALM", " ", 1);
  setenv("KELVRA_BREVANE_REALM", "us1", 1);
  unsetenv("BREVANE_ACCESS_TOKEN");
  TempFile f("BREVANE_REALM=eu0\nKELVRA_BREVANE_REALM=eu1\nBREVANE_ACCESS_TOKEN=secret\n");
  ASSERT_TRUE(LoadConfiguredEnvFile(f.path()).ok());
  EXPECT_EQ(GetEnv("BREVANE_REALM"), " ");
  EXPECT_EQ(GetEnv("BREVANE_ACCESS_TOKEN"), "secret");

  auto values = ReadEnvFile(f.path());
  ASSERT_TRUE(values.ok());
  EnvValues view = ApplyEnvFileShellPrecedence(*values);
  EXPECT_EQ(view.count("BREVANE_REALM"), 0u);
  EXPECT_EQ(view["KELVRA_BREVANE_REALM"], "us1");
  EXPECT_EQ(view["BREVANE_ACCESS_TOKEN"], "secret");
  unsetenv("BREVANE_REALM");
  unsetenv("KELVRA_BREVANE_REALM");
  unsetenv("BREVANE_ACCESS_TOKEN");
}

// Blank entries are skipped and the first real one is returned trimmed; all-blank input gives "".
TEST(FirstNonEmptyTest, TrimsAndSkipsBlanks) {
  EXPECT_EQ(FirstNonEmpty({"", "  ", " b ", "c"}), "b");
  EXPECT_EQ(FirstNonEmpty({" ", ""}), "");
}

}  // namespace
}  // namespace kelvra::cli
