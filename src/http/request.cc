/*
 * Builds the bytes of a GET request and the Base64 text for its Basic credentials. build_request
 * writes the request line from the path and any non-empty query. Host follows, with the port when
 * the URL has one, then fixed User-Agent, Accept and accept-encoding lines. An Authorization line
 * is added when the user name or password is non-empty, then each extra header that passes a byte
 * check, and finally the blank line.
 */
#include "http/request.h"

namespace vurn::http {
namespace {

// Gives a char's unsigned byte value, so bytes above 0x7F compare as 128-255 rather than as
// negative numbers.
unsigned byte(char c) { return static_cast<unsigned char>(c); }

// Tab is allowed; every other byte below 0x20, and DEL and above, is refused, so a CR or LF can
// never end a header line early.
bool is_field_text(std::string_view text) {
  for (const char c : text) {
    if (c != '\t' && (byte(c) < 0x20 || byte(c) > 0x7e)) return false;
  }
  return true;
}

// A name must be non-empty and made of visible ASCII other than the colon; space and control bytes
// are refused.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (byte(c) <= 0x20 || byte(c) > 0x7e || c == ':') return false;
  }
  return true;
}

}  // namespace

// VURN_VERSION is joined to the literal at compile time, so the view points at static storage and
// never dangles.
std::string_view user_agent() { return "vurn-keywords/" VURN_VERSION; }

std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters for each started group of three bytes: 5 bytes give (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits and split into four 6-bit indexes; for example "Man"
    // gives 0x4D616E and then "TWFu".
    const unsigned v =
        byte(bytes[i]) << 16 | byte(bytes[i + 1]) << 8 | byte(bytes[i + 2]);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += ALPHABET[v & 63];
  }
  // One leftover byte yields two characters and "==", and two leftover bytes yield three
  // characters and "="; "M" becomes "TQ==".
  if (bytes.size() - i == 1) {
    const unsigned v = byte(bytes[i]) << 16;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = byte(bytes[i]) << 16 | byte(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string build_request(const url::Url& url, const ExtraHeaders& extra) {
  std::string request = "GET ";
  const std::string_view path = url.pathname();
  // An empty path is sent as "/"; a query that is present but empty is left out together with its
  // "?".
  request += path.empty() ? "/" : path;
  if (const auto query = url.query(); query && !query->empty()) {
    request += '?';
    request += *query;
  }
  request += " HTTP/1.1\r\nHost: ";
  request += url.host();
  if (const auto port = url.port()) {
    request += ':';
    request += std::to_string(*port);
  }
  request += "\r\nUser-Agent: ";
  request += user_agent();
  request += "\r\nAccept: */*\r\naccept-encoding: gzip\r\n";
  // The user-info goes in exactly as the URL serializes it, percent-encoding
  // included; a missing password counts as empty.
  if (!url.username().empty() || !url.password().empty()) {
    // User name and password are joined by a colon; user "u" with no password gives "u:", which is
    // sent as "dTo=".
    std::string credentials(url.username());
    credentials += ':';
    credentials += url.password();
    request += "Authorization: Basic ";
    request += base64(credentials);
    request += "\r\n";
  }
  for (const auto& [name, value] : extra) {
    // A header that fails either check is left out on its own; the remaining headers are still
    // sent.
    if (!is_token(name) || !is_field_text(value)) continue;
    request += name;
    request += ": ";
    request += value;
    request += "\r\n";
  }
  request += "\r\n";
  return request;
}

}  // namespace vurn::http
