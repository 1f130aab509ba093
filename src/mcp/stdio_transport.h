#pragma once
// The MCP server on standard input and output: one JSON-RPC message per
// input line, one response per output line. There are no sessions and no
// handshake order. Lines are split at "\n" (a "\r" before it is dropped);
// empty lines are skipped; a line that is not exactly one JSON message gets
// the -32700 response. A line longer than 1 MiB ends the transport like the
// end of input, and so does a failed write (after a log line). Standard
// output must carry nothing else: logs go to standard error.

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string_view>

#include "base/status.h"
#include "mcp/dispatcher.h"
#include "store/store.h"

namespace kelvra::mcp {

inline constexpr size_t kMaxStdioLineBytes = 1u << 20;

// Writes one response line (JSON plus "\n") in full, or fails.
using LineWriter = std::function<Status(std::string_view line)>;

// Serves `in` until it ends (or a line is too long, or a write fails), with a
// dispatcher of its own.
void RunStdio(std::shared_ptr<store::Store> store, std::istream& in, const LineWriter& out, DispatcherOptions options);

// RunStdio over the process's standard input and output. Writes that fail
// because the reader has gone end the transport instead of the process.
void RunStdioOnProcessStreams(std::shared_ptr<store::Store> store, DispatcherOptions options);

}  // namespace kelvra::mcp
