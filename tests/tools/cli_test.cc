// vurn-keywords end to end: the checker runs as its own process against a
// vurn-keywords-service on loopback, and its output lines, exit statuses and
// the library's refresh log are compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/child_process.h"

namespace {

namespace fs = std::filesystem;
using vurn::testing::child_environment;
using vurn::testing::run;
using vurn::testing::RunResult;
using vurn::testing::Service;

const std::string SETS = std::string(VURN_TOOLS_DATA) + "/sets";

std::vector<std::string> cli(std::vector<std::string> args) {
  args.insert(args.begin(), VURN_CLI_PATH);
  return args;
}

RunResult check(const Service& service, const std::vector<std::string>& args,
                const std::string& input = "") {
  return run(cli(args),
             child_environment({{"VURN_KEYWORDS_URL", service.url()}}), input);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Cli, PrintsOneLinePerTextWithGrepExitStatus) {
  Service service(VURN_SERVICE_PATH, SETS);
  ASSERT_TRUE(service.ready());
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"--filter", "words", "a b*a*d day", "fine"},
       "",
       "match\ta b*a*d day\nno match\tfine\n",
       0},
      {{"--filter", "words", "fine", "badge"},
       "",
       "no match\tfine\nno match\tbadge\n",
       1},
      // Standard input, one text per line; CR LF line ends and an
      // unterminated last line are read as texts too.
      {{"--filter", "words"},
       "Bad\r\nnice\n\nug.ly",
       "match\tBad\nno match\tnice\nno match\t\nmatch\tug.ly\n",
       0},
      {{"--filter", "words"}, "", "", 1},
      {{"--filter", "words", "--set-version", "2", "good", "bad"},
       "",
       "match\tgood\nno match\tbad\n",
       0},
      {{"--filter=words", "--set-version=latest", "bad"},
       "",
       "match\tbad\n",
       0},
      // Control characters are escaped, so each result stays one line.
      {{"--filter", "words", "bad\nday", "fine\ttoo\\", "\x1b[31mugly"},
       "",
       "match\tbad\\nday\nno match\tfine\\ttoo\\\\\nmatch\t\\033[31mugly\n",
       0},
      // --matches prints the matching texts alone, as grep prints lines.
      {{"--filter", "words", "--matches", "bad", "fine", "ugly"},
       "",
       "bad\nugly\n",
       0},
      {{"--matches", "--filter", "words"}, "fine\nnice\n", "", 1},
      // grep's -c and -m NUM; short options bundle.
      {{"-c", "--filter", "words", "bad", "fine", "ugly"}, "", "2\n", 0},
      {{"--count", "--filter", "words", "fine"}, "", "0\n", 1},
      {{"-m", "1", "--filter", "words", "fine", "bad", "ugly"},
       "",
       "no match\tfine\nmatch\tbad\n",
       0},
      {{"--filter", "words", "--max-count=2", "--matches"},
       "bad\nfine\nugly\nbad\n",
       "bad\nugly\n",
       0},
      {{"-cm2", "--filter", "words"}, "bad\nugly\nbad\n", "2\n", 0},
      {{"-m", "0", "--filter", "words", "bad"}, "", "", 1},
      {{"-qc", "--filter", "words", "fine", "bad"}, "", "", 0},
      {{"--filter", "words", "--", "-bad-", "--quiet"},
       "",
       "match\t-bad-\nno match\t--quiet\n",
       0},
      {{"--filter", "words", "--quiet", "fine", "bad"}, "", "", 0},
      {{"-q", "--filter", "words", "fine"}, "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = check(service, c.args, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
  }
}

TEST(Cli, ReportsErrorsByNameAndCode) {
  Service service(VURN_SERVICE_PATH, SETS);
  ASSERT_TRUE(service.ready());
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"--filter", "broken-json", "x"}, "error ParseError (-4)\tx\n", 2},
      {{"--filter", "broken-pattern", "x"},
       "error InvalidPattern (-7)\tx\n",
       2},
      // A text that is not UTF-8 fails on its own; the others are checked.
      {{"--filter", "words", "\xff", "bad"},
       "error InvalidInput (-6)\t\\377\nmatch\tbad\n",
       2},
      // With --matches, errors go to standard error only.
      {{"--matches", "--filter", "words", "\xff", "bad"}, "bad\n", 2},
      // grep -q: a match wins over an error.
      {{"--quiet", "--filter", "words", "\xff", "bad"}, "", 0},
      {{"--quiet", "--filter", "words", "\xff", "fine"}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = check(service, c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
  }
}

// The library writes a status report for the 404 while the checker prints
// results: the report goes to standard error, never among the results, and
// --quiet leaves standard output empty.
TEST(Cli, StatusReportStaysOffTheResults) {
  Service service(VURN_SERVICE_PATH, SETS, {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  const auto environment =
      child_environment({{"VURN_KEYWORDS_URL", service.url("demo:s3cret")}});
  const RunResult result =
      run(cli({"--retry-after", "0", "--filter", "nope", "x", "y", "z"}),
          environment);
  EXPECT_EQ(result.out,
            "error CacheRefreshError (-3)\tx\n"
            "error CacheRefreshError (-3)\ty\n"
            "error CacheRefreshError (-3)\tz\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(count(result.err, "Status(404, "), 3u) << result.err;
  // Credentials are masked in the report.
  EXPECT_NE(result.err.find("url: http://***@127.0.0.1:"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;

  const RunResult quiet =
      run(cli({"--quiet", "--filter", "nope", "x"}), environment);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.exit_status, 2);
  EXPECT_NE(quiet.err.find("Status(404, "), std::string::npos) << quiet.err;
}

// After a refresh error the remaining texts get that error, and its
// explanation, without a new request for --retry-after seconds (said once
// on standard error); 0 asks again for every text.
TEST(Cli, RefreshErrorIsHeldForRetryAfter) {
  struct Case {
    std::vector<std::string> options;
    std::size_t requests;
  };
  const Case cases[] = {{{}, 1}, {{"--retry-after", "0"}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    Service service(VURN_SERVICE_PATH, SETS);
    ASSERT_TRUE(service.ready());
    std::vector<std::string> args = c.options;
    for (const char* arg : {"--explain", "--filter", "nope"}) {
      args.emplace_back(arg);
    }
    const RunResult result = check(service, args, "a\nb\nc\nd\n");
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(count(result.out, "error CacheRefreshError (-3)\t"), 4u);
    EXPECT_EQ(count(result.out, "  status 404 from http://"), 4u) << result.out;
    EXPECT_EQ(count(result.err, "without a new request (--retry-after)"),
              c.requests == 1 ? 1u : 0u)
        << result.err;
    EXPECT_EQ(count(service.stop_and_read_log(), " GET /keywords?"),
              c.requests);
  }
}

TEST(Cli, ExplainShowsTheKeywordOrTheFailure) {
  Service service(VURN_SERVICE_PATH, SETS, {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  const auto environment =
      child_environment({{"VURN_KEYWORDS_URL", service.url("demo:s3cret")}});
  const RunResult found =
      run(cli({"--filter", "words", "--explain", "so b*a*d!", "fine"}),
          environment);
  EXPECT_EQ(found.out,
            "match\tso b*a*d!\n"
            "  keyword 0 (?i)\\bbad\\b matched \"b*a*d\" at bytes 3-8\n"
            "no match\tfine\n");
  EXPECT_EQ(found.exit_status, 0);

  const RunResult failed =
      run(cli({"--filter", "nope", "--explain", "x"}), environment);
  EXPECT_NE(failed.out.find("error CacheRefreshError (-3)\tx\n"
                            "  status 404 from http://***@127.0.0.1:"),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(failed.out.find("s3cret"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.exit_status, 2);
}

TEST(Cli, CredentialsTravelInTheUrl) {
  Service service(VURN_SERVICE_PATH, SETS, {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  struct Case {
    std::string user_info;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"demo:s3cret", "match\tbad\n", 0},
      {"demo:wrong", "error InvalidCredentials (-2)\tbad\n", 2},
      {"", "error InvalidCredentials (-2)\tbad\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_info);
    const RunResult result = run(
        cli({"--filter", "words", "bad"}),
        child_environment({{"VURN_KEYWORDS_URL", service.url(c.user_info)}}));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, c.status);
    // Credentials never show in what the checker prints.
    EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
  }
}

TEST(Cli, ConfigurationErrors) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string out;
  };
  const Case cases[] = {
      {{}, "error AuthOrUrlMissing (-1)\tbad\n"},
      {{{"VURN_KEYWORDS_URL", "http://127.0.0.1:9/keywords"},
        {"VURN_KEYWORDS_AUTH", "demo:s3cret"}},
       "error AuthOrUrlMissing (-1)\tbad\n"},
      {{{"VURN_KEYWORDS_URL", ""}}, "error InvalidUrl (-5)\tbad\n"},
      {{{"VURN_KEYWORDS_URL", "127.0.0.1/keywords"}},
       "error InvalidUrl (-5)\tbad\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.environment));
    const RunResult result = run(cli({"--filter", "words", "bad"}),
                                 child_environment(c.environment));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, 2);
  }
  const RunResult missing =
      run(cli({"--filter", "words", "a", "b"}), child_environment({}));
  EXPECT_EQ(count(missing.err, "VURN_KEYWORDS_URL"), 1u) << missing.err;
}

TEST(Cli, HelpAndVersion) {
  const RunResult help = run(cli({"--help"}), child_environment({}));
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("usage: vurn-keywords --filter NAME", 0), 0u)
      << help.out;
  const RunResult version = run(cli({"--version"}), child_environment({}));
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "vurn-keywords " VURN_VERSION "\n");
}

// A usage error is one line of reason and the hint, exit status 2, and
// nothing checked.
TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "--filter NAME is required"},
      {{"bad"}, "--filter NAME is required"},
      {{"--filter"}, "option '--filter' needs a value"},
      {{"--filter", "words", "--file"}, "option '--file' needs a value"},
      {{"--filter", "words", "--bogus", "bad"},
       "unknown option '--bogus' (put -- before texts that start with '-')"},
      {{"--filter", "words", "--quiet=yes", "bad"},
       "option '--quiet' takes no value"},
      // The set's version was once "--version V"; now that is refused
      // rather than read as a request for the program's version.
      {{"--filter", "words", "--version", "2", "bad"},
       "--version takes no other arguments (the set's version is "
       "--set-version V)"},
      {{"--filter", "words", "-m"}, "option '-m' needs a value"},
      {{"--filter", "words", "-m", "x"},
       "option '-m' needs a whole number, not 'x'"},
      {{"--filter", "words", "--retry-after=-1"},
       "option '--retry-after' needs a whole number, not '-1'"},
      {{"--filter", "words", "-qz"},
       "unknown option '-z' (put -- before texts that start with '-')"},
      {{"--check-set", "x.json", "--filter", "words"},
       "--check-set checks documents, not texts: give it without --filter "
       "and --file"},
      {{"--version", "--filter", "words", "bad"},
       "--version takes no other arguments (the set's version is "
       "--set-version V)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(cli(c.args), child_environment({}));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vurn-keywords: " + c.reason +
                              "\nTry 'vurn-keywords --help' for more "
                              "information.\n");
  }
}

// --file checks each line of each file in turn, after the TEXT arguments;
// "-" is standard input. A file that cannot be read is an error, and the
// others are still checked.
TEST(Cli, ChecksTheLinesOfFiles) {
  Service service(VURN_SERVICE_PATH, SETS);
  ASSERT_TRUE(service.ready());
  vurn::testing::TempDir dir;
  const std::string first = dir.path() + "/first.txt";
  const std::string second = dir.path() + "/second.txt";
  std::ofstream(first) << "fine\nbad\n";
  std::ofstream(second) << "ugly\r\nnice";
  const std::string missing = dir.path() + "/missing.txt";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
    std::string err_part;
  };
  const Case cases[] = {
      {{"--filter", "words", "--file", first, "--file=" + second},
       "",
       "no match\tfine\nmatch\tbad\nmatch\tugly\nno match\tnice\n",
       0,
       ""},
      {{"--filter", "words", "-f", "-", "-f", second, "text"},
       "stdin\n",
       "no match\ttext\nno match\tstdin\nmatch\tugly\nno match\tnice\n",
       0,
       ""},
      {{"--filter", "words", "--matches", "--file", first, "--file", second},
       "",
       "bad\nugly\n",
       0,
       ""},
      {{"--filter", "words", "--file", missing, "--file", first},
       "",
       "no match\tfine\nmatch\tbad\n",
       2,
       "vurn-keywords: cannot read " + missing +
           ": No such file or directory\n"},
      {{"--filter", "words", "--file", dir.path()},
       "",
       "",
       2,
       "vurn-keywords: cannot read " + dir.path() + ": Is a directory\n"},
      // grep -q: stops at the first match, which wins over the error.
      {{"-q", "--filter", "words", "--file", missing, "--file", first},
       "",
       "",
       0,
       "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = check(service, c.args, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
  }
}

// --check-set reads a document with the library's reader and compiles
// every pattern: each problem on one line, then a summary.
TEST(Cli, CheckSetNamesEveryProblem) {
  struct Case {
    std::string name;
    std::string document;
    std::vector<std::string> lines;  // each must appear, in this order
    int status;
  };
  const Case cases[] = {
      {"clean",
       R"({"regex":{"keywords":["bad","(?i)ugly\\w+","x{2,5}y"],)"
       R"("preprocess":"\\*"}})",
       {"standard input: 3 keywords: 2 in the literal index, 1 in groups, "
        "0 searched alone; compiled memory "},
       0},
      // The broken pattern comes after one that matches: checks that match
      // earlier never show it, so it is named with what it hides.
      {"broken after a matching keyword",
       R"({"regex":{"keywords":["bad","wor(ld","fine","[z"],"preprocess":""}})",
       {"standard input: keyword 1 \"wor(ld\": regex parse error at offset "
        "3: unclosed group\n",
        "standard input: keyword 3 \"[z\": regex parse error",
        "standard input: keywords 2 to 3 are never searched: checks stop at "
        "keyword 1",
        "standard input: 4 keywords: 1 in the literal index, 0 in groups, "
        "0 searched alone, 2 not compiling; compiled memory "},
       1},
      {"missing member",
       R"({"regex":{"keywords":["bad"]}})",
       {"standard input: not a keyword-set document: the member "
        "\"preprocess\" is missing at byte 28\n"},
       1},
      {"wrong type in a member",
       R"({"regex":{"keywords":"bad","preprocess":""}})",
       {"standard input: not a keyword-set document: a value of the wrong "
        "type at byte 21 in the member \"keywords\"\n"},
       1},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"regex\":[[],\"\"]}",
       {"standard input: not a keyword-set document: a UTF-8 byte-order mark "
        "(EF BB BF), which JSON does not allow, at byte 0\n"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result =
        run(cli({"--check-set", "-"}), child_environment({}), c.document);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = result.out.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << result.out;
    }
  }
  // Several documents, each reported under its name; one that cannot be
  // read makes the status 2, and the others are still checked.
  vurn::testing::TempDir dir;
  const std::string clean = dir.path() + "/clean.json";
  const std::string broken = dir.path() + "/broken.json";
  std::ofstream(clean) << R"({"regex":[["a"],""]})";
  std::ofstream(broken) << R"({"regex":[["a("],""]})";
  const RunResult both =
      run(cli({"--check-set", clean, broken}), child_environment({}));
  EXPECT_EQ(both.exit_status, 1);
  EXPECT_NE(both.out.find(clean + ": 1 keyword: "), std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find(broken + ": keyword 0 \"a(\": "), std::string::npos)
      << both.out;
  const RunResult missing =
      run(cli({"--check-set", "/nonexistent/set.json", "--check-set", clean}),
          child_environment({}));
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err,
            "vurn-keywords: cannot read /nonexistent/set.json: No such file "
            "or directory\n");
  EXPECT_NE(missing.out.find(clean + ": 1 keyword: "), std::string::npos)
      << missing.out;
}

// --verbose: one line per hop on standard error, credentials masked.
TEST(Cli, VerboseShowsEachHop) {
  Service service(VURN_SERVICE_PATH, SETS, {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  const RunResult result = run(
      cli({"--verbose", "--filter", "words", "bad"}),
      child_environment({{"VURN_KEYWORDS_URL", service.url("demo:s3cret")}}));
  EXPECT_EQ(result.out, "match\tbad\n");
  EXPECT_NE(result.err.find("vurn-keywords: hop 1 GET http://***@127.0.0.1:"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(": status 200, lifetime "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(" body bytes, "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
}

// --line-buffered: a reader of a pipe sees each result while the checker
// still waits for more input. The wait for the line is bounded; the child
// is killed at the end in any case.
TEST(Cli, LineBufferedWritesEachResultAtOnce) {
  Service service(VURN_SERVICE_PATH, SETS);
  ASSERT_TRUE(service.ready());
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  std::vector<std::string> args = cli({"--line-buffered", "--filter", "words"});
  std::vector<std::string> environment =
      child_environment({{"VURN_KEYWORDS_URL", service.url()}});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  std::string out;
  const std::string expected = "match\tbad\n";
  ASSERT_EQ(write(to_child[1], "bad\n", 4), 4);
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < expected.size() &&
         std::chrono::steady_clock::now() < give_up) {
    pollfd ready{from_child[0], POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t got = read(from_child[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  // Standard input is still open: the line came before the input ended.
  EXPECT_EQ(out, expected);
  close(to_child[1]);
  close(from_child[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(Cli, OneRefreshPerSetWhileItIsFresh) {
  Service service(VURN_SERVICE_PATH, SETS);
  ASSERT_TRUE(service.ready());
  const RunResult result =
      check(service, {"--filter", "words"}, "bad\nfine\nugly\nbad\nfine\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(count(result.out, "\n"), 5u);
  EXPECT_EQ(result.err, "[vurn-keywords] Loading cache for 'words_latest'\n");
  EXPECT_EQ(count(service.stop_and_read_log(), " GET /keywords?"), 1u);
}

// With max-age=0 every set is stale as soon as it is stored: each check
// fetches it once and still uses it.
TEST(Cli, SetWithoutLifetimeIsFetchedOncePerCheck) {
  Service service(VURN_SERVICE_PATH, SETS, {"--max-age", "0"});
  ASSERT_TRUE(service.ready());
  const RunResult result =
      check(service, {"--filter", "words"}, "bad\nfine\nugly\n");
  EXPECT_EQ(result.out, "match\tbad\nno match\tfine\nmatch\tugly\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(
      count(result.err, "[vurn-keywords] Loading cache for 'words_latest'\n"),
      3u);
  EXPECT_EQ(count(service.stop_and_read_log(), " GET /keywords?"), 3u);
}

// The example keyword sets answer the example messages as the README says.
TEST(Cli, ExampleSetsOnExampleMessages) {
  Service service(VURN_SERVICE_PATH,
                  std::string(VURN_EXAMPLES_DIR) + "/keyword-sets");
  ASSERT_TRUE(service.ready());
  const std::string messages =
      read_file(std::string(VURN_EXAMPLES_DIR) + "/messages.txt");
  ASSERT_FALSE(messages.empty());
  for (const char* set : {"spam", "chat-de", "chat-ru"}) {
    SCOPED_TRACE(set);
    const RunResult result = check(service, {"--filter", set}, messages);
    EXPECT_EQ(result.out, read_file(std::string(VURN_TOOLS_DATA) +
                                    "/examples-expected/" + set + ".txt"));
    EXPECT_EQ(result.exit_status, 0);
  }
}

}  // namespace
