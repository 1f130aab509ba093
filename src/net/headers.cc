/*
 * Keeps the headers as an ordered vector of name/value pairs and scans it in full for each lookup,
 * comparing ASCII names without regard to case. Set is Del followed by Add, so a replaced header
 * moves to the end of the wire order.
 */
#include "net/headers.h"

#include <algorithm>

#include "base/strings.h"

namespace kelvra::net {

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (EqualFoldAscii(k, name)) return v;
  return {};
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : entries_)
    if (EqualFoldAscii(k, name)) out.push_back(v);
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return EqualFoldAscii(e.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { entries_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  // Erase-remove drops every match and keeps the order of the rest.
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return EqualFoldAscii(e.first, name); }),
      entries_.end());
}

// Splits each value at commas and trims the spaces, so "keep-alive, Close" has the token "close".
bool Headers::HasToken(std::string_view name, std::string_view token) const {
  for (std::string_view value : Values(name)) {
    while (!value.empty()) {
      size_t comma = value.find(',');
      if (EqualFoldAscii(TrimSpace(value.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      value = value.substr(comma + 1);
    }
  }
  return false;
}

}  // namespace kelvra::net
