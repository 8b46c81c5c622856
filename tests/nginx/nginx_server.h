// A real nginx for the integration tests, serving the example configuration
// (examples/nginx) on a free loopback port. Everything it writes (its
// configuration, logs, pid and temporary files) stays in a folder of its own
// under the build tree. It runs in the foreground as a single process, is
// stopped by its process id, and every wait for it is bounded.
#ifndef VURN_TESTS_NGINX_NGINX_SERVER_H_
#define VURN_TESTS_NGINX_NGINX_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vurn::test_support {

class NginxServer {
 public:
  enum class Transport { Plain, Tls };

  // Starts nginx in a fresh folder named `name`. ready() tells whether it
  // answers; error() why not. With Tls it serves the test certificate for
  // localhost (tests/support/certs).
  explicit NginxServer(const std::string& name,
                       Transport transport = Transport::Plain);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ready() const { return pid > 0; }
  const std::string& error() const { return problem; }
  std::uint16_t port() const { return listen_port; }

  // Stops nginx (once) and returns its access log, one line per request:
  // "STATUS URI enc=CONTENT-ENCODING cc=CACHE-CONTROL user=USER", with "-"
  // for what is missing.
  std::vector<std::string> stop_and_read_access_log();

 private:
  bool start_once();
  void stop();

  std::string dir;
  Transport transport;
  pid_t pid = -1;
  std::uint16_t listen_port = 0;
  std::string problem;
};

}  // namespace vurn::test_support

#endif  // VURN_TESTS_NGINX_NGINX_SERVER_H_
