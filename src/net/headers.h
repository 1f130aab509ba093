#pragma once
// An HTTP header list: names compare case-insensitively, a name may repeat,
// and insertion order is kept (it is the order written on the wire).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::net {

class Headers {
 public:
  // First value of `name`; empty when absent.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // True when one of the comma-separated values of `name` equals `token`
  // ignoring case ("Connection: keep-alive, Upgrade" has the token "upgrade").
  bool HasToken(std::string_view name, std::string_view token) const;

  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace kelvra::net
