// The checking of a checker's options and the parts made from them: the
// endpoint URL and the checker's outside world (its exchanges with their
// limits and trust anchors, and where its lines go). Used by vurn::Checker;
// the process-wide checker is made from the environment instead (matcher.cc).
// Thread-safe: pure functions of their arguments (and of the CA file).
#ifndef VURN_LIB_CHECKER_OPTIONS_H_
#define VURN_LIB_CHECKER_OPTIONS_H_

#include <string>

#include "http/exchange.h"
#include "keywords/vurn_keywords.h"
#include "vurn/checker.h"
#include "vurn/result.h"

namespace vurn::lib {

struct CheckerParts {
  std::string url;
  // The settings every exchange of the checker uses (environment.fetch
  // holds a copy).
  http::ExchangeOptions exchange;
  keywords::Environment environment;
};

// The parts for `options`, or the error of the first refused option and
// why, in `reason`: AuthOrUrlMissing when not exactly one of url and auth is
// set, InvalidUrl when the endpoint does not parse, InvalidInput for a text
// that is not UTF-8, a value out of its bounds or an unusable CA file or
// PEM text. May throw std::bad_alloc.
VurnResult<CheckerParts> checker_parts(const CheckerOptions& options,
                                       std::string& reason);

}  // namespace vurn::lib

#endif  // VURN_LIB_CHECKER_OPTIONS_H_
