// vurn-keywords-service: a small keyword service for development, demos and
// tests. Serves keyword-set documents from a directory of JSON files:
//
//   GET /keywords?filter=F[&version=V]  ->  DIR/F_V.json (V defaults to latest)
//
// with Cache-Control: max-age=S, optional Basic authentication (403 for
// missing or wrong credentials, as the production service answers), and
// optional TLS. Binds to loopback unless told otherwise, and refuses a port
// that is already in use. At start it logs each set it finds (with a warning
// for each file the library would reject and each pattern that does not
// compile), prints the URL it listens on as
// its first line on standard output, then logs one line per request. Log
// lines go to standard error, each starting with the UTC time (RFC 3339).
// SIGINT or SIGTERM stop it.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "set_store.h"
#include "set_survey.h"

#ifndef VURN_VERSION
#define VURN_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;
using vurn::tools::SetLookup;

constexpr const char* PROGRAM = "vurn-keywords-service";
constexpr std::size_t MAX_LOGGED_TARGET = 300;

struct Options {
  std::string dir;
  std::string bind = "127.0.0.1";
  int port = 8080;
  std::string max_age = "3600";
  std::optional<std::string> auth;
  std::string tls_cert;
  std::string tls_key;
};

void usage(std::ostream& out) {
  out << "usage: " << PROGRAM
      << " --dir DIR [--bind ADDR] [--port N] [--max-age S]\n"
         "       [--auth USER:PASS] [--tls-cert FILE --tls-key FILE]\n"
         "       "
      << PROGRAM
      << " --help | --version\n"
         "\n"
         "Serves GET /keywords?filter=F[&version=V] from DIR/F_V.json\n"
         "(V defaults to latest).\n"
         "\n"
         "  --dir DIR         directory of keyword-set documents (required)\n"
         "  --bind ADDR       address to listen on (default 127.0.0.1)\n"
         "  --port N          port; 0 picks a free one (default 8080)\n"
         "  --max-age S       Cache-Control max-age in seconds, 0 to\n"
         "                    18446744073709551615 (default 3600)\n"
         "  --auth USER:PASS  require these Basic credentials (403 "
         "otherwise);\n"
         "                    letters, digits and ! $ & ' ( ) * + , - . _ ~ %\n"
         "                    only, the characters a client's URL carries\n"
         "  --tls-cert FILE   serve HTTPS with this PEM certificate chain\n"
         "  --tls-key FILE    ... and this PEM private key\n"
         "  --help, -h        print this help\n"
         "  --version         print the program's version\n"
         "\n"
         "Other methods than GET get 405. Logs each set found at start (and a\n"
         "warning for each file that is not a keyword-set document and for\n"
         "each pattern that does not compile), prints\n"
         "\"listening on URL\" once ready, then logs one line per request.\n"
         "Log lines go to standard error. SIGINT or SIGTERM stop it.\n";
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A request target or argument as it may appear in a log or error line: control
// bytes and non-ASCII shown as '?', long targets cut.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, MAX_LOGGED_TARGET)) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte >= 0x7f ? '?' : c;
  }
  if (text.size() > MAX_LOGGED_TARGET) out += "...";
  return out;
}

// Which part of USER:PASS holds a character that a client's URL cannot
// carry unchanged ("user name" or "password"), or nullptr when both can be
// sent. The library sends user-info as serialized, so any character the
// URL syntax percent-encodes reaches the service as %XX; a ':' after the
// first is one of those.
const char* unsendable_part(std::string_view user_pass) {
  const auto sendable = [](std::string_view part) {
    for (const char c : part) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9');
      if (!plain && std::string_view("!$&'()*+,-._~%").find(c) ==
                        std::string_view::npos) {
        return false;
      }
    }
    return true;
  };
  const std::size_t colon = user_pass.find(':');
  if (!sendable(user_pass.substr(0, colon))) return "user name";
  if (!sendable(user_pass.substr(colon + 1))) return "password";
  return nullptr;
}

// Ends a usage error: the reason is one line, then this.
void try_help() {
  std::cerr << "Try '" << PROGRAM << " --help' for more information.\n";
}

// Parses the command line; returns nullopt after printing the reason.
std::optional<Options> parse_options(int argc, char** argv, int& exit_code) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      exit_code = 0;
      return std::nullopt;
    }
    if (arg == "--version") {
      std::cout << PROGRAM << " " << VURN_VERSION << "\n";
      exit_code = 0;
      return std::nullopt;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('=');
        arg.rfind("--", 0) == 0 && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    auto take = [&]() -> std::optional<std::string> {
      if (value.has_value()) return std::string(*value);
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> taken;
    if (name == "--dir" || name == "--bind" || name == "--port" ||
        name == "--max-age" || name == "--auth" || name == "--tls-cert" ||
        name == "--tls-key") {
      taken = take();
      if (!taken.has_value()) {
        std::cerr << PROGRAM << ": " << name << " needs a value\n";
        exit_code = 2;
        return std::nullopt;
      }
    } else {
      std::cerr << PROGRAM << ": unknown argument '" << printable(arg) << "'\n";
      try_help();
      exit_code = 2;
      return std::nullopt;
    }
    if (name == "--dir") {
      options.dir = *taken;
    } else if (name == "--bind") {
      options.bind = *taken;
    } else if (name == "--port") {
      int port = -1;
      const auto [end, error] =
          std::from_chars(taken->data(), taken->data() + taken->size(), port);
      if (error != std::errc() || end != taken->data() + taken->size() ||
          port < 0 || port > 65535 || !all_digits(*taken)) {
        std::cerr << PROGRAM << ": --port must be 0 to 65535\n";
        exit_code = 2;
        return std::nullopt;
      }
      options.port = port;
    } else if (name == "--max-age") {
      std::uint64_t seconds = 0;
      if (!all_digits(*taken)) {
        std::cerr << PROGRAM
                  << ": --max-age must be a whole number of seconds\n";
        exit_code = 2;
        return std::nullopt;
      }
      const auto [end, error] = std::from_chars(
          taken->data(), taken->data() + taken->size(), seconds);
      if (error != std::errc() || end != taken->data() + taken->size()) {
        std::cerr << PROGRAM << ": --max-age must be at most " << UINT64_MAX
                  << " seconds\n";
        exit_code = 2;
        return std::nullopt;
      }
      options.max_age = std::to_string(seconds);
    } else if (name == "--auth") {
      // Basic credentials split at the first colon; without one no client
      // could ever match them. The value is a secret: never echoed.
      if (taken->find(':') == std::string::npos) {
        std::cerr << PROGRAM
                  << ": --auth must be USER:PASS (a colon between the user "
                     "name and the password)\n";
        exit_code = 2;
        return std::nullopt;
      }
      if (const char* which = unsendable_part(*taken)) {
        std::cerr << PROGRAM << ": --auth: the " << which
                  << " holds a character the library sends percent-encoded, "
                     "so no client could present it; use letters, digits "
                     "and ! $ & ' ( ) * + , - . _ ~ % only\n";
        exit_code = 2;
        return std::nullopt;
      }
      options.auth = *taken;
    } else if (name == "--tls-cert") {
      options.tls_cert = *taken;
    } else if (name == "--tls-key") {
      options.tls_key = *taken;
    }
  }
  if (options.dir.empty()) {
    std::cerr << PROGRAM << ": --dir is required\n";
    try_help();
    exit_code = 2;
    return std::nullopt;
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    std::cerr << PROGRAM << ": --tls-cert and --tls-key go together\n";
    exit_code = 2;
    return std::nullopt;
  }
  return options;
}

// Writes one log line to standard error, after the current UTC time in
// RFC 3339 form with milliseconds. One write per line, so lines from the
// server's threads do not interleave.
void log_line(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch())
                          .count() %
                      1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[40];
  const std::size_t length =
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string line(stamp, length);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ ", static_cast<int>(millis));
  line += fraction;
  line += "[";
  line += PROGRAM;
  line += "] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(body).str();
}

void plain(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

void serve(const Options& options, const fs::path& dir,
           const std::string& expected_authorization,
           const httplib::Request& req, httplib::Response& res) {
  if (options.auth.has_value() &&
      !vurn::tools::same_secret(req.get_header_value("Authorization"),
                                expected_authorization)) {
    plain(res, 403, "forbidden");
    return;
  }
  if (req.get_param_value_count("filter") != 1 ||
      req.get_param_value_count("version") > 1) {
    plain(res, 400, "exactly one filter and at most one version, please");
    return;
  }
  const std::string filter = req.get_param_value("filter");
  std::optional<std::string> version;
  if (req.has_param("version")) version = req.get_param_value("version");
  const vurn::tools::SetFile found =
      vurn::tools::find_set_file(dir, filter, version);
  switch (found.outcome) {
    case SetLookup::Refused:
      plain(res, 400, "not a keyword-set name");
      return;
    case SetLookup::NotFound:
      plain(res, 404, "no such keyword set");
      return;
    case SetLookup::Found:
      break;
  }
  std::optional<std::string> body = read_file(found.path);
  if (!body.has_value()) {
    plain(res, 500, "cannot read the keyword set");
    return;
  }
  res.status = 200;
  res.set_header("Cache-Control", "max-age=" + options.max_age);
  res.set_content(std::move(*body), "application/json");
}

std::string url_host(const std::string& bind) {
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<Options> parsed = parse_options(argc, argv, exit_code);
  if (!parsed.has_value()) return exit_code;
  const Options& options = *parsed;

  std::error_code error;
  const fs::path dir = fs::canonical(options.dir, error);
  if (error || !fs::is_directory(dir)) {
    std::cerr << PROGRAM << ": --dir " << options.dir
              << " is not a directory\n";
    return 2;
  }
  const std::string expected_authorization =
      options.auth.has_value() ? vurn::tools::basic_authorization(*options.auth)
                               : std::string();

  // Block the stop signals in every thread (the server's workers inherit the
  // mask) and take them in one waiter thread, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const bool tls = !options.tls_cert.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(),
                                                  options.tls_key.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::cerr << PROGRAM << ": cannot load the TLS certificate or key\n";
    return 2;
  }

  server->Get("/keywords",
              [&](const httplib::Request& req, httplib::Response& res) {
                serve(options, dir, expected_authorization, req, res);
              });
  // Only GET is served, on every path.
  server->set_pre_routing_handler(
      [](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET") {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        plain(res, 405, "only GET, please");
        res.set_header("Allow", "GET");
        return httplib::Server::HandlerResponse::Handled;
      });
  server->set_logger(
      [](const httplib::Request& req, const httplib::Response& res) {
        log_line(req.remote_addr + " " + printable(req.method) + " " +
                 printable(req.target) + " " + std::to_string(res.status));
      });
  // cpp-httplib sets SO_REUSEPORT by default, which lets a second service
  // bind the same port and take part of the requests. SO_REUSEADDR alone
  // only lets a restarted service bind while old connections linger.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  for (const vurn::tools::SurveyedFile& file : vurn::tools::survey_sets(dir)) {
    if (file.usable) {
      log_line("set " + file.set_key + ": " + std::to_string(file.keywords) +
               (file.keywords == 1 ? " keyword" : " keywords"));
      // Served as it is: a client gets InvalidPattern once a check reaches
      // such a keyword.
      for (const std::string& problem : file.pattern_problems) {
        log_line("warning: " + printable(file.file_name) + ": " + problem);
      }
    } else {
      log_line("warning: " + printable(file.file_name) + ": " + file.problem);
    }
  }

  errno = 0;
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.bind);
  } else if (!server->bind_to_port(options.bind, port)) {
    port = -1;
  }
  if (port <= 0) {
    const int reason = errno;
    std::cerr << PROGRAM << ": cannot listen on " << options.bind << " port "
              << options.port;
    if (reason != 0) std::cerr << ": " << std::strerror(reason);
    std::cerr << "\n";
    return 2;
  }

  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server->stop();
  });

  std::cout << "listening on " << (tls ? "https" : "http") << "://"
            << url_host(options.bind) << ":" << port << "/keywords"
            << std::endl;
  const bool served = server->listen_after_bind();
  // Wake the waiter if the server ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return served ? 0 : 2;
}
