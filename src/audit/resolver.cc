/*
 * Turns the workspace's audit report into a Report and serves the files that sit beside it. The
 * constructor fixes the root, the JSON path and the HTML path once. Every read then opens a fresh
 * ContainedDir on that root, so calls share no changing state. Build reads, decodes and validates
 * the report, then copies its fields, judges staleness and scores it. Any failing step returns an
 * unavailable Report whose message names only the file's base name.
 */
#include "audit/resolver.h"

#include "audit/freshness.h"
#include "audit/git_commit.h"
#include "audit/report_file.h"
#include "audit/score.h"
#include "base/strings.h"
#include "workspace/paths.h"

namespace kelvra::audit {
namespace {

using workspace::BaseName;
using workspace::ReadResult;

// The read error as the messages show it (base name only), with its code.
Status ReadError(const ReadResult& r, const std::string& name) {
  // There are two too-large forms: with the byte count when the reader measured it (size
  // non-negative), else with the limit alone. A report one byte over the limit gives
  // "otel-audit.json is too large (8388609 bytes, limit 8388608)".
  if (r.status.code() == StatusCode::kTooLarge) {
    if (r.size >= 0) {
      return Status::TooLarge(StrFormat("%s is too large (%lld bytes, limit %zu)", name.c_str(),
                                        static_cast<long long>(r.size), kMaxReportBytes));
    }
    return Status::TooLarge(StrFormat("%s is too large (limit %zu bytes)", name.c_str(), kMaxReportBytes));
  }
  // Every other failure becomes Internal, carrying the reader's own message after the base name.
  return Status::Internal(StrFormat("could not read %s: %s", name.c_str(), r.status.message().c_str()));
}

// A refused path reads as missing: the answer does not say what lies outside.
bool Missing(const ReadResult& r) {
  // The tests show that links leaving the workspace, FIFOs and directories all pass this check and
  // end up as the plain no-report message.
  return r.status.code() == StatusCode::kNotFound || r.status.code() == StatusCode::kInvalidArgument;
}

// Only source and message are set; everything else keeps the Report defaults, so available stays
// false and score stays 0.
Report Unavailable(const std::string& source, std::string message) {
  Report r;
  r.source = source;
  r.message = std::move(message);
  return r;
}

}  // namespace

// The initializers depend on declaration order: report_path_ needs root_, and html_path_ needs
// report_path_. An empty root means the process's current directory at construction time. A
// rejected configured path is logged with the given prefix, and the tests show the default path is
// then used instead.
Resolver::Resolver(const Config& config, workspace::Resolution resolution)
    : root_(config.workspace_root.empty() ? workspace::CurrentDirectory() : config.workspace_root),
      report_path_(workspace::ResolveConfiguredPath(root_, config.report_path, kDefaultReportPath,
                                                    "[audit] rejected report path")),
      html_path_(workspace::JoinPath(workspace::DirName(report_path_), kHtmlReportName)),
      resolution_(resolution) {}

std::string Resolver::HTMLSource() const { return BaseName(html_path_); }

// Each call builds its own ContainedDir, which keeps the resolver free of changing state. Missing
// files return NotFound with just the base name, so a caller cannot tell an absent file from a
// refused one.
StatusOr<ServedFile> Resolver::ReadFile(const std::string& path, const char* content_type) const {
  workspace::ContainedDir dir(root_, "[audit]", resolution_);
  ReadResult r = dir.Read(path, kMaxReportBytes);
  if (Missing(r)) return Status::NotFound(BaseName(path));
  if (!r.status.ok()) return ReadError(r, BaseName(path));
  return ServedFile{std::move(r.bytes), content_type};
}

StatusOr<ServedFile> Resolver::ReadHTML() const { return ReadFile(html_path_, "text/html; charset=utf-8"); }

// Only exact names from the table are served, from the JSON report's directory. Anything else,
// including a name with "../", is NotFound without touching the filesystem.
StatusOr<ServedFile> Resolver::ReadArtifact(std::string_view name) const {
  for (const Artifact& a : kReportArtifacts) {
    if (name == a.name) return ReadFile(workspace::JoinPath(workspace::DirName(report_path_), a.name), a.content_type);
  }
  return Status::NotFound(std::string(name));
}

Report Resolver::Build() const {
  const std::string source = BaseName(report_path_);
  workspace::ContainedDir dir(root_, "[audit]", resolution_);
  // The report is read only once here; this same ReadResult's modification time is later the
  // reference for the source-change check.
  ReadResult read = dir.Read(report_path_, kMaxReportBytes);
  if (Missing(read)) {
    return Unavailable(
        source, StrFormat("No instrumentation report found at %s. Run $otel-audit to generate it.", source.c_str()));
  }
  if (!read.status.ok()) {
    // ReadError's message already names the file, so the base name appears twice in this text.
    return Unavailable(source, StrFormat("Could not read instrumentation report at %s: %s", source.c_str(),
                                         ReadError(read, source).message().c_str()));
  }
  StatusOr<ReportFile> file = DecodeReportFile(read.bytes);
  if (!file.ok()) {
    return Unavailable(source, StrFormat("Instrumentation report at %s is not valid JSON: %s", source.c_str(),
                                         file.status().message().c_str()));
  }
  if (std::string problem = ValidateReport(*file); !problem.empty()) {
    return Unavailable(source, StrFormat("Instrumentation report at %s is not a usable $otel-audit report: %s. "
                                         "Re-run $otel-audit.",
                                         source.c_str(), problem.c_str()));
  }

  Report r;
  r.available = true;
  r.source = source;
  r.service_name = file->service_name;
  r.language = file->language;
  r.framework = file->framework;
  r.generated_at = file->date;
  r.status = file->status;
  r.audit_commit = SanitizeCommit(file->commit);
  r.has_spans = file->has_spans;
  r.has_metrics = file->has_metrics;
  r.has_logs = file->has_logs;
  // These lists must be filled before ScoreReport, which reads has_spans, gaps and anti_patterns
  // back out of r.
  r.gaps = UnresolvedGaps(file->findings);
  r.anti_patterns = AntiPatternTexts(file->anti_patterns);
  r.recommendations = file->recommendations;
  r.has_html_report = dir.IsRegularFile(html_path_);
  r.workspace_commit = WorkspaceCommit(root_);
  // A differing commit wins. The modification-time scan runs only when the commits do not differ,
  // so stale_reason holds a single reason.
  if (CommitsDiffer(r.audit_commit, r.workspace_commit)) {
    r.stale = true;
    r.stale_reason = "commit";
  } else if (SourceChangedAfter(root_, read.modified)) {
    r.stale = true;
    r.stale_reason = "changes";
  }
  ScoreReport(*file, r);
  return r;
}

}  // namespace kelvra::audit
