// Runs the tools as child processes for the end-to-end tests: a program run
// to its end with a given standard input and environment, and a keyword
// service kept running in the background. Every wait is bounded; a child
// that overstays is killed.
#ifndef VURN_TESTS_TOOLS_CHILD_PROCESS_H_
#define VURN_TESTS_TOOLS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vurn::testing {

struct RunResult {
  int exit_status = -1;  // -1 when the child was killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The environment a child gets: this process's environment without the
// library's two variables, then `set` on top of it.
std::vector<std::string> child_environment(
    const std::map<std::string, std::string>& set);

// Runs `argv` with `input` on its standard input, collecting both output
// streams. Kills the child after `limit`.
RunResult run(const std::vector<std::string>& argv,
              const std::vector<std::string>& environment,
              const std::string& input = "",
              std::chrono::seconds limit = std::chrono::seconds(60));

// A fresh, empty directory under the temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return dir; }

 private:
  std::string dir;
};

// A vurn-keywords-service on a free loopback port. The constructor waits
// (bounded) for its "listening on" line; the destructor stops it.
class Service {
 public:
  Service(const std::string& program, const std::string& dir,
          const std::vector<std::string>& extra_args = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool ready() const { return port > 0; }
  int port_number() const { return port; }
  // "http://127.0.0.1:PORT/keywords", with `user_info` + "@" when given.
  std::string url(const std::string& user_info = "") const;
  // Stops the service and returns everything it wrote to standard error.
  std::string stop_and_read_log();

 private:
  pid_t pid = -1;
  int port = 0;
  TempDir log_dir;
  std::string log_path;
};

// One HTTP/1.1 exchange over a fresh loopback connection, with the request
// target sent byte for byte as given. nullopt when the connection fails.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};
std::optional<RawAnswer> raw_get(int port, const std::string& target,
                                 const std::string& extra_headers = "");
// The same with another method; the request has no body.
std::optional<RawAnswer> raw_request(int port, const std::string& method,
                                     const std::string& target,
                                     const std::string& extra_headers = "");

}  // namespace vurn::testing

#endif  // VURN_TESTS_TOOLS_CHILD_PROCESS_H_
