#pragma once
// The skill pack on disk: extracting the embedded pack into an agent's
// skills folder, and the discovery links beside it.
//
// The pack goes to <skills root>/kelvra. Agents find skills as folders with
// a SKILL.md directly in the skills root, so every skill of the pack gets a
// relative link <root>/<skill> -> kelvra/<skill>. A user's own skill of the
// same name is moved into <root>/.kelvra-skill-backups first (a foreign link
// is re-created there so that it still leads where it did); a skill whose
// backup already exists is left alone and not linked.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/embedded_file.h"
#include "base/status.h"

namespace kelvra::cli {

// The root of the embedded pack's paths.
inline constexpr std::string_view kSkillPackRoot = "_skills";
inline constexpr std::string_view kSkillBackupFolder = ".kelvra-skill-backups";

// Makes a symbolic link at `link` with the text `target`; returns 0 or an errno.
using SymlinkFunction = std::function<int(const std::string& target, const std::string& link)>;
int SystemSymlink(const std::string& target, const std::string& link);

using PrintFunction = std::function<void(std::string_view)>;

// Writes the pack's files under `destination` (folders 0755, files 0644).
// The pack is first written to a hidden sibling folder and renamed into
// place, so a failure part-way leaves the previous pack untouched. The old
// discovery links are removed just before the swap. Errors:
// "failed to read embedded skills: ...", "failed to extract skills: ...",
// "failed to clean destination: ...".
Status InstallSkillPack(std::span<const EmbeddedFile> pack, const std::string& destination);

// Removes the links in `root` whose text is the last element of `skills_dir`
// or begins with it and "/". Unreadable entries are left alone.
void RemoveSkillSymlinks(const std::string& root, const std::string& skills_dir);

// Links every skill of `skills_dir` (a subfolder holding SKILL.md) into
// `root`, with backups and per-link rollback as described above.
Status CreateSkillSymlinksWith(const std::string& root, const std::string& skills_dir, const SymlinkFunction& symlink,
                               const PrintFunction& print);

}  // namespace kelvra::cli
