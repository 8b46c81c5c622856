// Child processes and raw loopback HTTP for the tools' end-to-end tests.
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vurn::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Pointers into `strings` plus the null terminator posix_spawn expects; the strings must stay
// alive and unchanged until the spawn, so callers pass their own copies.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  // Clamped at zero, so once the deadline has passed poll returns at once instead of taking a
  // negative time-out as "wait forever".
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the child until the deadline, then kills it. Returns the exit
// status, or -1 when it ended by a signal.
int reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    // WNOHANG with a 5 ms sleep lets the deadline be checked; EINTR simply retries.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    // Past the deadline the child gets SIGKILL, which it cannot catch, so the blocking wait after
    // it returns; the status then shows a signal and reap gives -1.
    if (Clock::now() >= deadline) {
      timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Copies this process's environment minus VURN_KEYWORDS_URL, VURN_KEYWORDS_AUTH and every name in
// `set`, then appends `set`, so each set name appears exactly once with its new value.
std::vector<std::string> child_environment(
    const std::map<std::string, std::string>& set) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "VURN_KEYWORDS_URL" || name == "VURN_KEYWORDS_AUTH" ||
        set.count(std::string(name)) != 0) {
      continue;
    }
    out.emplace_back(text);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

// Writes stdin and drains stdout and stderr in one poll loop, so a child that fills one pipe while
// the test waits on another cannot stall both; everything shares one deadline, `limit` after the
// spawn.
RunResult run(const std::vector<std::string>& argv,
              const std::vector<std::string>& environment,
              const std::string& input, std::chrono::seconds limit) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of the child except where the dup2 actions place them on 0, 1
  // and 2.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr,
                                  arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends at once; otherwise its read ends would never see end of file
  // when the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(spawned);
    return result;
  }

  const Clock::time_point deadline = Clock::now() + limit;
  std::size_t written = 0;
  int to_child = in_pipe[1];
  // Empty input closes stdin at once so the child sees end of file; otherwise a non-blocking pipe
  // lets a partial write return instead of stalling the loop.
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  } else {
    fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  int from_out = out_pipe[0], from_err = err_pipe[0];
  // A child that exits without reading its input then makes write fail with EPIPE instead of
  // killing the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  while ((from_out >= 0 || from_err >= 0) && Clock::now() < deadline) {
    pollfd fds[3];
    nfds_t n = 0;
    if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    if (poll(fds, n, milliseconds_left(deadline)) < 0 && errno != EINTR) {
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to_child) {
        const ssize_t w =
            write(to_child, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Any write error other than EAGAIN counts the input as delivered, which closes the pipe
        // and stops further tries.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          close(to_child);
          to_child = -1;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == from_out ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == from_out ? from_out : from_err) = -1;
      }
    }
  }
  // The loop can end at the deadline with pipes still open; they are closed here, and reap kills a
  // child still running past that same deadline.
  for (int fd : {to_child, from_out, from_err}) {
    if (fd >= 0) close(fd);
  }
  result.exit_status = reap(pid, deadline, result.timed_out);
  return result;
}

// Starts the service with an empty environment, stdin from /dev/null, stdout into a pipe read only
// for the port line, and stderr into service.log in the object's temporary directory.
Service::Service(const std::string& program, const std::string& dir,
                 const std::vector<std::string>& extra_args) {
  log_path = log_dir.path() + "/service.log";
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {program, "--dir", dir, "--port", "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = {nullptr};
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (spawned != 0) {
    pid = -1;
    close(out_pipe[0]);
    return;
  }
  // The first line is "listening on http://127.0.0.1:PORT/keywords".
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  std::string line;
  // Reads until the first newline or 20 s; a poll time-out or interruption just rechecks the
  // deadline, and end of file or a read error stops.
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd fd = {out_pipe[0], POLLIN, 0};
    if (poll(&fd, 1, milliseconds_left(deadline)) <= 0) continue;
    char buffer[256];
    const ssize_t r = read(out_pipe[0], buffer, sizeof buffer);
    if (r <= 0) break;
    line.append(buffer, static_cast<std::size_t>(r));
  }
  close(out_pipe[0]);
  const std::size_t colon = line.rfind(':');
  const std::size_t slash = line.find("/keywords");
  if ((line.rfind("listening on http://127.0.0.1:", 0) == 0 ||
       line.rfind("listening on https://127.0.0.1:", 0) == 0) &&
      colon != std::string::npos && slash != std::string::npos) {
    port = std::atoi(line.substr(colon + 1, slash - colon - 1).c_str());
  }
}

Service::~Service() { stop_and_read_log(); }

std::string Service::url(const std::string& user_info) const {
  return "http://" + (user_info.empty() ? "" : user_info + "@") +
         "127.0.0.1:" + std::to_string(port) + "/keywords";
}

std::string Service::stop_and_read_log() {
  // SIGTERM, then up to 10 s before reap sends SIGKILL; resetting pid keeps the destructor's call
  // from signalling again, and the log is read only once the child is gone.
  if (pid > 0) {
    kill(pid, SIGTERM);
    bool timed_out = false;
    reap(pid, Clock::now() + std::chrono::seconds(10), timed_out);
    pid = -1;
  }
  std::ifstream in(log_path);
  std::ostringstream log;
  log << in.rdbuf();
  return log.str();
}

std::optional<RawAnswer> raw_get(int port, const std::string& target,
                                 const std::string& extra_headers) {
  return raw_request(port, "GET", target, extra_headers);
}

// Sends Connection: close and reads until the server closes, the 10 s receive time-out passes or
// an error occurs; each header in extra_headers must end in CR LF, since only the blank line
// follows them.
std::optional<RawAnswer> raw_request(int port, const std::string& method,
                                     const std::string& target,
                                     const std::string& extra_headers) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  const std::string request = method + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Connection: close\r\n" +
                              extra_headers + "\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
    if (r <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(r));
  }
  close(fd);
  const std::size_t end = answer.find("\r\n\r\n");
  // Nothing is returned unless the answer starts with an HTTP/1.1 status line and holds a complete
  // head.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
    return std::nullopt;
  }
  RawAnswer out;
  // The status is the three characters after "HTTP/1.1 "; head keeps the CR LF of its last line,
  // and body is all the rest, undecoded.
  out.status = std::atoi(answer.substr(9, 3).c_str());
  out.head = answer.substr(0, end + 2);
  out.body = answer.substr(end + 4);
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR when set and non-empty, else /tmp; mkdtemp fills the XXXXXX in place, and on failure
  // dir stays empty, which the destructor checks.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/vurn-tools-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
}

TempDir::~TempDir() {
  if (dir.empty()) return;
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace vurn::testing
