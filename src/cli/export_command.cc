#include "cli/export_command.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <ctime>

#include "base/strings.h"
#include "cli/server_address.h"
#include "cli/server_request.h"

namespace kelvra::cli {
namespace {

std::string DefaultFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string("kelvra-") + text + ".jsonl";
}

}  // namespace

Status RunExport(const ExportOptions& options) {
  StatusOr<std::string> base = ResolveServerUrl(options.url);
  if (!base.ok()) return base.status();
  const bool to_stdout = options.output == "-";
  const std::string path = options.output.empty() ? DefaultFileName() : options.output;
  const std::string partial = path + ".part";

  FILE* out = to_stdout ? stdout : nullptr;
  std::string refusal;  // the body of an answer other than 200, for the message
  uint64_t bytes = 0, lines = 0;
  bool write_failed = false;
  TransferProgress progress("export " + (to_stdout ? std::string("to standard output") : path));

  ServerRequest request;
  request.url = *base + "/api/export";
  request.progress = &progress;
  request.on_data = [&](long status, std::string_view data) {
    if (status != 200) {
      refusal.append(data.substr(0, 4096 - std::min<size_t>(refusal.size(), 4096)));
      return true;
    }
    if (out == nullptr) {
      out = std::fopen(partial.c_str(), "wb");
      if (out == nullptr) {
        write_failed = true;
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
    return Status::Error(StrFormat("%s answered %ld: %s", request.url.c_str(), *answered,
                                   std::string(TrimSpace(refusal)).c_str()));
  }
  if (!to_stdout) {
    if (!wrote_file) {  // an empty store: an empty file
      FILE* empty = std::fopen(partial.c_str(), "wb");
      if (empty == nullptr || std::fclose(empty) != 0) return Status::Error("cannot write " + partial);
    }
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
