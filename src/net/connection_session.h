#pragma once
// The request/response exchanges of one HTTP connection, run on the
// connection's own thread: the read loop, request parsing, body reading and
// keep-alive. Internal to the server; includes Asio and Beast.

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "net/server_connection.h"

namespace kelvra::net {

class ConnectionSession {
 public:
  ConnectionSession(ServerCore& server, boost::asio::ip::tcp::socket& socket, std::shared_ptr<Connection> conn);

  // Serves requests until the connection ends, fails or is hijacked.
  void Run();

  // Everything one exchange needs besides the socket.
  struct Exchange {
    template <typename Body>
    using Parser = boost::beast::http::request_parser<Body>;
    std::optional<Parser<boost::beast::http::empty_body>> header_parser;
    std::optional<Parser<boost::beast::http::string_body>> body_parser;
    std::optional<Parser<boost::beast::http::buffer_body>> stream_parser;  // a body read piece by piece
    bool body_done = false;  // nothing of this request's body is left on the wire
    bool expect_continue = false;
    bool continue_sent = false;
    bool must_close = false;  // the connection cannot carry another request
  };

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }
  ServerCore& server() { return server_; }
  Connection& conn() { return *conn_; }
  const std::shared_ptr<Connection>& conn_ptr() { return conn_; }

  // Reads the rest of the body (at most `limit` bytes) into `out`.
  // More fail with kTooLarge.
  Status ReadBody(Exchange& ex, size_t limit, std::string* out);
  // Reads the next piece of the body, at most `max` bytes, into `buf`;
  // `*n` is 0 once the body is over. More than `limit` bytes in all fail
  // with kTooLarge.
  Status ReadBodyPiece(Exchange& ex, size_t limit, char* buf, size_t max, size_t* n);

  // Writes the pieces in one go under the write deadline; false when the
  // client did not take them.
  bool WriteAll(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::array<boost::asio::const_buffer, 3> bufs{boost::asio::buffer(a.data(), a.size()),
                                                  boost::asio::buffer(b.data(), b.size()),
                                                  boost::asio::buffer(c.data(), c.size())};
    boost::system::error_code ec;
    conn_->SetDeadline(Clock::now() + server_.options.write_timeout, false);
    boost::asio::write(socket_, bufs, ec);
    conn_->ClearDeadline();
    return !ec;
  }

 private:
  // Before the first byte of a body: refuses a declared length over `limit`
  // and answers "Expect: 100-continue".
  Status StartBody(Exchange& ex, size_t limit);
  // A body of declared length (within the limit) read straight into `out`:
  // through the parser it was copied once more, from the read buffer, and
  // read 64 KiB at a time.
  Status ReadDeclaredBody(Exchange& ex, size_t length, std::string* out);
  void WriteSimpleError(int status, std::string_view body);

  ServerCore& server_;
  boost::asio::ip::tcp::socket& socket_;
  std::shared_ptr<Connection> conn_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace kelvra::net
