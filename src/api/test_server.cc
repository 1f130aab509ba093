/*
 * Starts a real HTTP server on a free loopback port, with the router wrapped in OriginGuard, and
 * sends one raw HTTP/1.1 request per fresh connection so tests control Host and Origin exactly.
 * Routes must be registered before Start, and port() is only usable after it.
 */
#include "api/test_server.h"

#include <chrono>
#include <stdexcept>

#include "api/origin_guard.h"
#include "base/strings.h"

namespace kelvra::api::testing {

TestServer::TestServer(std::string guard_host) : guard_host_(std::move(guard_host)) {}

TestServer::~TestServer() {
  // Shutdown is called only if Start created a server, so a test that never starts is not held up.
  if (server_) server_->Shutdown(std::chrono::seconds(5));
}

void TestServer::Start() {
  // Port 0 lets the system choose a free port. Requests pass OriginGuard, configured with
  // guard_host_, before they reach the router.
  server_ = std::make_unique<net::HttpServer>("127.0.0.1:0",
                                              OriginGuard(router_.AsHandler(), OriginGuardOptions{guard_host_}));
  // Throws so that a failed bind stops the test at once instead of leaving later requests to fail.
  if (!server_->Listen().ok() || !server_->Serve().ok()) throw std::runtime_error("test server did not start");
}

net::testing::TestResponse TestServer::Send(std::string_view method, std::string_view target, std::string_view origin,
                                            std::string_view host) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  request += "Host: " + (host.empty() ? StrFormat("127.0.0.1:%d", port()) : std::string(host)) + "\r\n";
  if (!origin.empty()) request += "Origin: " + std::string(origin) + "\r\n";
  // POST and DELETE are sent with an explicit empty body so the server does not wait for one.
  if (method == "POST" || method == "DELETE") request += "Content-Length: 0\r\n";
  // Connection: close ends the exchange after one response, which lets ReadResponse read until the
  // socket closes.
  request += "Connection: close\r\n\r\n";
  net::testing::TestClient client(port());
  // A failed connect or send yields an empty TestResponse, whose status no test expects.
  if (!client.connected() || !client.Send(request)) return {};
  // HEAD answers carry no body, so the reader must not wait for one.
  return client.ReadResponse(method == "HEAD");
}

}  // namespace kelvra::api::testing
