/*
 * Makes the start-up tokens: 32 bytes from OpenSSL's RAND_bytes, encoded as unpadded base64url and
 * stored in the process environment with setenv. The control token is generated only when its
 * variable is blank; the launch token is replaced every time. Failures come back as wrapped Status
 * values.
 */
#include "cli/tokens.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

// 32 bytes encode to 43 characters: ten full 3-byte groups give 40, and the remaining 2 bytes give
// 3.
constexpr size_t kTokenBytes = 32;

Status SetEnv(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) return Status::Error(std::strerror(errno));
  return Status::Ok();
}

}  // namespace

std::string Base64UrlUnpadded(std::string_view raw) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((raw.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= raw.size(); i += 3) {
    // Each 3-byte group becomes a 24-bit number, read as four 6-bit indexes. Each byte passes
    // through uint8_t first, so values of 0x80 and above do not sign-extend into the higher bits.
    const uint32_t n = (uint32_t{static_cast<uint8_t>(raw[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(raw[i + 1])} << 8) | static_cast<uint8_t>(raw[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = raw.size() - i;
  // A 1-byte tail gives 2 characters and a 2-byte tail gives 3, with no '=' padding. For "f"
  // (0x66), n is 0x660000, whose top sextets 25 and 32 give "Zg".
  if (rest > 0) {
    uint32_t n = uint32_t{static_cast<uint8_t>(raw[i])} << 16;
    if (rest == 2) n |= uint32_t{static_cast<uint8_t>(raw[i + 1])} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

StatusOr<std::string> NewRandomToken() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return Status::Error(reason);
  }
  return Base64UrlUnpadded(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

Status EnsureOndrelControlToken() {
  // Whitespace alone counts as unset, but a non-blank value is kept in the environment untrimmed.
  if (!TrimSpace(GetEnv(kControlTokenVariable)).empty()) return Status::Ok();
  auto token = NewRandomToken();
  if (!token.ok()) return token.status().Wrap("generate control token");
  return SetEnv(kControlTokenVariable, *token).Wrap("store generated control token");
}

Status EnsureOndrelCloudBrowserLaunchToken() {
  auto token = NewRandomToken();
  if (!token.ok()) return token.status().Wrap("generate browser launch token");
  return SetEnv(kLaunchTokenVariable, *token).Wrap("store generated browser launch token");
}

}  // namespace kelvra::cli
