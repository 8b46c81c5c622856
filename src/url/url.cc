// The WHATWG URL Standard's basic URL parser and URL serializer. The parser
// is the standard's state machine, run over UTF-8 bytes: every byte at or
// above 0x80 is percent-encoded wherever it can appear outside a host, so
// walking bytes gives the same result as walking code points. Input that is
// not valid UTF-8 is first decoded with U+FFFD replacement, as a browser
// would. Validation errors that do not make parsing fail are not reported.
#include "url/url.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "text/utf8.h"
#include "url/host.h"
#include "url/percent_encode.h"

namespace vurn::url {

namespace {

// Fed to a state once the input is used up; a state that rewinds p while seeing END hands END
// again to its successor.
constexpr int END = -1;  // the EOF code point

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The default port of a special scheme; -1 for file (special, no port) and
// -2 for a scheme that is not special.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return -1;
  return -2;
}

// file counts as special, since only unknown schemes get -2.
bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme) != -2;
}

bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

// Takes an int so that END passes through unchanged.
char ascii_lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  // "%2e" matches in either case, so "%2E" is also a single dot.
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// A letter followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// A Windows drive letter that is the whole text or is followed by one of
// / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  // "C|/x", "c:" and "C:#f" qualify; "C:x" and "CC:" do not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Removes leading and trailing C0 controls and spaces, and every tab and
// newline; replaces invalid UTF-8 with U+FFFD.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  // Bytes up to 0x20 are the C0 controls and space; bytes from 0x80 up are never stripped.
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) {
    ++begin;
  }
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) {
    --end;
  }
  input = input.substr(begin, end - begin);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  if (text::is_valid_utf8(out)) return out;
  std::string repaired;
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto error = text::validate_utf8(rest);
    if (!error) {
      repaired.append(rest);
      break;
    }
    repaired.append(rest.substr(0, error->valid_up_to));
    repaired.append("\xEF\xBF\xBD");
    // When validate_utf8 reports no error length, the broken sequence runs to the end of the text,
    // so the whole rest becomes a single U+FFFD.
    const std::size_t skip =
        error->error_len ? *error->error_len : rest.size() - error->valid_up_to;
    rest.remove_prefix(error->valid_up_to + skip);
  }
  return repaired;
}

// The base URL's path as segments ("/a/b/" is a, b and "").
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  // An empty path yields no segments; a non-empty one must start with '/', which is dropped before
  // splitting.
  if (path.empty()) return segments;
  path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

}  // namespace

// The URL record while the parser builds it.
struct UrlBuilder {
  std::string scheme;
  std::string username;
  std::string password;
  // Absent for URLs without an authority; file URLs get an empty string, which still serializes as
  // "//".
  std::optional<std::string> host;
  // Empty when no port was given and also when the given port equals the scheme's default.
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  // Used instead of path whenever has_opaque_path is set, as in "mailto:a".
  std::string opaque_path;
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }

  // The base's fields are already encoded and parsed, so they are copied as they are.
  void copy_authority(const Url& base) {
    username = base.user;
    password = base.pass;
    host = base.host_name;
    port = base.explicit_port;
  }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 &&
        is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }

  // Consumes the builder. Joins segments each behind a '/', so a, b and "" give "/a/b/" and no
  // segments give an empty path, then fills the serialization.
  Url finish() && {
    Url url;
    url.scheme_name = std::move(scheme);
    url.user = std::move(username);
    url.pass = std::move(password);
    url.host_name = std::move(host);
    url.explicit_port = port;
    url.opaque_path = has_opaque_path;
    if (has_opaque_path) {
      url.path = std::move(opaque_path);
    } else {
      std::size_t size = 0;
      for (const auto& segment : path) size += segment.size() + 1;
      url.path.reserve(size);
      for (const auto& segment : path) {
        url.path.push_back('/');
        url.path.append(segment);
      }
    }
    url.query_text = std::move(query);
    url.fragment_text = std::move(fragment);
    url.reserialize();
    return url;
  }

  static std::optional<Url> parse(std::string_view raw, const Url* base);
};

std::optional<Url> UrlBuilder::parse(std::string_view raw, const Url* base) {
  const std::string input = preprocess(raw);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  UrlBuilder url;
  State state = State::SchemeStart;
  std::string buffer;
  // Set by the first '@' of the authority; a later '@' shows the earlier one belonged to the
  // userinfo.
  bool at_sign_seen = false;
  // Keeps a ':' inside an IPv6 literal like "[::1]" from being taken as the port separator.
  bool inside_brackets = false;
  // Once the first userinfo ':' is seen, further bytes go to the password.
  bool password_token_seen = false;

  // Looks at the byte after p, not at p itself.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char c) {
    return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == c;
  };
  auto rest_from = [&](std::ptrdiff_t p) {
    return std::string_view(input).substr(static_cast<std::size_t>(p));
  };

  // Each state reads the byte at p: a state that wants its successor to read the same byte does
  // --p, one that also consumes a lookahead byte does ++p. The loop ends after END is handled at p
  // == n, unless that state rewound p.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c =
        p < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)])
              : END;
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Rewinds so NoScheme reads this first byte.
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' ||
            c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base != nullptr &&
                     base->scheme_name == url.scheme) {
            // With a base of the same special scheme, "http:foo" against an http base resolves as
            // a relative reference.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer.clear();
          state = State::NoScheme;
          // The loop's ++p restarts at byte 0: "a/b" first reads "a" as a scheme, meets '/', and
          // is reparsed as a relative reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        // "#x" against "mailto:a" gives "mailto:a#x", but any other reference against an
        // opaque-path base, or any reference with no base, fails.
        if (base == nullptr || (base->opaque_path && c != '#')) {
          return std::nullopt;
        }
        if (base->opaque_path) {
          url.scheme = base->scheme_name;
          url.has_opaque_path = true;
          url.opaque_path = base->path;
          url.query = base->query_text;
          // The '#' is consumed here, so the fragment starts with the next byte.
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme_name != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme_name;
        // A backslash counts as a slash only for special schemes.
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Without a leading slash the whole base is copied, then the next byte edits it: '?'
          // replaces the query, '#' keeps the query and starts a fragment, END keeps the base as
          // it is, and any other byte drops the query and the last segment.
          url.copy_authority(*base);
          url.path = split_path(base->path);
          url.query = base->query_text;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != END) {
            url.query.reset();
            url.shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.copy_authority(*base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Consumes the second slash; without "//" the byte is reread, and any run of slashes or
        // backslashes that follows is skipped.
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Example "a@b@h": the first '@' makes the username "a"; at the second the buffer "b"
          // becomes "%40b", and since '%' is not in the userinfo set the username becomes "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (std::size_t i = 0; i < buffer.size(); ++i) {
            // Only the first ':' of the whole userinfo separates the password; later ones are
            // encoded as "%3A".
            if (buffer[i] == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(
                password_token_seen ? url.password : url.username,
                std::string_view(buffer).substr(i, 1), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Rewinds to the first byte held in buffer, so Host rereads the text after the last '@',
          // or the whole authority when there was none.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == END || c == '/' || c == '?' || c == '#' ||
                   (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            unsigned long port = 0;
            for (char d : buffer) {
              // Checked after every digit, so an overlong digit string fails before it can
              // overflow; leading zeros pass, and "0080" reads as 80.
              port = port * 10 + static_cast<unsigned long>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            if (static_cast<int>(port) == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other byte, such as a letter, makes the URL invalid.
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        // Starts with an empty host; a file base replaces it with its own.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_name == "file") {
          url.host = base->host_name;
          url.path = split_path(base->path);
          url.query = base->query_text;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != END) {
            url.query.reset();
            // "C:/x" against a file base replaces the base path entirely; other text drops the
            // base's last segment.
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_name == "file") {
            url.host = base->host_name;
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              const auto base_path = split_path(base->path);
              if (!base_path.empty() &&
                  is_normalized_windows_drive_letter(base_path[0])) {
                url.path.push_back(base_path[0]);
              }
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is not reset: the path state takes it as its first
            // segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            // The host "localhost" is stored as the empty host.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          // A non-special path starting right after the host or opaque marker keeps its first
          // byte; a '/' is consumed.
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == END || c == '/' || (url.special() && c == '\\') || c == '?' ||
            c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          // ".." removes the last segment; when it ends the path, or comes before '?' or '#', an
          // empty segment follows, so "/a/b/.." gives "/a/" and "/a/." gives "/a/".
          if (is_double_dot_segment(buffer)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() &&
                is_windows_drive_letter(buffer)) {
              // A first file segment like "C|" is normalized to "C:".
              buffer[1] = ':';
            }
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          const char byte = static_cast<char>(c);
          // Encoded byte by byte into the segment buffer, so the dot checks compare against the
          // "%2e" spellings.
          percent_encode_append(buffer, std::string_view(&byte, 1),
                                EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that
          // serializing and parsing again cannot strip it.
          const bool before_end =
              remaining_starts_with(p, '?') || remaining_starts_with(p, '#');
          url.opaque_path.append(before_end ? "%20" : " ");
        } else if (c != END) {
          const char byte = static_cast<char>(c);
          percent_encode_append(url.opaque_path, std::string_view(&byte, 1),
                                EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != END) {
          const char byte = static_cast<char>(c);
          // Special schemes also encode the apostrophe in queries.
          percent_encode_append(
              *url.query, std::string_view(&byte, 1),
              url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != END) {
          const char byte = static_cast<char>(c);
          percent_encode_append(*url.fragment, std::string_view(&byte, 1),
                                EncodeSet::Fragment);
        }
        break;
    }
    if (p >= n) break;
  }
  return std::move(url).finish();
}

void Url::reserialize() {
  serialization.clear();
  // The extra 16 covers the delimiters and the port digits.
  serialization.reserve(scheme_name.size() + user.size() + pass.size() +
                        (host_name ? host_name->size() : 0) + path.size() +
                        (query_text ? query_text->size() : 0) +
                        (fragment_text ? fragment_text->size() : 0) + 16);
  serialization.append(scheme_name);
  serialization.push_back(':');
  if (host_name) {
    serialization.append("//");
    // Userinfo is written only when either part is non-empty, and its ':' only when the password
    // is non-empty.
    if (!user.empty() || !pass.empty()) {
      serialization.append(user);
      if (!pass.empty()) {
        serialization.push_back(':');
        serialization.append(pass);
      }
      serialization.push_back('@');
    }
    serialization.append(*host_name);
    if (explicit_port) {
      serialization.push_back(':');
      serialization.append(std::to_string(*explicit_port));
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' &&
             path[1] == '/') {
    // Without the "/." the empty first segment would read back as a host.
    serialization.append("/.");
  }
  serialization.append(path);
  if (query_text) {
    serialization.push_back('?');
    serialization.append(*query_text);
  }
  if (fragment_text) {
    serialization.push_back('#');
    serialization.append(*fragment_text);
  }
}

const std::string& Url::href() const { return serialization; }
std::string_view Url::scheme() const { return scheme_name; }
std::string_view Url::username() const { return user; }
std::string_view Url::password() const { return pass; }
bool Url::has_host() const { return host_name.has_value(); }
std::string_view Url::host() const {
  return host_name ? std::string_view(*host_name) : std::string_view();
}
std::optional<std::uint16_t> Url::port() const { return explicit_port; }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (explicit_port) return explicit_port;
  // With no explicit port the scheme's default is used; file and non-special schemes give none.
  const int port = default_port(scheme_name);
  if (port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::string Url::port_text() const {
  return explicit_port ? std::to_string(*explicit_port) : std::string();
}

std::string_view Url::pathname() const { return path; }

std::optional<std::string_view> Url::query() const {
  if (!query_text) return std::nullopt;
  return std::string_view(*query_text);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_text) return std::nullopt;
  return std::string_view(*fragment_text);
}

bool Url::is_special() const { return is_special_scheme(scheme_name); }

void Url::set_query(std::optional<std::string> query) {
  query_text = std::move(query);
  // Each setter rebuilds the serialization so href stays in step with the fields.
  reserialize();
}

void Url::clear_fragment() {
  fragment_text.reset();
  reserialize();
}

void Url::append_query_parameter(std::string_view name,
                                 std::string_view value) {
  std::string query = query_text.value_or(std::string());
  if (!query.empty()) query.push_back('&');
  query.append(form_urlencode(name));
  query.push_back('=');
  query.append(form_urlencode(value));
  set_query(std::move(query));
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  return UrlBuilder::parse(input, base);
}

}  // namespace vurn::url
