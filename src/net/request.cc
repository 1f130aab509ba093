/*
 * Reduces the request target to a decoded path and a parsed query at construction. The body is
 * produced lazily through the reader that was installed, and the first outcome is cached.
 * ReadBodySome, TakeBody and Body share that cached state.
 */
#include "net/request.h"

#include <algorithm>

#include "base/strings.h"

namespace kelvra::net {

Request::Request(std::string method, std::string target) : method_(std::move(method)), target_(std::move(target)) {
  std::string_view rest = target_;
  // Absolute form: drop "scheme://authority".
  if (size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos && !StartsWith(rest, "/")) {
    rest = rest.substr(scheme_end + 3);
    size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
  }
  size_t question = rest.find('?');
  raw_path_ = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) raw_query_ = std::string(rest.substr(question + 1));
  if (raw_path_.empty() && question != std::string_view::npos) raw_path_ = "/";
  // On a bad %-escape the raw text stands in for path_, and target_ok_ tells the server to answer
  // 400.
  if (!PathUnescape(raw_path_, &path_)) {
    target_ok_ = false;
    path_ = raw_path_;
  }
  query_ = ParseQuery(raw_query_);
}

std::string Request::PathValue(std::string_view name) const {
  // Linear search that returns the first match. SetPathValue keeps names unique.
  for (const auto& [k, v] : path_values_)
    if (k == name) return v;
  return {};
}

// An existing name is overwritten in place rather than added a second time, so PathValue's first
// match is the latest value.
void Request::SetPathValue(std::string name, std::string value) {
  for (auto& [k, v] : path_values_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::move(name), std::move(value));
}

void Request::SetBody(std::string body) {
  // The limit is checked when the body is read, not here, so a SetBodyLimit call made before the
  // first Body() still applies. Resetting the state makes a replaced body readable again.
  body_reader_ = [body = std::move(body)](size_t limit, std::string* out) {
    if (body.size() > limit) return Status::TooLarge("http: request body too large");
    *out = body;
    return Status::Ok();
  };
  body_state_ = BodyState::kUnread;
}

StatusOr<std::string_view> Request::Body() {
  if (body_state_ == BodyState::kUnread) {
    if (body_reader_) body_status_ = body_reader_(body_limit_, &body_);
    body_state_ = body_status_.ok() ? BodyState::kRead : BodyState::kFailed;
  }
  // A failure is cached, so every later call returns the same status without reading again.
  if (body_state_ == BodyState::kFailed) return body_status_;
  return std::string_view(body_);
}

Status Request::ReadBodySome(char* buf, size_t max, size_t* n) {
  *n = 0;
  // A server-supplied piece reader takes precedence, and it is given the limit on every call.
  if (body_piece_reader_) return body_piece_reader_(body_limit_, buf, max, n);
  // An in-memory body (tests, internal requests) is handed out from Body().
  StatusOr<std::string_view> body = Body();
  if (!body.ok()) return body.status();
  // The offset is clamped so substr never throws. For example, body "abcde" read with max 2 yields
  // "ab", then "cd", then "e", and then 0 bytes.
  const std::string_view rest = body->substr(std::min(body_piece_offset_, body->size()));
  *n = std::min(max, rest.size());
  std::copy_n(rest.data(), *n, buf);
  body_piece_offset_ += *n;
  return Status::Ok();
}

StatusOr<std::string> Request::TakeBody() {
  StatusOr<std::string_view> body = Body();
  if (!body.ok()) return body.status();
  // The state stays kRead, so a later Body() lends the moved-from body_ rather than reading again.
  return std::move(body_);
}

}  // namespace kelvra::net
