/*
 * Installs an MCP server entry into an agent's configuration file, and finds a shared server to
 * point it at. A JSON file is read within a size bound, parsed and merged so the fixed server
 * key's entry is replaced while chosen old fields are kept; the result is written back through
 * ReplaceFile. A TOML file has earlier managed blocks and matching tables stripped before a fresh
 * marked block is appended. Shared URLs are parsed locally, checked for http or https and a host,
 * and normalized to end in /mcp; detection asks a health URL and accepts only a matching answer.
 */
#include "cli/agent_config.h"

#include <curl/curl.h>

#include <mutex>

#include "base/strings.h"
#include "cli/config_file.h"
#include "cli/shared_state.h"
#include "json/parse.h"

namespace kelvra::cli {
namespace {

// ~/.claude.json also keeps an agent's project history and grows to a few
// megabytes; a file far beyond that is not a configuration file.
constexpr size_t kMaxConfigBytes = 32 << 20;
// A health probe that gets no full answer within 750 ms counts as finding no shared server.
constexpr long kHealthTimeoutMs = 750;
// A health answer over 1 MiB aborts the transfer in KeepBody.
constexpr size_t kMaxHealthBody = 1 << 20;

// ---- JSON ------------------------------------------------------------------

// The configuration's folder (after following a linked file), created if needed.
StatusOr<std::string> PrepareTarget(const std::string& path) {
  // The link chain is resolved first, so the directory made and the file replaced belong to the
  // link's final target rather than the link itself.
  StatusOr<std::string> resolved = ResolveLinkChain(path);
  if (!resolved.ok()) return resolved.status().Wrap("create parent directory for " + Quote(path));
  if (Status s = MakeDirectories(DirName(*resolved), 0755); !s.ok()) {
    return s.Wrap("create parent directory for " + Quote(path));
  }
  return resolved;
}

// Copies only the keys present in from, each overwriting the new entry's value; keys that are
// absent leave to as it is.
void CopyPresentFields(const ConfigValue::Object& from, const std::vector<std::string>& keys, ConfigValue::Object& to) {
  for (const std::string& key : keys) {
    if (auto it = from.find(key); it != from.end()) to.insert_or_assign(key, it->second);
  }
}

// ---- TOML ------------------------------------------------------------------

// The lines of `content`, each with its line break (the last may have none).
std::vector<std::string_view> Lines(std::string_view content) {
  // Example: "a\nb" gives "a\n" and "b". An empty text gives no lines, and a final line break
  // leaves no empty last line.
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    const size_t len = nl == std::string_view::npos ? content.size() : nl + 1;
    lines.push_back(content.substr(0, len));
    content.remove_prefix(len);
  }
  return lines;
}

// ---- URLs ------------------------------------------------------------------

struct Url {
  std::string scheme;  // lower case
  std::string userinfo;
  // Separates an empty user part ("@host") from none, so String() writes the @ back.
  bool has_userinfo = false;
  std::string host;  // with its port, as written
  std::string path;
  std::string query;
  bool has_query = false;
  std::string fragment;
  bool has_fragment = false;

  // The host without its port and brackets.
  std::string Hostname() const {
    // Example: "[::1]:8080" gives "::1". A bracket with no closing bracket keeps the rest after
    // "[".
    if (!host.empty() && host.front() == '[') {
      const size_t close = host.find(']');
      return close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
    }
    // Everything before the last colon is kept, so "host:443" gives "host" and a host with no
    // colon is returned whole.
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
  }

  // Rebuilds the URL from its parts. The has_ flags let an empty query or fragment, a bare ? or #,
  // survive the round trip.
  std::string String() const {
    std::string out = scheme + "://";
    if (has_userinfo) out += userinfo + "@";
    out += host + path;
    if (has_query) out += "?" + query;
    if (has_fragment) out += "#" + fragment;
    return out;
  }
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Status CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Each % needs two hex digits after it. An escape cut off at the end fails the length test,
    // and the excerpt quoted in the error is at most three bytes.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Status::Error("invalid URL escape " + Quote(s.substr(i, 3)));
    }
    i += 2;
  }
  return Status::Ok();
}

Status CheckHost(const std::string& host) {
  std::string_view port;
  // A bracketed host may be followed only by nothing or by a colon and port.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return Status::Error("missing ']' in host");
    std::string_view after = std::string_view(host).substr(close + 1);
    if (!after.empty() && after.front() != ':') return Status::Error("invalid port " + Quote(after) + " after host");
    port = after;
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    port = std::string_view(host).substr(colon);
  }
  // Starts at 1 to skip the colon, so only digits may follow it and a bare trailing colon passes.
  for (size_t i = 1; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return Status::Error("invalid port " + Quote(port) + " after host");
  }
  for (char c : host) {
    // These characters are refused anywhere in the host, inside brackets too.
    if (c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' ||
        c == '}') {
      return Status::Error("invalid character " + Quote(std::string(1, c)) + " in host name");
    }
  }
  return CheckEscapes(host);
}

// An absolute URL in the usual scheme://host/path?query#fragment form. A
// text without a scheme, or with no "//" after it, parses with an empty host.
StatusOr<Url> ParseUrl(std::string_view raw) {
  // Every failure is reported as parse, the quoted raw text, then the cause.
  const auto fail = [&](const Status& s) { return Status::Error("parse " + Quote(raw) + ": " + s.message()); };
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return fail(Status::Error("net/url: invalid control character in URL"));
  }
  Url url;
  std::string_view rest = raw;
  // The fragment is cut first, so a ?, : or / after # stays in the fragment.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    url.has_fragment = true;
    rest = rest.substr(0, hash);
    if (Status s = CheckEscapes(url.fragment); !s.ok()) return fail(s);
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (letter || (other && i > 0)) continue;
    if (c == ':') {
      // A text starting with a colon has an empty scheme, which is refused.
      if (i == 0) return fail(Status::Error("missing protocol scheme"));
      url.scheme = ToLowerAscii(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  // The query is cut before the authority is parsed, so a ? ends the host even when no slash comes
  // first.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    url.has_query = true;
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // With no slash, substr(0, npos) takes all the rest as the authority, and the path stays
    // empty.
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last @ splits off the user part, so an @ inside the user part stays there.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      url.has_userinfo = true;
      authority.remove_prefix(at + 1);
    }
    url.host = std::string(authority);
    if (Status s = CheckHost(url.host); !s.ok()) return fail(s);
  }
  // Without //, the whole remainder, even host-looking text, becomes the path and the host stays
  // empty, which CheckedUrl then refuses.
  url.path = std::string(rest);
  if (Status s = CheckEscapes(url.path); !s.ok()) return fail(s);
  return url;
}

StatusOr<Url> CheckedUrl(std::string_view raw, std::string_view label) {
  const std::string what(label);
  StatusOr<Url> url = ParseUrl(raw);
  if (!url.ok()) return url.status().Wrap("invalid " + what);
  if (url->scheme != "http" && url->scheme != "https") {
    return Status::Error("invalid " + what + ": " + std::string(raw) + " must use http or https");
  }
  if (url->Hostname().empty()) return Status::Error("invalid " + what + ": " + std::string(raw) + " is missing a host");
  return url;
}

// ---- Detection -------------------------------------------------------------

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Returning fewer bytes than given makes libcurl stop the transfer with a write error, which
  // CurlGet turns into a failure.
  if (body->size() + n > kMaxHealthBody) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

// Makes one GET with no redirects, no proxy and only http or https. The 750 ms limit covers the
// whole transfer.
StatusOr<HttpAnswer> CurlGet(const std::string& url) {
  static std::once_flag global_init;
  // curl_global_init must not race with other libcurl calls, so it runs once per process here.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return Status::Error("cannot start an HTTP request");
  HttpAnswer answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when other threads may be
  // running.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kHealthTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // A shared kelvra runs on this machine; a proxy from the environment
  // would only send the probe elsewhere.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  const CURLcode code = curl_easy_perform(curl);
  // The status is read only after a finished transfer. A 404 still counts as success here and is
  // judged by the caller.
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  // The handle is already cleaned up; curl_easy_strerror returns static text, so the message does
  // not depend on it.
  if (code != CURLE_OK) return Status::Error(curl_easy_strerror(code));
  return answer;
}

}  // namespace

// ---- JSON ------------------------------------------------------------------

ConfigValue::Object McpServerEntry(const McpConfigTarget& target, const std::string& executable,
                                   const std::string& shared_url) {
  // Without a shared URL the entry runs the executable with no arguments; with one it points at
  // the URL instead. The type field is written only when the target asks for it.
  ConfigValue::Object entry;
  if (shared_url.empty()) {
    if (target.include_local_type) entry.insert_or_assign("type", "stdio");
    entry.insert_or_assign("command", executable);
    entry.insert_or_assign("args", ConfigValue::Array{});
  } else {
    if (target.include_remote_type) entry.insert_or_assign("type", "http");
    entry.insert_or_assign("url", shared_url);
  }
  return entry;
}

Status UpsertJsonMcpServer(const std::string& path, const std::string& servers_key, ConfigValue::Object entry,
                           const std::vector<std::string>& preserve_fields,
                           const std::vector<std::string>& preserve_same_url_fields) {
  // An empty key would leave nowhere to put the servers, so it is refused before any file is read.
  if (servers_key.empty()) {
    return Status::Error(
        "serversKey is not configured for this target \u2014 open an issue at https://github.com/kelvra/kelvra/issues "
        "to request support");
  }
  // A missing file reads as an empty optional and starts from an empty object; a file over the
  // bound is an error.
  StatusOr<std::optional<std::string>> text = ReadFileBounded(path, kMaxConfigBytes);
  if (!text.ok()) return text.status().Wrap("read JSON MCP config " + Quote(path));

  ConfigValue document = ConfigValue(ConfigValue::Object{});
  if (text->has_value()) {
    StatusOr<ConfigValue> parsed = ParseConfigJson(**text);
    if (!parsed.ok()) return parsed.status().Wrap("failed to parse " + path);
    // A file holding JSON null is treated like a missing one; any other non-object is refused
    // rather than overwritten.
    if (parsed->IsObject()) {
      document = std::move(*parsed);
    } else if (!parsed->IsNull()) {
      return Status::Error("failed to parse " + path + ": the file holds " + parsed->KindName() +
                           ", not a JSON object");
    }
  }
  ConfigValue::Object& top = document.AsObject();

  ConfigValue::Object servers;
  // A null value under the key also starts a fresh servers object.
  if (auto it = top.find(servers_key); it != top.end() && !it->second.IsNull()) {
    if (!it->second.IsObject()) {
      // Replacing it would silently drop whatever the user keeps there.
      return Status::Error("failed to parse " + path + ": \"" + servers_key + "\" holds " + it->second.KindName() +
                           ", not an object of MCP servers; fix or remove it and run install again");
    }
    servers = it->second.AsObject();
  }

  // Old fields are kept only from an existing object entry. preserve_same_url_fields apply only
  // when both entries hold the same non-empty URL string, so pointing at a different URL drops
  // them.
  if (auto it = servers.find("kelvra"); it != servers.end() && it->second.IsObject()) {
    const ConfigValue::Object& existing = it->second.AsObject();
    const auto old_url = existing.find("url");
    const auto new_url = entry.find("url");
    if (old_url != existing.end() && new_url != entry.end() && old_url->second.IsString() &&
        new_url->second.IsString() && !old_url->second.AsString().empty() &&
        old_url->second.AsString() == new_url->second.AsString()) {
      CopyPresentFields(existing, preserve_same_url_fields, entry);
    }
    // Copied after the same-URL fields; a key in both lists takes the same old value either way.
    CopyPresentFields(existing, preserve_fields, entry);
  }
  // Every other server under the key, and every other top-level key, is put back as parsed.
  servers.insert_or_assign("kelvra", ConfigValue(std::move(entry)));
  top.insert_or_assign(servers_key, ConfigValue(std::move(servers)));

  // Nothing is written until all the checks above pass, so a refused file is left as it was.
  StatusOr<std::string> target = PrepareTarget(path);
  if (!target.ok()) return target.status();
  // The written text ends with one line break.
  if (Status s = ReplaceFile(*target, WriteConfigJson(document) + "\n", ReplaceOptions{}); !s.ok()) {
    return s.Wrap("write JSON MCP config " + Quote(path));
  }
  return Status::Ok();
}

// ---- TOML ------------------------------------------------------------------

std::string QuoteToml(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += StrFormat("\\u%04X", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string RenderTomlStringArray(const std::vector<std::string>& items) {
  // Items are quoted and joined by ", ", so "a" and "b" become ["a", "b"]; no items give [].
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += QuoteToml(items[i]);
  }
  return out + "]";
}

// The block sits between the begin and end marker lines so a later run can find and replace it. A
// URL gives a remote entry; otherwise command and args are written.
std::string RenderCodexManagedBlock(const std::string& url, const std::string& command,
                                    const std::vector<std::string>& args) {
  std::string block = std::string(kCodexBeginMarker) + "\n[mcp_servers.kelvra]\nenabled = true\n";
  if (!url.empty()) {
    block += "url = " + QuoteToml(url) + "\n";
  } else {
    block += "command = " + QuoteToml(command) + "\nargs = " + RenderTomlStringArray(args) + "\n";
  }
  return block + std::string(kCodexEndMarker) + "\n";
}

// Drops every line from a begin marker through the next end marker, both matched after trimming.
// Every such block is removed, and one with no end marker drops everything to the end of the text.
std::string RemoveCodexManagedBlock(std::string_view content) {
  std::string out;
  bool skipping = false;
  for (std::string_view line : Lines(content)) {
    const std::string_view text = TrimSpace(line);
    if (!skipping && text == kCodexBeginMarker) {
      skipping = true;
      continue;
    }
    if (skipping) {
      if (text == kCodexEndMarker) skipping = false;
      continue;
    }
    out += line;
  }
  return out;
}

// Each header line decides whether skipping starts or stops. The server's own table and its dotted
// subtables are dropped until the next other header.
std::string RemoveCodexServerSections(std::string_view content) {
  std::string out;
  bool skipping = false;
  for (std::string_view line : Lines(content)) {
    const std::string_view text = TrimSpace(line);
    // Any trimmed line that starts with [ and ends with ] counts as a header, [[x]] included.
    if (StartsWith(text, "[") && EndsWith(text, "]")) {
      skipping = text == "[mcp_servers.kelvra]" || StartsWith(text, "[mcp_servers.kelvra.");
    }
    if (!skipping) out += line;
  }
  return out;
}

Status UpsertCodexMcpServer(const std::string& path, const std::string& url, const std::string& command,
                            const std::vector<std::string>& args) {
  StatusOr<std::optional<std::string>> text = ReadFileBounded(path, kMaxConfigBytes);
  if (!text.ok()) return text.status().Wrap("read codex MCP config " + Quote(path));
  std::string content = text->value_or("");
  // Removes blocks first, then hand-written tables, so repeated installs do not pile up entries
  // for this server.
  content = RemoveCodexServerSections(RemoveCodexManagedBlock(content));
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
  // Trailing line breaks are cut so that one blank line separates the kept text from the new
  // block. A file of only white space is replaced by the block alone.
  if (TrimSpace(content).empty()) {
    content.clear();
  } else {
    content += "\n\n";
  }
  content += RenderCodexManagedBlock(url, command, args);

  StatusOr<std::string> target = PrepareTarget(path);
  if (!target.ok()) return target.status();
  if (Status s = ReplaceFile(*target, content, ReplaceOptions{}); !s.ok()) {
    return s.Wrap("write codex MCP config " + Quote(path));
  }
  return Status::Ok();
}

Status ConfigureMcp(const McpConfigTarget& target, const std::string& executable, const std::string& shared_url) {
  // format picks the writer. The TOML writer gets the executable only when there is no shared URL,
  // and always gets an empty argument list.
  if (target.format == "json") {
    return UpsertJsonMcpServer(target.path, target.servers_key, McpServerEntry(target, executable, shared_url),
                               target.preserve_fields, target.preserve_same_url_fields);
  }
  if (target.format == "toml") {
    return UpsertCodexMcpServer(target.path, shared_url, shared_url.empty() ? executable : std::string(), {});
  }
  return Status::Error("unsupported MCP config format: " + target.format);
}

// ---- URLs ------------------------------------------------------------------

Status ValidateSharedUrl(std::string_view raw, std::string_view label) { return CheckedUrl(raw, label).status(); }

StatusOr<std::string> NormalizeSharedUrl(std::string_view raw, std::string_view label) {
  StatusOr<Url> url = CheckedUrl(raw, label);
  if (!url.ok()) return url.status();
  std::string& path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) {
    path = "/mcp";
  } else if (!EndsWith(path, "/mcp")) {
    path += "/mcp";
  }
  return url->String();
}

// ---- Detection -------------------------------------------------------------

HealthGetter DefaultHealthGetter() { return CurlGet; }

std::optional<std::string> DetectSharedOndrelUrl(const std::string& health_url, const HealthGetter& get) {
  StatusOr<HttpAnswer> answer = get(health_url);
  // A failed request, a non-200 status, or a body that is not a JSON object gives no URL rather
  // than an error.
  if (!answer.ok() || answer->status != 200) return std::nullopt;
  StatusOr<json::Value> body = json::ParseJson(answer->body);
  if (!body.ok() || !body->IsObject()) return std::nullopt;
  // A missing or null key reads as empty text, while a non-string gives no value. A wrongly typed
  // key therefore fails the check below, and a missing one fails only by not matching.
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = body->Get(key);
    if (v == nullptr || v->IsNull()) return std::string();
    if (!v->IsString()) return std::nullopt;
    return v->AsString();
  };
  const std::optional<std::string> kind = text("kind");
  const std::optional<std::string> api_version = text("apiVersion");
  if (!kind || !api_version || *kind != "kelvra" || *api_version != "v1") return std::nullopt;
  std::string mcp;
  if (const json::Value* endpoints = body->Get("endpoints"); endpoints != nullptr && !endpoints->IsNull()) {
    // A health answer of another shape is not ours.
    if (!endpoints->IsObject()) return std::nullopt;
    // Every endpoint must be a string or null. The mcp one, trimmed, replaces the default URL, and
    // a blank one falls back to it.
    for (const auto& [key, value] : endpoints->AsObject()) {
      if (!value.IsString() && !value.IsNull()) return std::nullopt;
      if (key == "mcp" && value.IsString()) mcp = std::string(TrimSpace(value.AsString()));
    }
  }
  return mcp.empty() ? std::string(kDefaultSharedMcpUrl) : mcp;
}

std::optional<std::string> DetectSharedOndrelUrlFromStateFile(const std::string& state_path, const HealthGetter& get) {
  StatusOr<std::optional<SharedOndrelState>> state = ReadSharedOndrelState(state_path);
  // A missing or unreadable state file, or one with a blank health URL, gives no URL.
  if (!state.ok() || !state->has_value()) return std::nullopt;
  const std::string health(TrimSpace((*state)->health_url));
  if (health.empty()) return std::nullopt;
  return DetectSharedOndrelUrl(health, get);
}

std::optional<std::string> DetectConfiguredSharedOndrelUrl(const std::string& state_path, const HealthGetter& get,
                                                           const std::string& default_health_url) {
  // The state file's health URL is tried first. If it yields nothing, or state_path is empty, the
  // default health URL is probed.
  if (!state_path.empty()) {
    if (auto found = DetectSharedOndrelUrlFromStateFile(state_path, get)) return found;
  }
  return DetectSharedOndrelUrl(default_health_url, get);
}

}  // namespace kelvra::cli
