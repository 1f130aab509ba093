/*
 * Converts between bytes and base64 text. Encoding walks the input three bytes at a time into four
 * alphabet characters and pads the tail. Decoding maps each character through a compile-time table
 * and emits a byte whenever eight bits have built up.
 */
#include "otlp/base64.h"

#include <array>
#include <cstdint>

namespace kelvra::otlp {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  // Every byte outside both alphabets, '=' included, stays -1 and makes Base64Decode fail.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  table['-'] = 62;  // URL-safe alphabet
  table['_'] = 63;
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view raw) {
  std::string out;
  // This is the exact output size. For 5 bytes it reserves (5+2)/3*4 = 8 characters: four for the
  // full group and four for the padded tail.
  out.reserve((raw.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= raw.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8) |
                       static_cast<unsigned char>(raw[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = raw.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(raw[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  // Up to two '=' are stripped, and only from text whose length is a multiple of four. An '='
  // anywhere else fails as an unknown character.
  if (text.size() % 4 == 0 && !text.empty()) {
    if (text.back() == '=') text.remove_suffix(1);
    if (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  // A lone last character holds only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Three characters give 18 bits: bytes come out at 8 and 16 bits, and the last 2 bits are
    // dropped. Bits shifted out of the top of the 32-bit acc are never read again, since bits
    // stays below 8 after each byte.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

}  // namespace kelvra::otlp
