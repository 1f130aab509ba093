#pragma once
// WebSocket connections upgraded from an HTTP request.
//
// Each connection runs its socket I/O on a private I/O thread; the methods
// below block the calling thread until their operation completes. One thread
// may read while others write: writes (text, ping, close) are serialised
// among themselves, reads among themselves. A zero timeout means no deadline.
// Destroy the object only when no thread is inside one of its methods
// (CloseNow() makes them return).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "net/request.h"
#include "net/response_writer.h"

namespace kelvra::net {

struct WebSocketOptions {
  // Largest message ReadMessage accepts; a longer one fails the connection.
  size_t read_limit = 1u << 20;
  // Decides whether the page at the request's "Origin" may connect. When
  // unset: a request without "Origin", or whose Origin's host and port equal
  // the "Host" header (ignoring case), is allowed.
  std::function<bool(const Request&)> check_origin;
};

class WebSocket {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };

  ~WebSocket();  // drops the connection
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Blocks until a whole message arrives. Fails when the peer closed the
  // connection ("websocket: close 1000"), the message is over the limit, or
  // the connection was closed here.
  StatusOr<Message> ReadMessage();

  // Sends one text frame; fails (and drops the connection) when the write
  // does not finish within `timeout`.
  Status WriteText(std::string_view data, std::chrono::milliseconds timeout);
  // Sends one text frame per entry, in order, in one hand-over to the I/O
  // thread (cheaper than one WriteText each); `timeout` covers them all.
  Status WriteTexts(std::span<const std::string_view> texts, std::chrono::milliseconds timeout);
  // Sends a ping control frame with an empty payload.
  Status Ping(std::chrono::milliseconds timeout);
  // Sends a normal close frame, waits up to `timeout` for the peer's answer,
  // then closes the connection.
  Status Close(std::chrono::milliseconds timeout);
  // Drops the TCP connection at once; blocked reads and writes fail.
  void CloseNow();

  const std::string& remote_address() const;

  struct Impl;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  friend StatusOr<std::unique_ptr<WebSocket>> AcceptWebSocket(Request&, ResponseWriter&, const WebSocketOptions&);

  std::unique_ptr<Impl> impl_;
};

// Completes the upgrade handshake on the request's connection. On a request
// that is no valid upgrade, or from a refused origin, it answers with an
// HTTP error (400, 403, 405) and returns that error; the handler just returns.
StatusOr<std::unique_ptr<WebSocket>> AcceptWebSocket(Request& r, ResponseWriter& w,
                                                     const WebSocketOptions& options = {});

}  // namespace kelvra::net
