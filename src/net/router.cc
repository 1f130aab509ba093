/*
 * Routes requests by pattern. Handle parses a pattern such as "GET /items/{id}" into a method and
 * a segment list and appends it under a shared mutex, aborting on malformed or conflicting
 * patterns. ServeHttp copies the route list under a shared lock, then picks the most specific
 * matching path and breaks ties by method class. It redirects to a slash-terminated or cleaned
 * path when needed and answers 404, or 405 with Allow. Otherwise it stores the wildcard values,
 * pattern and body limit on the request and calls the handler.
 */
#include "net/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/strings.h"
#include "net/url.h"

namespace kelvra::net {
namespace {

// kLiteral is fixed text. kWildcard is one non-empty segment, and kRest is the remainder, from
// "{name...}" or a trailing slash. kEnd comes from "{$}" and matches only a final empty segment.
enum class SegmentKind { kLiteral, kWildcard, kRest, kEnd };

struct Segment {
  SegmentKind kind;
  std::string text;  // the literal (unescaped), or the wildcard's name (empty for a subtree's rest)
};

// Lower is more specific.
int Rank(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::kLiteral:
    case SegmentKind::kEnd: return 0;
    case SegmentKind::kWildcard: return 1;
    case SegmentKind::kRest: return 2;
  }
  return 2;
}

// Accepts the HTTP token characters allowed in a method name.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Letters, underscore and digits are allowed, but not a leading digit: "id2" passes and "2id"
// fails.
bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// A route table that cannot be built is a programming mistake, found at the
// first start: no caller could do better than stop.
[[noreturn]] void RegistrationError(const std::string& why) {
  // The process aborts instead of returning an error, so a bad table stops the first start rather
  // than serving partially.
  std::fprintf(stderr, "router: %s\n", why.c_str());
  std::abort();
}

[[noreturn]] void BadPattern(std::string_view pattern, std::string_view why) {
  RegistrationError("parsing pattern " + Quote(pattern) + ": " + std::string(why));
}

// The path of a request split at "/", after the leading slash: "/" is {""},
// "/a/" is {"a", ""}.
struct PathSegments {
  // raw is used for the kEnd and kRest emptiness checks and for rejoining a rest value. unescaped
  // is compared with literals and stored for wildcards, and a segment that cannot be decoded keeps
  // its raw text.
  std::vector<std::string_view> raw;
  std::vector<std::string> unescaped;
};

PathSegments SplitPath(std::string_view escaped_path) {
  PathSegments out;
  // Expects a leading "/". ServeHttp turns an empty path into "/" before cleaning.
  std::string_view rest = escaped_path.substr(1);
  while (true) {
    size_t slash = rest.find('/');
    out.raw.push_back(rest.substr(0, slash));
    std::string unescaped;
    if (!PathUnescape(out.raw.back(), &unescaped)) unescaped = std::string(out.raw.back());
    out.unescaped.push_back(std::move(unescaped));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out;
}

}  // namespace

struct Router::Route {
  std::string pattern;
  std::string method;  // empty: any
  std::vector<Segment> segments;
  Handler handler;
  RouteOptions options;

  // Matches the path; on success fills `values` with the named wildcards and
  // `exact` with whether no rest-of-path swallowed a non-empty remainder.
  bool Match(const PathSegments& path, std::vector<std::pair<std::string, std::string>>* values, bool* exact) const {
    // Walks the pattern and path segments in step. Literals compare decoded text, so the path
    // "/a%20b" matches the literal "a b". A wildcard refuses an empty segment, so "/items/" does
    // not match "/items/{id}".
    size_t m = path.raw.size();
    *exact = true;
    for (size_t i = 0; i < segments.size(); ++i) {
      const Segment& seg = segments[i];
      switch (seg.kind) {
        case SegmentKind::kLiteral:
          if (i >= m || path.unescaped[i] != seg.text) return false;
          break;
        case SegmentKind::kWildcard:
          if (i >= m || path.unescaped[i].empty()) return false;
          if (values) values->emplace_back(seg.text, path.unescaped[i]);
          break;
        // Pattern "/a/{$}" is {a, End}. The path "/a/" is {"a", ""}, which gives i=1 and m=2 with
        // an empty raw[1], so it matches; "/a/b" does not.
        case SegmentKind::kEnd: return i + 1 == m && path.raw[i].empty();
        case SegmentKind::kRest: {
          if (i >= m) return false;
          *exact = i + 1 == m && path.raw[i].empty();
          if (values && !seg.text.empty()) {
            // For "/files/{p...}" and the path "/files/a/b%20c", p becomes "a/b c". If the joined
            // text cannot be decoded, it is kept raw.
            std::string joined;
            for (size_t j = i; j < m; ++j) {
              if (j > i) joined.push_back('/');
              joined.append(path.raw[j]);
            }
            std::string unescaped;
            if (!PathUnescape(joined, &unescaped)) unescaped = joined;
            values->emplace_back(seg.text, std::move(unescaped));
          }
          return true;
        }
      }
    }
    // With no rest or end segment the counts must agree, so "/a" never matches "/a/b".
    return segments.size() == m;
  }

  // -1 when this route is more specific in its path than `other`, 1 when less,
  // 0 when equal (meaningful for two routes that match the same path).
  int ComparePath(const Route& other) const {
    // The first position where the segment ranks differ decides. Comparing "/a/{x}" with "/a/b"
    // gives 1 at i=1, because rank 1 is above rank 0.
    size_t n = std::min(segments.size(), other.segments.size());
    for (size_t i = 0; i < n; ++i) {
      int a = Rank(segments[i].kind), b = Rank(other.segments[i].kind);
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  }

  // Same method and the same segments (wildcard names aside): both match
  // exactly the same requests.
  bool SameRequests(const Route& other) const {
    // Methods must be equal strings, so "GET /x" and "/x" can both be registered.
    if (method != other.method || segments.size() != other.segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
      const Segment &a = segments[i], &b = other.segments[i];
      if (a.kind != b.kind) return false;
      // Wildcard names are ignored, so "/a/{x}" and "/a/{y}" conflict.
      if (a.kind == SegmentKind::kLiteral && a.text != b.text) return false;
    }
    return true;
  }
};

namespace {

// Parses "[METHOD ]/seg/...". The first space or tab ends the method, and any further blanks are
// skipped before the path.
Router::Route ParsePattern(std::string_view pattern) {
  Router::Route route;
  route.pattern = std::string(pattern);
  std::string_view rest = pattern;
  size_t space = rest.find_first_of(" \t");
  if (space != std::string_view::npos) {
    std::string_view method = rest.substr(0, space);
    if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) BadPattern(pattern, "bad method");
    route.method = std::string(method);
    rest = rest.substr(space);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != '/') BadPattern(pattern, "path must begin with \"/\"");
  rest.remove_prefix(1);

  std::vector<std::string> names;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // A trailing slash ends the pattern with an unnamed rest, so the pattern "/" alone matches
    // every path.
    if (last && seg.empty()) {
      route.segments.push_back({SegmentKind::kRest, ""});  // trailing slash: a subtree
      break;
    }
    if (seg.find('{') == std::string_view::npos && seg.find('}') == std::string_view::npos) {
      std::string literal;
      // Literals are stored decoded so they compare against decoded path segments.
      if (!PathUnescape(seg, &literal)) BadPattern(pattern, "bad %-escape in segment " + Quote(seg));
      route.segments.push_back({SegmentKind::kLiteral, std::move(literal)});
    } else {
      // Braces must wrap the whole segment, so "a{b}" is rejected.
      if (seg.size() < 2 || seg.front() != '{' || seg.back() != '}')
        BadPattern(pattern, "bad wildcard segment (must be whole segment): " + Quote(seg));
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (name == "$") {
        if (!last) BadPattern(pattern, "{$} not at end");
        route.segments.push_back({SegmentKind::kEnd, ""});
        break;
      }
      SegmentKind kind = SegmentKind::kWildcard;
      // "{p...}" becomes a rest segment named "p", and it must be the last segment.
      if (EndsWith(name, "...")) {
        if (!last) BadPattern(pattern, "{...} wildcard not at end");
        name.remove_suffix(3);
        kind = SegmentKind::kRest;
      }
      if (!IsIdentifier(name)) BadPattern(pattern, "bad wildcard name " + Quote(name));
      // Names must be unique across the whole pattern, since each one becomes a request path
      // value.
      if (std::find(names.begin(), names.end(), name) != names.end())
        BadPattern(pattern, "duplicate wildcard name " + Quote(name));
      names.emplace_back(name);
      route.segments.push_back({kind, std::string(name)});
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  return route;
}

// 0: names the request's method; 1: a GET route serving HEAD; 2: any method;
// -1: does not apply.
int MethodClass(const Router::Route& route, std::string_view method) {
  if (route.method.empty()) return 2;
  if (route.method == method) return 0;
  if (method == "HEAD" && route.method == "GET") return 1;
  return -1;
}

struct Best {
  const Router::Route* route = nullptr;
  std::shared_ptr<const Router::Route> owner;
  bool exact = false;
};

}  // namespace

Router::Router() = default;
Router::~Router() = default;

void Router::Handle(std::string_view pattern, Handler handler, RouteOptions options) {
  if (!handler) RegistrationError("route " + Quote(pattern) + ": nil handler");
  auto route = std::make_shared<Route>(ParsePattern(pattern));
  route->handler = std::move(handler);
  route->options = options;
  // The conflict check and the append happen under one exclusive lock, so two concurrent
  // registrations cannot both pass the check.
  std::unique_lock lock(mu_);
  for (const auto& existing : routes_) {
    if (existing->SameRequests(*route)) {
      RegistrationError("pattern " + Quote(pattern) + " conflicts with pattern " + Quote(existing->pattern) +
                        ": they match the same requests");
    }
  }
  routes_.push_back(std::move(route));
}

void Router::ServeHttp(Request& r, ResponseWriter& w) const {
  // A "*" target, such as the one OPTIONS * sends, gets a bare 400. On HTTP/1.1 the connection is
  // also told to close.
  if (r.raw_path() == "*") {
    if (r.version() >= 11) w.header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  std::string escaped = r.raw_path().empty() ? "/" : r.raw_path();
  std::string path = CleanPath(escaped);

  std::vector<std::shared_ptr<const Route>> routes;
  {
    // Only the shared_ptr list is copied under the lock. Matching and the handler run without it,
    // and the copies keep every route alive.
    std::shared_lock lock(mu_);
    routes = routes_;
  }
  auto find_best = [&](const PathSegments& segments) {
    Best best;
    // 3 ranks below every real class, so the first match always wins.
    int best_class = 3;
    for (const auto& route : routes) {
      int method_class = MethodClass(*route, r.method());
      if (method_class < 0) continue;
      bool exact = false;
      if (!route->Match(segments, nullptr, &exact)) continue;
      if (best.route) {
        int cmp = route->ComparePath(*best.route);
        // A candidate is skipped when it is less specific, or when it is equally specific with no
        // better method class, so ties keep the earlier route. For example, with "/a" registered
        // before "GET /a", a GET request first takes the any-method route at class 2. "GET /a"
        // then compares equal in path and replaces it at class 0.
        if (cmp > 0 || (cmp == 0 && method_class >= best_class)) continue;
      }
      best.route = route.get();
      best.owner = route;
      best.exact = exact;
      best_class = method_class;
    }
    return best;
  };

  PathSegments segments = SplitPath(path);
  Best best = find_best(segments);

  std::string query_suffix = r.raw_query().empty() ? "" : "?" + r.raw_query();
  // When no route matched exactly, the same lookup is retried with a slash appended. For example,
  // with pattern "/docs/" and request "/docs", {"docs"} fails but {"docs", ""} matches exactly, so
  // the answer is a 301 to "/docs/" with the query kept.
  if (!best.exact && path.back() != '/') {
    Best with_slash = find_best(SplitPath(path + "/"));
    if (with_slash.route && with_slash.exact) {
      Redirect(r, w, path + "/" + query_suffix, 301);
      return;
    }
  }
  // When the cleaned path differs from the path as sent, the answer is a 301 to the cleaned path.
  if (path != escaped) {
    Redirect(r, w, path + query_suffix, 301);
    return;
  }

  // Routes with an explicit method that match the path feed the Allow header, and GET implies
  // HEAD. Any-method routes are skipped because they would already have matched. Sorting and
  // deduplication give values like "GET, HEAD, POST".
  if (!best.route) {
    std::vector<std::string> allowed;
    for (const auto& route : routes) {
      bool exact = false;
      if (route->method.empty() || !route->Match(segments, nullptr, &exact)) continue;
      allowed.push_back(route->method);
      if (route->method == "GET") allowed.push_back("HEAD");
    }
    if (allowed.empty()) {
      HttpError(w, 404, "404 page not found");
      return;
    }
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (const auto& m : allowed) {
      if (!allow.empty()) allow += ", ";
      allow += m;
    }
    w.header().Set("Allow", allow);
    HttpError(w, 405, "Method Not Allowed");
    return;
  }

  std::vector<std::pair<std::string, std::string>> values;
  bool exact = false;
  // Match runs a second time, now collecting values, for the chosen route only, so the candidate
  // loop builds no value lists.
  best.route->Match(segments, &values, &exact);
  for (auto& [name, value] : values) r.SetPathValue(name, std::move(value));
  r.set_pattern(best.route->pattern);
  // A route limit of 0 leaves the request's limit, set by the server or the default, unchanged.
  if (best.route->options.body_limit != 0) r.SetBodyLimit(best.route->options.body_limit);
  best.route->handler(r, w);
}

Handler Router::AsHandler() const {
  // The handler captures this, so the router must outlive every use of it.
  return [this](Request& r, ResponseWriter& w) { ServeHttp(r, w); };
}

}  // namespace kelvra::net
