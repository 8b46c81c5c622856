#include "lib/trust_anchors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "net/builtin_roots.h"
#include "net/tls_client.h"

namespace vurn::lib {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or the reason it cannot be read.
std::optional<std::string> read_bounded(const std::string& path,
                                        std::string& problem) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) {
    problem = "cannot open the CA file: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  std::string text;
  // On the heap: a check may run on a thread with a small stack.
  std::vector<char> buffer(16384);
  for (;;) {
    const std::size_t got =
        std::fread(buffer.data(), 1, buffer.size(), file.get());
    text.append(buffer.data(), got);
    if (text.size() > MAX_CA_FILE_BYTES) {
      problem = "the CA file is larger than 1 MiB";
      return std::nullopt;
    }
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get()) != 0) {
    problem = "cannot read the CA file";
    return std::nullopt;
  }
  return text;
}

}  // namespace

TrustAnchors trust_anchors(const EnvLookup& lookup) {
  TrustAnchors anchors;
  const std::optional<std::string> path = lookup("VURN_KEYWORDS_CA_FILE");
  if (!path.has_value()) return anchors;
  const std::optional<std::string> extra = read_bounded(*path, anchors.problem);
  if (!extra.has_value()) return anchors;
  if (!net::holds_certificates(*extra)) {
    anchors.problem = "the CA file holds no certificate, or a broken one";
    return anchors;
  }
  anchors.pem = std::string(net::builtin_roots_pem());
  anchors.pem += '\n';
  anchors.pem += *extra;
  return anchors;
}

}  // namespace vurn::lib
