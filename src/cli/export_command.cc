/*
 * Downloads the server's export stream into a file or onto standard output. RunExport builds a
 * ServerRequest whose header callback may choose the file name and whose data callback writes the
 * body to "<name>.part", counting bytes and newline characters. After the request, errors are
 * checked in order: a write failure first, then a failed request, then a status other than 200.
 * Each of these removes the partial file, and only a clean 200 renames it into place.
 */
#include "cli/export_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/strings.h"
#include "cli/server_address.h"
#include "cli/server_request.h"

namespace kelvra::cli {
namespace {

// Used when no -o is given and the server suggests no usable name.
constexpr const char* kFallbackFileName = "kelvra-export.jsonl";

// The file name the server suggests ("Content-Disposition: attachment;
// filename=\"kelvra-<UTC time>.jsonl\""), when it is a plain name.
std::string SuggestedFileName(std::string_view header) {
  // The header name is compared case-insensitively, and the name runs up to the next quote. A name
  // that is empty, starts with '.', or holds any character besides letters, digits, '-', '_' and
  // '.' is refused, so it can never contain a '/'.
  const size_t colon = header.find(':');
  if (colon == std::string_view::npos || !EqualFoldAscii(TrimSpace(header.substr(0, colon)), "Content-Disposition")) {
    return "";
  }
  const std::string_view value = header.substr(colon + 1);
  const size_t start = value.find("filename=\"");
  if (start == std::string_view::npos) return "";
  // 10 is the length of filename=".
  const std::string_view rest = value.substr(start + 10);
  const std::string_view name = rest.substr(0, rest.find('"'));
  if (name.empty() || name[0] == '.') return "";
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) return "";
  }
  return std::string(name);
}

}  // namespace

Status RunExport(const ExportOptions& options) {
  StatusOr<std::string> base = ResolveServerUrl(options.url);
  if (!base.ok()) return base.status();
  const bool to_stdout = options.output == "-";
  // Without -o the name is the one the server suggests, known once its
  // headers are in.
  std::string path = options.output;
  std::string partial = path + ".part";

  FILE* out = to_stdout ? stdout : nullptr;
  // The substr length shrinks as refusal grows, capping it at 4096 bytes: with 4000 bytes held, a
  // 500-byte chunk adds only 96.
  std::string refusal;  // the body of an answer other than 200, for the message
  uint64_t bytes = 0, lines = 0;
  bool write_failed = false;
  TransferProgress progress("export");

  ServerRequest request;
  request.url = *base + "/api/export";
  request.progress = &progress;
  request.on_header = [&](std::string_view line) {
    // An explicit -o, including "-", always overrides the server's suggestion.
    if (!options.output.empty()) return;
    if (std::string name = SuggestedFileName(line); !name.empty()) path = name;
  };
  request.on_data = [&](long status, std::string_view data) {
    if (status != 200) {
      refusal.append(data.substr(0, 4096 - std::min<size_t>(refusal.size(), 4096)));
      return true;
    }
    // The file opens on the first 200 data, after the headers, so a suggested name is already
    // known.
    if (out == nullptr) {
      if (path.empty()) path = kFallbackFileName;
      partial = path + ".part";
      out = std::fopen(partial.c_str(), "wb");
      if (out == nullptr) {
        write_failed = true;
        // Returns false after a failed open or write, leaving write_failed set for the checks
        // after the request.
        return false;
      }
    }
    if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
      write_failed = true;
      return false;
    }
    bytes += data.size();
    for (char c : data) lines += c == '\n';
    return true;
  };
  StatusOr<long> answered = PerformServerRequest(request, *base);
  // True only when a file was actually opened, i.e. some 200 body arrived.
  const bool wrote_file = !to_stdout && out != nullptr;
  if (wrote_file && std::fclose(out) != 0) write_failed = true;
  if (to_stdout && std::fflush(stdout) != 0) write_failed = true;
  auto discard = [&] {
    if (wrote_file) std::remove(partial.c_str());
  };
  if (write_failed) {
    discard();
    return Status::Error(StrFormat("cannot write %s", to_stdout ? "standard output" : partial.c_str()));
  }
  if (!answered.ok()) {
    discard();
    return answered.status();
  }
  if (*answered != 200) {
    discard();
    return Status::Error(
        StrFormat("%s answered %ld: %s", request.url.c_str(), *answered, std::string(TrimSpace(refusal)).c_str()));
  }
  if (!to_stdout) {
    if (path.empty()) path = kFallbackFileName;
    partial = path + ".part";
    // A 200 with an empty body still leaves an empty file under the final name.
    if (!wrote_file) {  // an empty store: an empty file
      FILE* empty = std::fopen(partial.c_str(), "wb");
      if (empty == nullptr || std::fclose(empty) != 0) return Status::Error("cannot write " + partial);
    }
    // The rename happens only after every check passes, so the final name never holds a partial
    // export.
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
      std::remove(partial.c_str());
      return Status::Error("cannot rename " + partial + " to " + path);
    }
  }
  std::fprintf(stderr, "Exported %llu lines (%s)%s%s\n", static_cast<unsigned long long>(lines),
               FormatByteCount(bytes).c_str(), to_stdout ? "" : " to ", to_stdout ? "" : path.c_str());
  return Status::Ok();
}

}  // namespace kelvra::cli
