#include "mcp/stdio_transport.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

#include "base/logger.h"
#include "base/strings.h"

namespace kelvra::mcp {
namespace {

enum class LineStatus { kLine, kEnd, kTooLong };

// Reads up to the next "\n" into `line` (without it), holding at most
// kMaxStdioLineBytes. A last line without "\n" still counts as a line.
LineStatus ReadLine(std::streambuf& in, std::string& line) {
  line.clear();
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) return line.empty() ? LineStatus::kEnd : LineStatus::kLine;
    if (c == '\n') return LineStatus::kLine;
    if (line.size() == kMaxStdioLineBytes) return LineStatus::kTooLong;
    line += static_cast<char>(c);
  }
}

Status WriteAllToFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(StrFormat("write /dev/stdout: %s", strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

}  // namespace

void RunStdio(std::shared_ptr<store::Store> store, std::istream& in, const LineWriter& out, DispatcherOptions options) {
  const std::shared_ptr<const Dispatcher> dispatcher = NewDispatcher(std::move(store), std::move(options));
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return;
  std::string line;
  line.reserve(kMaxStdioLineBytes);
  for (;;) {
    if (ReadLine(*buf, line) != LineStatus::kLine) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;

    std::string answer;
    StatusOr<JsonRpcRequest> request = DecodeRequestText(line);
    if (!request.ok()) {
      answer = EncodeParseError();
    } else if (std::optional<JsonRpcResponse> response = dispatcher->Dispatch(*request)) {
      answer = EncodeResponse(*response);
    } else {
      continue;  // a notification
    }
    if (Status s = out(answer); !s.ok()) {
      Logf("[mcp/stdio] write error: %s", s.message().c_str());
      return;
    }
  }
}

void RunStdioOnProcessStreams(std::shared_ptr<store::Store> store, DispatcherOptions options) {
  // A write to a closed pipe then fails with EPIPE on this thread instead of
  // killing the process with SIGPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  RunStdio(
      std::move(store), std::cin, [](std::string_view line) { return WriteAllToFd(STDOUT_FILENO, line); },
      std::move(options));
}

}  // namespace kelvra::mcp
