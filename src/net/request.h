#pragma once
// One incoming HTTP request as handlers see it. The server fills it in; tests
// build one directly with the constructor and SetBody. A request the server
// made is valid only while its handler runs.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "net/headers.h"
#include "net/url.h"

namespace kelvra::net {

// Request bodies larger than this are refused unless the server or the route
// sets another limit.
inline constexpr size_t kDefaultMaxBodyBytes = 32u << 20;

class Request {
 public:
  // `target` is the request target as sent ("/api/x?y=1"); an absolute URL
  // ("http://host/p?q") is reduced to its path and query.
  Request(std::string method, std::string target);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The path with %XX escapes decoded, and as sent.
  const std::string& path() const { return path_; }
  const std::string& raw_path() const { return raw_path_; }
  // False when the path holds a bad %-escape (the server answers 400).
  bool target_ok() const { return target_ok_; }

  const std::string& raw_query() const { return raw_query_; }
  const QueryValues& query() const { return query_; }
  // First value of a query parameter ("+" is a blank, %XX decoded); empty when absent.
  std::string Query(std::string_view key) const { return query_.Get(key); }
  std::vector<std::string> QueryAll(std::string_view key) const { return query_.GetAll(key); }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  std::string_view Header(std::string_view name) const { return headers_.Get(name); }
  std::string_view host() const { return headers_.Get("Host"); }

  // HTTP version as 10 or 11.
  int version() const { return version_; }
  void set_version(int version) { version_ = version; }

  // Values of the {name} segments of the route that matched; empty when absent.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);
  // The pattern of the route that matched, when a router dispatched this request.
  const std::string& pattern() const { return pattern_; }
  void set_pattern(std::string pattern) { pattern_ = std::move(pattern); }

  // "ip:port" of the client and of this server's end of the connection
  // (IPv6 addresses in brackets).
  const std::string& remote_address() const { return remote_address_; }
  const std::string& local_address() const { return local_address_; }
  void set_remote_address(std::string address) { remote_address_ = std::move(address); }
  void set_local_address(std::string address) { local_address_ = std::move(address); }

  // The largest body Body() accepts. A route or handler may change it before
  // the body is first read.
  size_t body_limit() const { return body_limit_; }
  void SetBodyLimit(size_t limit) { body_limit_ = limit; }

  // The whole body, read on first use; later calls give the same outcome.
  // A body over body_limit() fails with code kTooLarge (answer 413).
  StatusOr<std::string_view> Body();
  // Like Body(), but moves the body out instead of lending it: for handlers
  // that consume a large body once. Body() then gives the empty text.
  StatusOr<std::string> TakeBody();

  // Gives the request an in-memory body (for tests and internal requests).
  void SetBody(std::string body);
  // How the server supplies the body: reads at most `limit` bytes into `out`;
  // fails with kTooLarge when the body is longer.
  using BodyReader = std::function<Status(size_t limit, std::string* out)>;
  void SetBodyReader(BodyReader reader) { body_reader_ = std::move(reader); }
  // Reads the body piece by piece instead of whole, for handlers that
  // consume a long body as it arrives: at most `max` bytes into `buf`, `*n`
  // bytes read, 0 once the body is over. More than body_limit() bytes in
  // all fail with code kTooLarge. Use either this or Body().
  Status ReadBodySome(char* buf, size_t max, size_t* n);
  // How the server supplies the pieces (same contract, with the limit).
  using BodyPieceReader = std::function<Status(size_t limit, char* buf, size_t max, size_t* n)>;
  void SetBodyPieceReader(BodyPieceReader reader) { body_piece_reader_ = std::move(reader); }

  // True once Body() has run (whatever its outcome).
  bool body_read() const { return body_state_ != BodyState::kUnread; }

 private:
  enum class BodyState { kUnread, kRead, kFailed };

  std::string method_;
  std::string target_;
  std::string raw_path_;
  std::string path_;
  std::string raw_query_;
  QueryValues query_;
  bool target_ok_ = true;
  Headers headers_;
  int version_ = 11;
  std::vector<std::pair<std::string, std::string>> path_values_;
  std::string pattern_;
  std::string remote_address_;
  std::string local_address_;

  size_t body_limit_ = kDefaultMaxBodyBytes;
  BodyReader body_reader_;
  BodyPieceReader body_piece_reader_;
  size_t body_piece_offset_ = 0;  // bytes of an in-memory body handed out piece by piece
  BodyState body_state_ = BodyState::kUnread;
  std::string body_;
  Status body_status_;
};

}  // namespace kelvra::net
