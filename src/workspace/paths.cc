/*
 * Handles slash-separated paths as plain strings. Every path is split into its nonempty parts,
 * which are normalised by CleanPath; joining, relative paths and directory names are built on that
 * cleaning. ResolveConfiguredPath combines these to accept a configured file path or fall back to
 * a default, logging each rejection. Only CurrentDirectory asks the system.
 */
#include "workspace/paths.h"

#include <unistd.h>

#include <vector>

#include "base/logger.h"

namespace kelvra::workspace {
namespace {

// Leading, trailing and repeated slashes yield no empty parts, so "/a//b/" gives {"a","b"}. The
// views point into `path`, which must outlive the vector.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > i) out.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace

bool IsAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string CleanPath(std::string_view path) {
  const bool absolute = IsAbsolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view element : Elements(path)) {
    if (element == ".") continue;
    if (element == "..") {
      // A ".." cancels the last kept name unless that is itself "..". Otherwise it is kept only on
      // a relative path, so "a/../.." gives ".." while "/.." gives "/".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // An empty part is left out rather than joined, so ("", "x") gives "x" and not "/x". An absolute
  // second part is still appended: "/ws" and "/abs" give "/ws/abs".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

std::optional<std::string> RelativePath(std::string_view base, std::string_view target) {
  std::string clean_base = CleanPath(base);
  const std::string clean_target = CleanPath(target);
  if (clean_base == clean_target) return ".";
  // "." means no elements; clearing it lets base "" or "." pair with any relative target, e.g. ""
  // and "a/b" give "a/b".
  if (clean_base == ".") clean_base.clear();
  if (IsAbsolute(clean_base) != IsAbsolute(clean_target)) return std::nullopt;
  const std::vector<std::string_view> b = Elements(clean_base);
  const std::vector<std::string_view> t = Elements(clean_target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  // A ".." left in the base after the shared prefix would require knowing the directory it names,
  // so there is no answer; e.g. base "../up" and target "x".
  if (common < b.size() && b[common] == "..") return std::nullopt;
  std::string out;
  // Each base element past the shared prefix becomes one "..". For example, "/ws" and
  // "/other/a.json" share nothing, giving "../other/a.json".
  for (size_t i = common; i < b.size(); ++i) out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < t.size(); ++i) {
    if (!out.empty()) out += '/';
    out += t[i];
  }
  return out.empty() ? "." : out;
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string ResolveConfiguredPath(std::string_view root, std::string_view configured, std::string_view default_rel,
                                  std::string_view log_prefix) {
  const std::string fallback = JoinPath(root, default_rel);
  if (configured.empty()) return fallback;
  const std::string shown(configured);
  // Any ".." substring is rejected, even inside a name such as "a/my..json", before cleaning could
  // absorb a climb.
  if (configured.find("..") != std::string_view::npos) {
    Logf("%.*s with traversal component: %s", static_cast<int>(log_prefix.size()), log_prefix.data(), shown.c_str());
    return fallback;
  }
  if (IsAbsolute(configured)) {
    if (!root.empty()) {
      const std::optional<std::string> rel = RelativePath(root, configured);
      // Elements are compared whole, so "/wsx/r.json" against root "/ws" gives "../wsx/r.json" and
      // is rejected. A relative root never holds an absolute path, because RelativePath returns
      // nullopt for that mix.
      if (!rel || rel->starts_with("..")) {
        Logf("%.*s outside workspace root: %s", static_cast<int>(log_prefix.size()), log_prefix.data(), shown.c_str());
        return fallback;
      }
    }
    // Returned as written, without cleaning. With an empty root, any absolute path is accepted.
    return shown;
  }
  // Joined and cleaned, and surrounding blanks stay part of the name.
  return JoinPath(root, configured);
}

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  // getcwd fails when the directory's path does not fit in 4096 bytes, and then the result is
  // empty.
  if (getcwd(buf.data(), buf.size()) == nullptr) return "";
  // Trims the buffer at the terminating NUL that getcwd wrote.
  buf.resize(buf.find('\0'));
  return buf;
}

}  // namespace kelvra::workspace
