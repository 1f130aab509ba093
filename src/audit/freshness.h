#pragma once
// Whether the workspace changed after the audit report was written: a walk of
// the source tree that stops at the first regular file modified later than
// the report. Dependency, cache and build folders are skipped, symbolic links
// are not followed, and the walk gives up (answering "not changed") after
// 50000 entries.

#include <ctime>
#include <string>

namespace kelvra::audit {

inline constexpr size_t kFreshnessWalkBudget = 50000;

// False when `root` is empty or not a directory, or `report_time` is zero.
bool SourceChangedAfter(const std::string& root, timespec report_time);

// Directory names the walk skips (".git", "node_modules", "build", ...).
bool IsGeneratedDir(std::string_view name);

}  // namespace kelvra::audit
