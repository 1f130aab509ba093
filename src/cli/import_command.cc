/*
 * Sends each named file, or standard input for "-", as the body of a POST to the server's
 * /api/import and prints the JSON answer it gets back. Open reads the first two bytes ahead so
 * ImportOne can flag gzip input with a Content-Encoding header, and Input::Read hands those bytes
 * back before the rest of the stream, so the whole file is still sent. The answer is gathered into
 * a string capped at kMaxAnswerBytes and judged by Report. RunImport takes the files in order and
 * goes on past a failed file, unless the failure is kUnavailable.
 */
#include "cli/import_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/strings.h"
#include "cli/server_address.h"
#include "cli/server_request.h"
#include "json/parse.h"

namespace kelvra::cli {
namespace {

// The server's answer is small (at most 100 failed lines are listed).
constexpr size_t kMaxAnswerBytes = 1u << 20;

// An open input with its first bytes already read (to recognise gzip).
struct Input {
  FILE* file = nullptr;
  // Only a file opened by name is closed by the destructor; standard input is never closed here.
  bool owned = false;
  // Holds the zero to two bytes Open read ahead of the rest of the stream.
  std::string head;
  size_t head_pos = 0;
  // Stays -1 for standard input and anything that is not a regular file; it is passed on as the
  // request's body_size.
  int64_t size = -1;
  // The read callback can only return a byte count, where 0 means end of input, so a read error is
  // kept here and checked after the request.
  bool read_failed = false;

  ~Input() {
    if (owned && file != nullptr) std::fclose(file);
  }
  // A call returns either saved head bytes or bytes from the file, never both, so a short count
  // does not mean end of input. With head "ab" and max 4096 the first call returns 2 and the next
  // one reads the file.
  size_t Read(char* buf, size_t max) {
    if (head_pos < head.size()) {
      const size_t n = std::min(max, head.size() - head_pos);
      std::memcpy(buf, head.data() + head_pos, n);
      head_pos += n;
      return n;
    }
    const size_t n = std::fread(buf, 1, max, file);
    if (n == 0 && std::ferror(file)) read_failed = true;
    return n;
  }
};

Status Open(const std::string& name, Input& in) {
  if (name == "-") {
    in.file = stdin;
  } else {
    in.file = std::fopen(name.c_str(), "rb");
    if (in.file == nullptr) return Status::Error(StrFormat("%s: %s", name.c_str(), std::strerror(errno)));
    in.owned = true;
    struct stat st {};
    // The size comes from fstat and is kept only for a regular file.
    if (fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode)) in.size = st.st_size;
  }
  char head[2];
  // A file shorter than two bytes is not an error: n is then 0 or 1 without ferror, and head
  // simply holds fewer bytes, which ImportOne never takes for gzip.
  const size_t n = std::fread(head, 1, sizeof head, in.file);
  if (n < sizeof head && std::ferror(in.file)) return Status::Error(name + ": read error");
  in.head.assign(head, n);
  return Status::Ok();
}

// Yields an empty string when the field is missing or is not a string.
std::string Text(const json::Value* v) { return v != nullptr && v->IsString() ? v->AsString() : std::string(); }

// Prints the answer; fails when it reports failures.
Status Report(const std::string& name, long status, const std::string& body) {
  StatusOr<json::Value> answer = json::ParseJson(body);
  // An answer that is not a JSON object with a "status" field is reported raw, trimmed, together
  // with the numeric status.
  if (!answer.ok() || !answer->IsObject() || answer->Get("status") == nullptr) {
    return Status::Error(
        StrFormat("%s: the server answered %ld: %s", name.c_str(), status, std::string(TrimSpace(body)).c_str()));
  }
  std::printf("%s: %s\n", name.c_str(), Text(answer->Get("message")).c_str());
  if (const json::Value* failed = answer->Get("failedLines"); failed != nullptr && failed->IsArray()) {
    for (const json::Value& line : failed->AsArray()) {
      const json::Value* number = line.Get("line");
      std::printf("  line %lld: %s\n",
                  number != nullptr && number->IsInt() ? static_cast<long long>(number->AsInt()) : 0LL,
                  Text(line.Get("message")).c_str());
    }
  }
  if (const json::Value* more = answer->Get("moreFailedLines"); more != nullptr && more->IsInt() && more->AsInt() > 0) {
    std::printf("  ... and %lld more failed lines\n", static_cast<long long>(more->AsInt()));
  }
  std::fflush(stdout);
  // Only the status "imported" is a success; anything else fails with the answer's "error" text,
  // or "some lines failed" when that field is absent.
  if (Text(answer->Get("status")) == "imported") return Status::Ok();
  const json::Value* error = answer->Get("error");
  return Status::Error(name + ": " + (error != nullptr ? Text(error) : "some lines failed"));
}

Status ImportOne(const std::string& base, const std::string& name) {
  Input in;
  RETURN_IF_ERROR(Open(name, in));
  // 0x1f 0x8b are the two magic bytes every gzip stream starts with.
  const bool gzip = in.head.size() == 2 && static_cast<unsigned char>(in.head[0]) == 0x1f &&
                    static_cast<unsigned char>(in.head[1]) == 0x8b;
  TransferProgress progress("import " + name);
  std::string body;
  ServerRequest request;
  request.method = "POST";
  request.url = base + "/api/import";
  request.headers.push_back("Content-Type: application/x-ndjson");
  if (gzip) request.headers.push_back("Content-Encoding: gzip");
  // Captures `in` by reference; it lives until ImportOne returns, which is after
  // PerformServerRequest has finished reading from it.
  request.read_body = [&in](char* buf, size_t max) { return in.Read(buf, max); };
  request.body_size = in.size;
  request.progress = &progress;
  request.on_data = [&body](long, std::string_view data) {
    // Refuses any chunk that would take the collected answer past 1 MiB (1048576 bytes) by
    // returning false.
    if (body.size() + data.size() > kMaxAnswerBytes) return false;
    body.append(data);
    return true;
  };
  StatusOr<long> status = PerformServerRequest(request, base);
  // Checked before the request's own result: a failed read ends the body as if at end of input, so
  // the request alone could look successful.
  if (in.read_failed) return Status::Error(name + ": read error");
  if (!status.ok()) return status.status();
  return Report(name, *status, body);
}

}  // namespace

Status RunImport(const ImportOptions& options) {
  if (options.files.empty()) return Status::Error("import needs at least one file (\"-\" for standard input)");
  StatusOr<std::string> base = ResolveServerUrl(options.url);
  if (!base.ok()) return base.status();
  std::vector<Status> failures;
  for (const std::string& name : options.files) {
    Status s = ImportOne(*base, name);
    if (s.ok()) continue;
    // No server: the other files cannot fare better.
    if (s.code() == StatusCode::kUnavailable) return s;
    failures.push_back(std::move(s));
  }
  // Zero or one failure is returned as it is; with more, each is printed to standard error and a
  // count is returned, such as "2 of 3 files were not imported whole".
  if (failures.size() <= 1) return failures.empty() ? Status::Ok() : failures.front();
  for (const Status& failure : failures) std::fprintf(stderr, "Error: %s\n", failure.message().c_str());
  return Status::Error(StrFormat("%zu of %zu files were not imported whole", failures.size(), options.files.size()));
}

}  // namespace kelvra::cli
