#pragma once
// Lexical path helpers for workspace files (slash-separated, nothing touches
// the file system) and the rule that turns a configured file path into the
// path to read.

#include <optional>
#include <string>
#include <string_view>

namespace kelvra::workspace {

// The shortest lexically equal path: repeated slashes joined, "." elements
// dropped, "x/.." pairs removed, ".." above "/" dropped; "" becomes ".".
std::string CleanPath(std::string_view path);
// The parts joined with one slash and cleaned; empty parts are left out
// ("" when both are empty).
std::string JoinPath(std::string_view a, std::string_view b);
// The path of `target` relative to `base`, both cleaned first; nullopt when
// one is absolute and the other not, or when `base` climbs above what
// `target` shares with it.
std::optional<std::string> RelativePath(std::string_view base, std::string_view target);
// The last element ("." for an empty path, "/" for the root).
std::string BaseName(std::string_view path);
// Everything but the last element, cleaned ("." when there is none).
std::string DirName(std::string_view path);
bool IsAbsolute(std::string_view path);

// Which path to read for a configured file: `configured` when it is usable,
// else `default_rel` under `root`.
//  - empty: the default;
//  - containing ".." anywhere: logs "<log_prefix> with traversal component:
//    <configured>" and uses the default;
//  - absolute: used when `root` is empty or it lies under `root`; otherwise
//    logs "<log_prefix> outside workspace root: <configured>" and uses the
//    default;
//  - relative: joined to `root`.
// `log_prefix` is e.g. "[audit] rejected report path".
std::string ResolveConfiguredPath(std::string_view root, std::string_view configured, std::string_view default_rel,
                                  std::string_view log_prefix);

// The process's working directory; empty when it cannot be found.
std::string CurrentDirectory();

}  // namespace kelvra::workspace
