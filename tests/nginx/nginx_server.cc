#include "nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vurn::test_support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A port nothing listens on right now. nginx binds it a moment later; the
// rare loser of that race is started again on another port.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only what the test needs around the example's two files: the process
// settings, private paths for everything nginx writes, and a loopback
// listener. The password file sits beside nginx.conf, as the example expects.
std::string configuration(const std::string& dir, std::uint16_t port,
                          bool tls) {
  const std::string examples = VURN_NGINX_EXAMPLE_DIR;
  std::string text;
  text += "daemon off;\nmaster_process off;\n";
  text += "pid " + dir + "/nginx.pid;\n";
  text += "error_log " + dir + "/error.log info;\n";
  text += "events { worker_connections 64; }\n";
  text += "http {\n";
  text +=
      "  log_format vurn '$status $request_uri enc=$sent_http_content_encoding"
      " cc=$sent_http_cache_control user=$remote_user';\n";
  text += "  access_log " + dir + "/access.log vurn;\n";
  for (const char* kind :
       {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text += "  " + std::string(kind) + "_temp_path " + dir + "/temp/" + kind +
            ";\n";
  }
  text += "  include " + examples + "/keywords-http.conf;\n";
  text += "  server {\n";
  text += "    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") +
          ";\n";
  if (tls) {
    text += "    ssl_certificate " VURN_TEST_CERTS_DIR "/localhost.pem;\n";
    text += "    ssl_certificate_key " VURN_TEST_CERTS_DIR "/localhost.key;\n";
  }
  text += "    root " VURN_NGINX_DATA ";\n";
  text += "    include " + examples + "/keywords-server.conf;\n";
  text += "  }\n}\n";
  return text;
}

// Waits for `child` to end until `deadline`; false when it is still running.
bool reaped(pid_t child, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

NginxServer::NginxServer(const std::string& name, Transport served)
    : dir(std::string(VURN_NGINX_WORK) + "/" + name), transport(served) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir + "/temp");
  std::filesystem::copy_file(VURN_NGINX_DATA "/keywords.htpasswd",
                             dir + "/keywords.htpasswd");
  for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
    if (!start_once()) stop();
  }
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start_once() {
  listen_port = free_port();
  if (listen_port == 0) {
    problem = "no free port";
    return false;
  }
  std::ofstream(dir + "/nginx.conf")
      << configuration(dir, listen_port, transport == Transport::Tls);
  const std::string output = dir + "/nginx.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string program = VURN_NGINX_PATH, prefix_flag = "-p", prefix = dir + "/",
              conf_flag = "-c", conf = dir + "/nginx.conf", log_flag = "-e",
              log = dir + "/error.log";
  char* argv[] = {
      program.data(), prefix_flag.data(), prefix.data(), conf_flag.data(),
      conf.data(),    log_flag.data(),    log.data(),    nullptr};
  const int spawned =
      ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid = -1;
    problem = std::string("cannot start nginx: ") + std::strerror(spawned);
    return false;
  }
  const Clock::time_point deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      problem = "nginx ended at start: " + read_text(output) +
                read_text(dir + "/error.log");
      return false;
    }
    if (accepts_connections(listen_port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  problem = "nginx did not listen within 10 s";
  return false;
}

void NginxServer::stop() {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!reaped(pid, Clock::now() + 10s)) {
    ::kill(pid, SIGKILL);
    reaped(pid, Clock::now() + 10s);
  }
  pid = -1;
}

std::vector<std::string> NginxServer::stop_and_read_access_log() {
  stop();
  std::vector<std::string> lines;
  std::istringstream log(read_text(dir + "/access.log"));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace vurn::test_support
