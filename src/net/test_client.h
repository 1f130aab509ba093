#pragma once
// A small blocking HTTP/1.1 client over a raw loopback socket, for tests that
// need control over the bytes on the wire. Every read gives up after a
// generous receive time-out so a broken server fails the test instead of
// hanging it.

#include <string>
#include <string_view>

#include "net/headers.h"

namespace kelvra::net::testing {

struct TestResponse {
  bool ok = false;  // a whole response was read
  int status = 0;
  Headers headers;
  std::string body;
};

class TestClient {
 public:
  explicit TestClient(int port);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  // Reads one response; `head_request` when it answers a HEAD (no body).
  TestResponse ReadResponse(bool head_request = false);
  // Reads raw bytes until `needle` has arrived; returns everything read so far
  // (also on failure).
  std::string ReadUntil(std::string_view needle);
  // True when the server has closed the connection: a read ends at EOF or
  // with a reset (before the time-out).
  bool ServerClosed();
  void Close();

 private:
  // Appends what arrives to pending_; false on EOF, error or time-out.
  bool Receive();

  int fd_ = -1;
  std::string pending_;
};

// "METHOD target HTTP/1.1" with a Host header, extra header lines and a body
// with its Content-Length.
std::string MakeRequest(std::string_view method, std::string_view target, std::string_view extra_headers = {},
                        std::string_view body = {});

// Sends one request on a fresh connection and reads the response.
TestResponse RoundTrip(int port, std::string_view method, std::string_view target, std::string_view extra_headers = {},
                       std::string_view body = {});

}  // namespace kelvra::net::testing
