/*
 * Writes the embedded skill pack into an agent's skills folder and exposes each skill through a
 * link in the folder above it. InstallSkillPack fills a fresh hidden sibling folder, removes links
 * into the old pack, then swaps the folders by rename, so the destination holds either the old
 * pack or the new one. CreateSkillSymlinksWith then links every skill subfolder that contains
 * SKILL.md, first moving any file or link already using that name into a backup folder and putting
 * it back if the new link cannot be made. Links are made through a SymlinkFunction that returns 0
 * or an errno value; SystemSymlink is the one backed by the system.
 */
#include "cli/install_skills.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/strings.h"
#include "cli/config_file.h"

namespace kelvra::cli {
namespace {

namespace fs = std::filesystem;

// Builds messages such as "mkdir <path>: <errno text>".
std::string SysError(const std::string& op, const std::string& path, int error) {
  return op + " " + path + ": " + ErrnoText(error);
}

// Entry names of a folder, sorted; nullopt with errno set when it cannot be listed.
std::optional<std::vector<std::string>> ListFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // errno from opendir is left in place for the caller, which CreateSkillSymlinksWith reads.
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // Sorted, so links are planned and errors come in the same order on every run.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ReadLink(const std::string& path, int* error) {
  std::string text(4096, '\0');
  // A result that fills the whole 4096-byte buffer may be cut short, so it is reported as
  // ENAMETOOLONG instead of returned.
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) {
    *error = errno;
    return std::nullopt;
  }
  if (static_cast<size_t>(n) >= text.size()) {
    *error = ENAMETOOLONG;
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(n));
  return text;
}

Status RemoveTree(const std::string& path) {
  std::error_code error;
  // A path that does not exist is not an error for remove_all.
  fs::remove_all(path, error);  // never follows links
  if (error) return Status::Error("remove " + path + ": " + error.message());
  return Status::Ok();
}

// Leftovers of an install that was killed part-way: hidden siblings named
// after the pack folder.
void RemoveStaleSiblings(const std::string& root, const std::string& base) {
  const auto names = ListFolder(root);
  if (!names) return;
  for (const std::string& name : *names) {
    // With base "kelvra", names such as ".kelvra.tmp-Ab12Cd" and ".kelvra.old-Ab12Cd", which
    // mkdtemp makes below, are matched; lstat makes sure only real folders are removed, never a
    // link of that name.
    if (!StartsWith(name, "." + base + ".tmp-") && !StartsWith(name, "." + base + ".old-")) continue;
    const std::string path = JoinPath(root, name);
    struct stat info;
    // Best effort: a leftover that stays is tried again by the next install.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) RemoveTree(path).IgnoreError();
  }
}

Status WritePack(std::span<const EmbeddedFile> pack, const std::string& folder) {
  const std::string prefix = std::string(kSkillPackRoot) + "/";
  std::set<std::string> made;
  for (const EmbeddedFile& file : pack) {
    // Only entries under kSkillPackRoot are written, with that prefix cut off, so
    // "<root>/otel-verify/SKILL.md" becomes <folder>/otel-verify/SKILL.md.
    if (!StartsWith(file.path, prefix)) continue;
    const std::string relative(file.path.substr(prefix.size()));
    const std::string path = JoinPath(folder, relative);
    const std::string parent = DirName(path);
    // The set skips MakeDirectories for a parent already made in this call.
    if (made.insert(parent).second) {
      RETURN_IF_ERROR(MakeDirectories(parent, 0755));
    }
    ReplaceOptions options;
    options.force_mode = 0644;
    RETURN_IF_ERROR(ReplaceFile(path, file.content(), options));
  }
  return Status::Ok();
}

struct SymlinkPlan {
  std::string name;
  // The link's full path in the folder above the pack; `target` is the relative text it gets, such
  // as "kelvra/otel-verify".
  std::string link;
  std::string target;
  // Empty when nothing of that name exists, so nothing needs preserving.
  std::string backup;
  std::string existing_link_target;
  // existing_link_target is the text the old link had; backup_link_target is that text rewritten
  // to lead to the same place from the backup folder.
  std::string backup_link_target;
  bool preserve_as_symlink = false;
};

// The text of a link at `backup_dir` that leads where `old_text` led from
// the folder of `link`.
std::optional<std::string> RelinkFrom(const std::string& link, const std::string& old_text,
                                      const std::string& backup_dir) {
  // Absolute text is kept as it is; relative text is resolved against the link's folder and
  // re-expressed from the backup folder, so link /r/x with "../t/x" and backup folder /r/b gives
  // "../../t/x".
  if (!old_text.empty() && old_text.front() == '/') return old_text;
  const fs::path destination = (fs::path(DirName(link)) / old_text).lexically_normal();
  fs::path relative = destination.lexically_relative(fs::path(backup_dir).lexically_normal());
  // An empty result means no relative path exists between the two, and the caller fails.
  if (relative.empty()) return std::nullopt;
  std::string text = relative.generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Status EnsureBackupDir(const std::string& backup_dir) {
  struct stat info;
  // lstat is used so that a link, even one to a folder, counts as "not a directory".
  if (::lstat(backup_dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return Status::Error("skill backup path is not a directory: " + backup_dir);
    return Status::Ok();
  }
  if (errno != ENOENT) return Status::Error("inspect skill backup directory " + backup_dir + ": " + ErrnoText(errno));
  if (::mkdir(backup_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::Error("create skill backup directory " + backup_dir + ": " + ErrnoText(errno));
  }
  // The chmod runs even when mkdir met EEXIST, and sets 0700 whatever the umask did to the mkdir
  // mode.
  if (::chmod(backup_dir.c_str(), 0700) != 0) {
    return Status::Error("create skill backup directory " + backup_dir + ": " + ErrnoText(errno));
  }
  return Status::Ok();
}

int SymlinkRetrying(const SymlinkFunction& symlink, const std::string& target, const std::string& link) {
  int error;
  do {
    // Repeats the call for as long as it reports EINTR.
    error = symlink(target, link);
  } while (error == EINTR);
  return error;
}

}  // namespace

int SystemSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

Status InstallSkillPack(std::span<const EmbeddedFile> pack, const std::string& destination) {
  const std::string prefix = std::string(kSkillPackRoot) + "/";
  // Fails before touching the disk when the pack has nothing under kSkillPackRoot.
  if (std::none_of(pack.begin(), pack.end(), [&](const EmbeddedFile& f) { return StartsWith(f.path, prefix); })) {
    return Status::Error("failed to read embedded skills: no files under " + std::string(kSkillPackRoot));
  }
  const std::string root = DirName(destination);
  const std::string base = BaseName(destination);
  if (Status s = MakeDirectories(root, 0755); !s.ok()) return s.Wrap("failed to extract skills");
  // Leftovers from an earlier killed install are cleared before new temporary folders are made
  // beside them.
  RemoveStaleSiblings(root, base);

  std::string fresh = JoinPath(root, "." + base + ".tmp-XXXXXX");
  // mkdtemp rewrites the XXXXXX inside `fresh` and creates the folder with mode 0700, hence the
  // chmod to 0755 that follows.
  if (::mkdtemp(fresh.data()) == nullptr) {
    return Status::Error("failed to extract skills: " + SysError("mkdir", fresh, errno));
  }
  const Status written = ::chmod(fresh.c_str(), 0755) != 0 ? Status::Error(SysError("chmod", fresh, errno))
                                                           : WritePack(pack, fresh);
  // Removing the fresh folder after a failure is best effort: the failure
  // returned is what the user needs, and a leftover is cleared next time.
  if (!written.ok()) {
    RemoveTree(fresh).IgnoreError();
    return written.Wrap("failed to extract skills");
  }

  // Links into the old pack are removed before the swap; CreateSkillSymlinksWith makes the new
  // ones afterwards.
  RemoveSkillSymlinks(root, destination);

  // Move the previous pack aside, put the new one in its place, then drop
  // the old one. Agents see the old pack or the new one, never a part.
  std::string old;
  struct stat info;
  if (::lstat(destination.c_str(), &info) == 0) {
    // A folder is renamed aside to an ".old-" sibling; a file or link at the destination is simply
    // unlinked; a missing destination needs nothing.
    if (S_ISDIR(info.st_mode)) {
      old = JoinPath(root, "." + base + ".old-XXXXXX");
      if (::mkdtemp(old.data()) == nullptr || ::rename(destination.c_str(), old.c_str()) != 0) {
        const int error = errno;
        if (!old.empty()) ::rmdir(old.c_str());
        RemoveTree(fresh).IgnoreError();
        return Status::Error("failed to clean destination: " + SysError("rename", destination, error));
      }
    } else if (::unlink(destination.c_str()) != 0) {
      const int error = errno;
      RemoveTree(fresh).IgnoreError();
      return Status::Error("failed to clean destination: " + SysError("remove", destination, error));
    }
  } else if (errno != ENOENT) {
    const int error = errno;
    RemoveTree(fresh).IgnoreError();
    return Status::Error("failed to clean destination: " + SysError("lstat", destination, error));
  }
  // When the new pack cannot be moved in, the old one is renamed back into place.
  if (::rename(fresh.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    if (!old.empty()) ::rename(old.c_str(), destination.c_str());
    RemoveTree(fresh).IgnoreError();
    return Status::Error("failed to extract skills: " + SysError("rename", fresh, error));
  }
  if (!old.empty()) {
    // Failing to remove the old pack is reported even though the new pack is already in place.
    if (Status s = RemoveTree(old); !s.ok()) return s.Wrap("failed to clean destination");
  }
  return Status::Ok();
}

// Only links directly in root whose text is exactly the pack folder's name or starts with
// "<name>/" are removed, such as "kelvra/otel-verify"; absolute links and all other entries stay,
// and unlink errors are ignored.
void RemoveSkillSymlinks(const std::string& root, const std::string& skills_dir) {
  const std::string base = BaseName(skills_dir);
  const auto names = ListFolder(root);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::string path = JoinPath(root, name);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    int error = 0;
    const auto text = ReadLink(path, &error);
    if (!text) continue;
    if (*text == base || StartsWith(*text, base + "/")) ::unlink(path.c_str());
  }
}

Status CreateSkillSymlinksWith(const std::string& root, const std::string& skills_dir, const SymlinkFunction& symlink,
                               const PrintFunction& print) {
  const auto names = ListFolder(skills_dir);
  if (!names) return Status::Error("read kelvra dir: " + SysError("open", skills_dir, errno));
  const std::string base = BaseName(skills_dir);
  const std::string backup_dir = JoinPath(root, std::string(kSkillBackupFolder));

  std::vector<SymlinkPlan> plans;
  for (const std::string& name : *names) {
    const std::string folder = JoinPath(skills_dir, name);
    struct stat info;
    // stat follows links, so a subfolder reached through a link counts too; only folders holding
    // SKILL.md are skills.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (::stat(JoinPath(folder, "SKILL.md").c_str(), &info) != 0) continue;

    // The target is relative to root, so the link resolves from its own folder.
    SymlinkPlan plan{name, JoinPath(root, name), base + "/" + name, "", "", "", false};
    if (::lstat(plan.link.c_str(), &info) != 0) {
      if (errno != ENOENT) return Status::Error("inspect existing skill path " + plan.link + ": " + ErrnoText(errno));
      plans.push_back(std::move(plan));
      continue;
    }
    // A link with different text is rebuilt in the backup folder with its text adjusted, because a
    // renamed relative link would lead somewhere else from there.
    if (S_ISLNK(info.st_mode)) {
      int error = 0;
      const auto text = ReadLink(plan.link, &error);
      if (!text) return Status::Error("read existing skill symlink " + plan.link + ": " + ErrnoText(error));
      if (*text == plan.target) continue;  // already exposed
      plan.existing_link_target = *text;
      plan.preserve_as_symlink = true;
    }
    plan.backup = JoinPath(backup_dir, name);
    // An existing backup is never overwritten: the current entry and the backup both stay and this
    // skill gets no managed link.
    if (::lstat(plan.backup.c_str(), &info) == 0) {
      print(StrFormat("  Existing skill %s and backup %s preserved; managed discovery link skipped.\n",
                      plan.link.c_str(), plan.backup.c_str()));
      continue;
    }
    if (errno != ENOENT) return Status::Error("inspect skill backup " + plan.backup + ": " + ErrnoText(errno));
    if (plan.preserve_as_symlink) {
      const auto relinked = RelinkFrom(plan.link, plan.existing_link_target, backup_dir);
      if (!relinked) {
        return Status::Error("preserve relative skill symlink " + plan.link + ": cannot make " +
                             plan.existing_link_target + " relative to " + backup_dir);
      }
      plan.backup_link_target = *relinked;
    }
    plans.push_back(std::move(plan));
  }

  // All inspection is finished before this point, so an inspection error leaves nothing moved; the
  // backup folder is only made when some plan uses it.
  if (std::any_of(plans.begin(), plans.end(), [](const SymlinkPlan& p) { return !p.backup.empty(); })) {
    RETURN_IF_ERROR(EnsureBackupDir(backup_dir));
  }

  for (const SymlinkPlan& plan : plans) {
    if (!plan.backup.empty()) {
      if (!plan.preserve_as_symlink) {
        if (::rename(plan.link.c_str(), plan.backup.c_str()) != 0) {
          return Status::Error("preserve existing skill " + plan.name + " in " + plan.backup + ": " +
                               SysError("rename", plan.link, errno));
        }
      } else {
        if (const int error = SymlinkRetrying(symlink, plan.backup_link_target, plan.backup); error != 0) {
          return Status::Error("preserve existing skill symlink " + plan.name + " in " + plan.backup + ": " +
                               SysError("symlink", plan.backup, error));
        }
        if (::unlink(plan.link.c_str()) != 0) {
          const int error = errno;
          // Removing the original link failed, so the fresh backup link is removed too, to leave
          // things as they were.
          if (::unlink(plan.backup.c_str()) != 0) {
            return Status::Error("remove existing skill symlink " + plan.name + ": " + ErrnoText(error) +
                                 " (also failed to remove backup " + plan.backup + ": " + ErrnoText(errno) + ")");
          }
          return Status::Error("remove existing skill symlink " + plan.link + ": " + ErrnoText(error));
        }
      }
      print(StrFormat("  Existing skill %s preserved in %s.\n", plan.name.c_str(), plan.backup.c_str()));
    }

    if (const int error = symlink(plan.target, plan.link); error != 0) {
      const std::string failure = "symlink " + plan.name + " -> " + plan.target + ": " + ErrnoText(error);
      // With nothing moved there is nothing to undo; otherwise a moved entry is renamed back, or
      // an old link is rebuilt with its old text and its backup removed, and a failure of that
      // undo is added to the message.
      if (plan.backup.empty()) return Status::Error(failure);
      std::string rollback_error;
      if (!plan.preserve_as_symlink) {
        if (::rename(plan.backup.c_str(), plan.link.c_str()) != 0) rollback_error = ErrnoText(errno);
      } else if (const int e = SymlinkRetrying(symlink, plan.existing_link_target, plan.link); e != 0) {
        rollback_error = ErrnoText(e);
      } else if (::unlink(plan.backup.c_str()) != 0) {
        rollback_error = ErrnoText(errno);
      }
      if (!rollback_error.empty()) {
        return Status::Error(failure + " (rollback failed for " + plan.link + ": " + rollback_error + ")");
      }
      return Status::Error(failure);
    }
  }
  return Status::Ok();
}

}  // namespace kelvra::cli
