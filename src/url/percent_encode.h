// Percent-encoding and -decoding as the WHATWG URL Standard defines them: the
// encode sets the URL parser uses for each component, the decoder the host
// parser uses, and the application/x-www-form-urlencoded byte serializer.
// Pure functions; thread-safe.
#ifndef VURN_URL_PERCENT_ENCODE_H_
#define VURN_URL_PERCENT_ENCODE_H_

#include <string>
#include <string_view>

namespace vurn::url {

// The percent-encode sets, each a superset of the one before it except
// where noted. Every byte at or above 0x80 belongs to every set, so UTF-8
// text is encoded byte by byte.
enum class EncodeSet {
  C0Control,       // controls, DEL and non-ASCII
  Fragment,        // C0Control + space " < > `
  Query,           // C0Control + space " # < >
  SpecialQuery,    // Query + '
  Path,            // Query + ? ^ ` { }
  Userinfo,        // Path + / : ; = @ [ \ ] |
  Component,       // Userinfo + $ % & + ,
  FormUrlencoded,  // Component + ! ' ( ) ~
};

// True when `byte` must be written as %XX in `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of `set` as %XX (upper-case hex).
void percent_encode_append(std::string& out, std::string_view bytes,
                           EncodeSet set);

// Replaces every %XX with two hex digits by its byte; any other % stays.
std::string percent_decode(std::string_view text);

}  // namespace vurn::url

#endif  // VURN_URL_PERCENT_ENCODE_H_
