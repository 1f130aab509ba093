#pragma once
// A real listener on 127.0.0.1 (free port) serving a router behind the origin
// guard, and raw requests with full control over Host and Origin.

#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "net/router.h"
#include "net/test_client.h"

namespace kelvra::api::testing {

class TestServer {
 public:
  // `guard_host` is the listen host the guard is configured with.
  explicit TestServer(std::string guard_host = "127.0.0.1");
  ~TestServer();

  net::Router& router() { return router_; }
  // Starts serving; register routes first.
  void Start();
  int port() const { return server_->port(); }

  // One request on a fresh connection. `host` empty: "127.0.0.1:<port>".
  net::testing::TestResponse Send(std::string_view method, std::string_view target, std::string_view origin = {},
                                  std::string_view host = {});
  net::testing::TestResponse Get(std::string_view target) { return Send("GET", target); }

 private:
  std::string guard_host_;
  net::Router router_;
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace kelvra::api::testing
