// The bytes of one GET request to the keyword service: request line, then
// Host, User-Agent, Accept, accept-encoding, when the URL holds credentials
// Authorization, and the caller's extra headers (conditional ones, for a
// revalidation); no body. Pure functions;
// thread-safe.
#ifndef VURN_HTTP_REQUEST_H_
#define VURN_HTTP_REQUEST_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"

namespace vurn::http {

// "vurn-keywords/" and the library's version.
std::string_view user_agent();

// Header lines added after the standard ones: name and value. A value is
// sent only when it holds nothing but tab, space and visible ASCII (no line
// break can be smuggled in); a header with any other byte is left out.
using ExtraHeaders = std::vector<std::pair<std::string_view, std::string_view>>;

// The complete request for `url` (an http or https URL with a host). The
// URL's fragment is never sent.
std::string build_request(const url::Url& url, const ExtraHeaders& extra = {});

// RFC 4648 Base64, standard alphabet, with padding.
std::string base64(std::string_view bytes);

}  // namespace vurn::http

#endif  // VURN_HTTP_REQUEST_H_
