/*
 * Turns lsof field output into (pid, socket name) records and picks the client process for a
 * socket tuple seen from the server. ParseLsofOutput carries the pid of the latest "p" line onto
 * each "n" line after it. FindClientPid splits each name with ParseConnectionName, which uses
 * ParseEndpoint on both ends, and matches those ends crosswise against the tuple.
 */
#include "ingest/lsof_parser.h"

#include <charconv>

#include "base/strings.h"

namespace kelvra::ingest {
namespace {

// The whole text must parse as one int. "12x", "1.2" and values out of range fail.
bool ParseDecimal(std::string_view text, int* out) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::vector<LsofRecord> ParseLsofOutput(std::string_view output) {
  std::vector<LsofRecord> records;
  // The pid holds across lines until the next "p" line, and is 0 before the first one.
  int pid = 0;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    // Steps past the newline. On the last line end equals the size, so the loop stops.
    start = end + 1;
    // Strips a trailing CR, so lines ending in "\r\n" parse the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string_view rest = line.substr(1);
    if (line[0] == 'p') {
      // A "p" line that does not parse resets the pid to 0, so its names are never credited to the
      // previous process.
      if (!ParseDecimal(rest, &pid)) pid = 0;
    } else if (line[0] == 'n') {
      records.push_back(LsofRecord{pid, std::string(rest)});
    }
  }
  return records;
}

bool ParseEndpoint(std::string_view text, Endpoint* out) {
  text = TrimSpace(text);
  std::string_view addr, port;
  if (StartsWith(text, "[")) {
    // Searches for "]:" after the brackets, so "[::1]443" fails.
    size_t close = text.rfind("]:");
    if (close == std::string_view::npos) return false;
    addr = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // Splits at the last colon, so an unbracketed IPv6 text such as "::1:80" gives "::1" and 80.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    addr = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // IPv4-mapped addresses become plain IPv4, so they compare equal to IPv4 tuple addresses.
  if (StartsWith(addr, "::ffff:")) addr.remove_prefix(7);
  int number = 0;
  if (!ParseDecimal(port, &number)) return false;
  out->addr = std::string(addr);
  out->port = number;
  return true;
}

bool ParseConnectionName(std::string_view name, Endpoint* local, Endpoint* remote) {
  size_t arrow = name.find("->");
  if (arrow == std::string_view::npos) return false;
  return ParseEndpoint(name.substr(0, arrow), local) && ParseEndpoint(name.substr(arrow + 2), remote);
}

StatusOr<int> FindClientPid(const std::vector<LsofRecord>& records, const SocketTuple& tuple) {
  for (const LsofRecord& record : records) {
    if (record.pid == 0 || record.name.empty()) continue;
    Endpoint local, remote;
    if (!ParseConnectionName(record.name, &local, &remote)) continue;
    // Matches crosswise: the client's own socket lists the client's end as local, and that end is
    // the tuple's remote side.
    if (local.addr == tuple.remote_addr && local.port == tuple.remote_port && remote.addr == tuple.local_addr &&
        remote.port == tuple.local_port)
      return record.pid;
  }
  return Status::Error(StrFormat("no matching lsof record for %s:%d->%s:%d", tuple.local_addr.c_str(), tuple.local_port,
                                 tuple.remote_addr.c_str(), tuple.remote_port));
}

}  // namespace kelvra::ingest
