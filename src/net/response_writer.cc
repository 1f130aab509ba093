/*
 * Maps status codes to reason phrases and builds two canned answers, a plain-text error and a
 * redirect. Both work only through a ResponseWriter's header, WriteHeader and Write calls, so they
 * behave the same on a live connection and on a recorder.
 */
#include "net/response_writer.h"

namespace kelvra::net {

// A code not listed, such as 418, gives an empty view. Redirect then writes an empty link text.
std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return {};
  }
}

void HttpError(ResponseWriter& w, int status, std::string_view message) {
  Headers& h = w.header();
  // A Content-Length that a handler set earlier would not match this error body, so it is removed
  // and the writer decides the framing.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  // nosniff keeps browsers from guessing a type other than text/plain for the message.
  h.Set("X-Content-Type-Options", "nosniff");
  // The headers are set before WriteHeader. Once the writer has flushed, these edits and the
  // status no longer reach the client.
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  w.Write(body);
}

namespace {

// Escapes the five HTML-special characters so the location cannot close the href attribute or
// inject markup. For example, a"b<c becomes a&#34;b&lt;c.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void Redirect(const Request& r, ResponseWriter& w, std::string_view location, int status) {
  Headers& h = w.header();
  h.Set("Location", location);
  bool get_or_head = r.method() == "GET" || r.method() == "HEAD";
  // Content-Type is filled in only when the handler left it unset. HEAD gets the header but no
  // body, and other methods get only Location and the status.
  if (get_or_head && !h.Has("Content-Type")) h.Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  if (r.method() == "GET") {
    // For example, location "/x?a=1&b" with status 301 writes <a href="/x?a=1&amp;b">Moved
    // Permanently</a>.
    w.Write("<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
  }
}

}  // namespace kelvra::net
