/*
 * Snapshots environ once, dropping the token entries, and keeps a null-terminated pointer array
 * into its own strings for use as a child's envp.
 */
#include "base/child_environment.h"

#include <string_view>

extern char** environ;

namespace kelvra {
namespace {

bool IsTokenEntry(std::string_view entry) {
  for (std::string_view name : {std::string_view(kControlTokenVariable), std::string_view(kLaunchTokenVariable),
                                std::string_view(kCloudAccessTokenVariable)}) {
    // Matches only an exact NAME= prefix, so KELVRA_CONTROL_TOKEN_FILE is kept.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') return true;
  }
  return false;
}

}  // namespace

ChildEnvironment::ChildEnvironment() {
  for (char** e = environ; e && *e; ++e) {
    if (!IsTokenEntry(*e)) entries_.emplace_back(*e);
  }
  pointers_.reserve(entries_.size() + 1);
  // Pointers are taken only after entries_ is complete, since growing it would move the strings.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace kelvra
