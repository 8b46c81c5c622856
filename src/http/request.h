// The bytes of one GET request to the keyword service: request line, then
// Host, User-Agent, Accept, accept-encoding and, when the URL holds
// credentials, Authorization; no other header and no body. Pure functions;
// thread-safe.
#ifndef VURN_HTTP_REQUEST_H_
#define VURN_HTTP_REQUEST_H_

#include <string>
#include <string_view>

#include "url/url.h"

namespace vurn::http {

// "vurn-keywords/" and the library's version.
std::string_view user_agent();

// The complete request for `url` (an http or https URL with a host). The
// URL's fragment is never sent.
std::string build_request(const url::Url& url);

// RFC 4648 Base64, standard alphabet, with padding.
std::string base64(std::string_view bytes);

}  // namespace vurn::http

#endif  // VURN_HTTP_REQUEST_H_
