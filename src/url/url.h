// A URL as the WHATWG URL Standard parses and serializes it: the basic URL
// parser for every scheme (without state overrides, which only setters use),
// relative resolution against a base URL, the serializer, and the
// application/x-www-form-urlencoded byte serializer. Used by the HTTP
// exchange for the endpoint and for redirect targets. Values change only
// through the few mutators below; thread-compatible.
#ifndef VURN_URL_URL_H_
#define VURN_URL_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::url {

class Url {
 public:
  // The serialization ("href").
  const std::string& href() const;
  // The scheme without its colon, lower case ("https").
  std::string_view scheme() const;
  // User name and password exactly as serialized (percent-encoded).
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const;
  // The host as serialized, without port; IPv6 in brackets. Empty without a
  // host, and for the empty host of "file:///path".
  std::string_view host() const;
  // The port written in the URL, when it differs from the scheme's default.
  std::optional<std::uint16_t> port() const;
  // The explicit port, or the scheme's default (http 80, https 443, ...), or
  // empty for schemes without a default.
  std::optional<std::uint16_t> port_or_default() const;
  // The path as serialized, e.g. "/keywords".
  std::string_view pathname() const;
  // The query without its "?"; empty optional when the URL has none (a bare
  // "?" gives an empty string).
  std::optional<std::string_view> query() const;
  // The fragment without its "#"; empty optional when there is none.
  std::optional<std::string_view> fragment() const;

  // Replaces the query (already encoded) and reserializes.
  void set_query(std::optional<std::string> query);
  // Drops the fragment.
  void clear_fragment();
  // Appends name=value, both form-urlencoded, to the query: after "&" when the
  // query is non-empty, directly after a bare "?", or after a new "?" when
  // there is no query. The fragment is kept.
  void append_query_parameter(std::string_view name, std::string_view value);

  // The port as the URL API shows it: "" or the port in decimal.
  std::string port_text() const;
  // True when the path is opaque ("mailto:x", "data:,a"): a single string
  // rather than "/"-separated segments.
  bool has_opaque_path() const { return opaque_path; }
  // True for ftp, file, http, https, ws and wss.
  bool is_special() const;

 private:
  friend struct UrlBuilder;  // used by the parser
  void reserialize();

  std::string serialization;  // href
  std::string scheme_name;
  std::string user;
  std::string pass;
  std::optional<std::string> host_name;  // serialized; nullopt = no host
  std::optional<std::uint16_t> explicit_port;
  std::string path;  // serialized path
  bool opaque_path = false;
  std::optional<std::string> query_text;
  std::optional<std::string> fragment_text;
};

// Parses `input` against `base` (none for an absolute URL). Empty on failure:
// no scheme and no usable base, a special URL without a host, credentials
// without a host, an invalid host (forbidden code point, bad IPv4 or IPv6
// address, a domain IDNA rejects) or a port that is not a number up to 65535.
// Bytes that are not valid UTF-8 count as U+FFFD.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded serialization of one name or value:
// ASCII letters, digits and * - . _ pass; space becomes +; every other byte
// becomes %XX with upper-case hex digits.
std::string form_urlencode(std::string_view bytes);

}  // namespace vurn::url

#endif  // VURN_URL_URL_H_
