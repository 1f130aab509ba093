/*
 * A blocking loopback HTTP client: the constructor connects and sets 20-second send and receive
 * time-outs, Send writes every byte, and reads go through Receive into the pending_ buffer.
 * ReadResponse feeds pending_ to a Beast response parser and leaves bytes past that response in
 * pending_, so pipelined responses can be read one after another. MakeRequest and RoundTrip build
 * a request text and run one exchange on a fresh connection.
 */
#include "net/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/strings.h"

namespace kelvra::net::testing {

namespace http = boost::beast::http;

TestClient::TestClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  // The 20-second limit applies to each send and recv, so a stalled server makes them fail instead
  // of block.
  timeval tv{20, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed and fd_ reset, so connected() reports false and Close does
  // nothing.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TestClient::~TestClient() { Close(); }

void TestClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes sending to a closed peer return an error rather than raise SIGPIPE; the
    // loop covers partial sends.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TestClient::Receive() {
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<size_t>(n));
  return true;
}

TestResponse TestClient::ReadResponse(bool head_request) {
  TestResponse out;
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  // 64u << 20 is a 64 MiB body limit.
  parser.body_limit(64u << 20);
  // skip(true) tells the parser a HEAD answer has no body despite its Content-Length.
  if (head_request) parser.skip(true);
  while (!parser.is_done()) {
    if (!pending_.empty()) {
      boost::system::error_code ec;
      size_t used = parser.put(boost::asio::buffer(pending_), ec);
      // Only consumed bytes are removed; the rest stays for the next response.
      pending_.erase(0, used);
      if (ec == http::error::need_more) ec = {};
      if (ec) return out;
      if (parser.is_done()) break;
      // Bytes were consumed but the message is unfinished: parse the remainder before reading
      // more; with nothing consumed, more data is needed.
      if (used > 0) continue;
    }
    if (!Receive()) {
      boost::system::error_code ec;
      parser.put_eof(ec);  // a body that ends with the connection
      if (ec || !parser.is_done()) return out;
    }
  }
  const auto& res = parser.get();
  out.ok = true;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    auto name = field.name_string();
    auto value = field.value();
    out.headers.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  out.body = res.body();
  return out;
}

std::string TestClient::ReadUntil(std::string_view needle) {
  while (pending_.find(needle) == std::string::npos) {
    if (!Receive()) break;
  }
  return pending_;
}

bool TestClient::ServerClosed() {
  while (true) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Any data that still arrives is discarded; a time-out gives neither EOF nor a reset, so it
    // returns false.
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET || errno == EPIPE;
  }
}

std::string MakeRequest(std::string_view method, std::string_view target, std::string_view extra_headers,
                        std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  out += extra_headers;
  // A POST always gets a Content-Length, "Content-Length: 0" when empty, so the server can tell
  // where its body ends.
  if (!body.empty() || method == "POST") out += StrFormat("Content-Length: %zu\r\n", body.size());
  out += "\r\n";
  out += body;
  return out;
}

TestResponse RoundTrip(int port, std::string_view method, std::string_view target, std::string_view extra_headers,
                       std::string_view body) {
  TestClient client(port);
  if (!client.connected() || !client.Send(MakeRequest(method, target, extra_headers, body))) return {};
  return client.ReadResponse(method == "HEAD");
}

}  // namespace kelvra::net::testing
