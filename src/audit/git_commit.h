#pragma once
// The commit the workspace has checked out, read from the git metadata files
// (no git program is run): HEAD, a detached commit or a branch looked up as a
// loose ref or in packed-refs, in the git directory and then in the common
// directory of a linked work tree.

#include <string>
#include <string_view>

namespace kelvra::audit {

// The commit of the workspace at `root`; empty when there is none to find.
std::string WorkspaceCommit(const std::string& root);

// The trimmed text lower-cased when it is 7 to 64 hexadecimal digits, else
// empty.
std::string SanitizeCommit(std::string_view text);

// True when both commits are known and neither is a prefix of the other
// (an abbreviated commit matches its full form).
bool CommitsDiffer(std::string_view a, std::string_view b);

}  // namespace kelvra::audit
