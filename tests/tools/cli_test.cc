// vurn-keywords end to end: the checker runs as its own process against a
// vurn-keywords-service on loopback, and its output lines, exit statuses and
// the library's refresh log are compared.
#include <gtest/gtest.h>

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
      {{"--filter", "words", "--version", "2", "good", "bad"},
       "",
       "match\tgood\nno match\tbad\n",
       0},
      {{"--filter=words", "--version=latest", "bad"}, "", "match\tbad\n", 0},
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
       "error InvalidInput (-6)\t\xff\nmatch\tbad\n",
       2},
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

TEST(Cli, UnknownSetIsARefreshError) {
  Service service(VURN_SERVICE_PATH, SETS, {"--auth", "demo:s3cret"});
  ASSERT_TRUE(service.ready());
  const RunResult result = run(
      cli({"--filter", "nope", "x"}),
      child_environment({{"VURN_KEYWORDS_URL", service.url("demo:s3cret")}}));
  // The library adds its own status report for the 404 on standard output,
  // with the credentials masked.
  EXPECT_NE(result.out.find("error CacheRefreshError (-3)\tx\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Status(404, "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("url: http://***@127.0.0.1:"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos) << result.out;
  EXPECT_EQ(result.exit_status, 2);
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

TEST(Cli, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_part;  // in standard output, or nullptr for none
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: vurn-keywords --filter NAME"},
      {{"--version"}, 0, "vurn-keywords " VURN_VERSION "\n"},
      {{}, 2, nullptr},
      {{"bad"}, 2, nullptr},
      {{"--filter"}, 2, nullptr},
      {{"--filter", "words", "--bogus", "bad"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(cli(c.args), child_environment({}));
    EXPECT_EQ(result.exit_status, c.status);
    if (c.out_part != nullptr) {
      EXPECT_NE(result.out.find(c.out_part), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(result.err.empty());
    }
  }
}

TEST(Cli, OneRefreshPerSetWhileItIsFresh) {
  Service service(VURN_SERVICE_PATH, SETS);
  ASSERT_TRUE(service.ready());
  const RunResult result =
      check(service, {"--filter", "words"}, "bad\nfine\nugly\nbad\nfine\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(count(result.out, "\n"), 5u);
  EXPECT_EQ(result.err, "[vurn-keywords] Loading cache for 'words_latest'\n");
  EXPECT_EQ(count(service.stop_and_read_log(), "\n"), 1u);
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
  EXPECT_EQ(count(service.stop_and_read_log(), "\n"), 3u);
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
