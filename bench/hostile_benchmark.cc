// What a hostile keyword service can make one refresh cost: time and peak
// memory of compiling the pattern shapes that are expensive to compile, and
// of refreshing a 60 MiB answer over loopback HTTP. Peak memory is counted
// in-process by a counting allocator (every operator new and delete of the
// program, RE2's included), as the highest number of live bytes above the
// level before the measured step; zlib's and OpenSSL's malloc calls are not
// counted. Each shape runs once per iteration on a fresh checker.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "keywords/vurn_keywords.h"
#include "regex/sets/keyword_set.h"

namespace {

// Bytes currently held through the replaced operator new, from every thread, counted by
// malloc_usable_size, which can exceed the size asked for.
std::atomic<std::size_t> LIVE{0};
std::atomic<std::size_t> PEAK{0};

void* counted(std::size_t size) {
  // A zero-byte request still takes one byte, so new returns a distinct non-null pointer; a failed
  // malloc throws as the standard new does.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the old total, so adding the size again gives the total that includes this
  // block.
  const std::size_t now =
      LIVE.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
      malloc_usable_size(p);
  std::size_t peak = PEAK.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads peak, so the loop ends once PEAK is at least now; a
  // concurrent thread can raise PEAK but never lower it.
  while (now > peak &&
         !PEAK.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  // Subtracts the same usable size counted() added, so a block's new and delete cancel out.
  LIVE.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

// Peak live bytes of `step` above the level it started at, in MiB.
template <class Step>
double peak_mib(Step&& step) {
  // PEAK starts at the level before the step and only rises, so frees inside the step never lower
  // the result and it is never negative; 3,145,728 bytes above base gives 3.0.
  const std::size_t base = LIVE.load();
  PEAK.store(base);
  step();
  return static_cast<double>(PEAK.load() - base) / (1 << 20);
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  // One block of piece.size() * count bytes: for (?:) repeated 4 << 20 times that is 4 × 4,194,304
  // bytes = 16 MiB.
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

struct Shape {
  const char* name;
  std::vector<std::string> keywords;
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"literal_5MB", {std::string(5 << 20, 'a')}});
  out.push_back({"literal_64MiB", {std::string(64 << 20, 'a')}});
  // \p{L}\p{N} is 10 characters, so the class body is 4,000,000 characters holding 800,000 items.
  out.push_back(
      {"class_800k_pL_pN", {"[" + repeated("\\p{L}\\p{N}", 400'000) + "]"}});
  out.push_back({"counted_word_classes_x100",
                 std::vector<std::string>(100, "\\w{300}\\b\\wq1")});
  out.push_back(
      {"counted_word_classes_one_pattern", {"(?:\\w{300}\\b\\wq1){100}"}});
  std::string alternatives;
  for (int i = 0; i < 400'000; ++i) {
    if (i > 0) alternatives += '|';
    alternatives += "w" + std::to_string(i);
  }
  out.push_back({"alternatives_400k", {alternatives}});
  out.push_back({"empty_groups_16MiB", {repeated("(?:)", 4 << 20)}});
  out.push_back({"nested_counts", {"((((a{1000}){1000}){1000}){1000})"}});
  out.push_back({"counted_word_classes_40_x100",
                 std::vector<std::string>(100, "\\w{40}\\b\\wq1")});
  out.push_back({"class_caseless_under_source_limit",
                 {"(?i)[" + repeated("\\p{L}\\p{N}\\x{1F600}", 26'000) + "]"}});
  out.push_back({"literal_under_source_limit", {std::string(520'000, 'a')}});
  std::string words = "(?i)\\b(?:";
  for (int i = 0; words.size() < 510'000; ++i) {
    if (i > 0) words += '|';
    words += "word" + std::to_string(i);
  }
  out.push_back({"word_alternation_under_source_limit", {words + ")\\b"}});
  std::string spellings = "(?i)[";
  for (int i = 0; spellings.size() < 510'000; ++i) {
    // i = 0 gives \p{L}, i = 1 gives \p{ Letter}, i = 2 gives \p{  L}: 0 to 8 spaces inside the
    // braces, cycling.
    spellings += "\\p{" + std::string(static_cast<std::size_t>(i % 9), ' ') +
                 (i % 2 == 0 ? "L" : "Letter") + "}";
  }
  out.push_back({"class_caseless_spellings", {spellings + "]"}});
  std::vector<std::string> counted;
  for (int i = 0; i < 200; ++i) counted.push_back("a{262000}");
  out.push_back({"big_counts_x200", counted});
  std::vector<std::string> keywords;
  keywords.reserve(1'000'000);
  for (int i = 0; i < 1'000'000; ++i)
    keywords.push_back("keyword" + std::to_string(i));
  out.push_back({"literal_keywords_1M", std::move(keywords)});
  return out;
}

void BM_CompileHostile(benchmark::State& state) {
  const std::vector<Shape> all = shapes();
  // The shapes are built before peak_mib runs, so their strings sit in the base level, not in the
  // peak.
  const Shape& shape = all[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(shape.name);
  double peak = 0;
  int outcome = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_mib([&] {
                      // The set lives only inside the step, so whatever constructing it and its
                      // first check allocate lands in this shape's peak.
                      vurn::regex::KeywordSet set("^$", shape.keywords);
                      outcome =
                          static_cast<int>(set.check("no keyword here").kind);
                    }));
  }
  state.counters["peak_MiB"] = peak;
  state.counters["result"] = outcome;  // 0 match, 1 no match, 2 invalid
}
// Indices 0 to 14 cover the 15 shapes pushed in shapes(); a new shape needs the upper bound
// raised.
BENCHMARK(BM_CompileHostile)
    ->DenseRange(0, 14)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A loopback server answering one request with `answer`.
class OneAnswerServer {
 public:
  explicit OneAnswerServer(std::string answer) : bytes(std::move(answer)) {
    // Port zero in the zeroed address lets the kernel pick a free loopback port; getsockname below
    // reads it back.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Started last, once fd and bytes are set, since serve() reads both.
    thread = std::thread([this] { serve(); });
  }
  ~OneAnswerServer() {
    // Joins before closing fd, so the listening socket stays open until serve() has accepted and
    // answered its one client or failed.
    thread.join();
    ::close(fd);
  }
  std::uint16_t port = 0;

 private:
  void serve() {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // Reads only until the blank line that ends the headers, or until the client closes or errors;
    // any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      // send can write less than asked, so rest is advanced by n until empty; MSG_NOSIGNAL turns a
      // closed peer into an error return instead of SIGPIPE.
      const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(client);
  }
  std::string bytes;
  int fd = -1;
  std::thread thread;
};

// A 60 MiB keyword-set document (within the 64 MiB body limit): 5,000
// keywords padded with white space.
void BM_Refresh60MiB(benchmark::State& state) {
  std::string document = "{\"regex\":{\"keywords\":[";
  for (int i = 0; i < 5000; ++i)
    document += (i ? ",\"kw" : "\"kw") + std::to_string(i) + "\"";
  document += "],\"preprocess\":\"^$\"}}";
  // Pads with spaces after the closing brace up to 60 << 20 = 62,914,560 bytes, white space a JSON
  // reader must skip.
  document.resize(60 << 20, ' ');
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(document.size()) +
      "\r\n\r\n" + document;
  double peak = 0;
  int outcome = 0;
  for (auto _ : state) {
    OneAnswerServer server(answer);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port) + "/k";
    peak = std::max(
        peak, peak_mib([&] {
          vurn::keywords::Environment env;
          env.write_stderr = [](std::string_view) {};
          env.write_stdout = [](std::string_view) {};
          // Built inside the step, so everything the checker allocates through its verify below
          // counts toward the peak.
          vurn::keywords::VurnKeywords checker(url, env);
          const auto result = checker.verify("kw4999", "f", std::nullopt);
          outcome = result.has_value() ? static_cast<int>(result.value())
                                       : static_cast<int>(result.error());
        }));
  }
  state.counters["peak_MiB"] = peak;
  state.counters["result"] = outcome;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          (60 << 20));
}
BENCHMARK(BM_Refresh60MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Replacing the global forms routes every new and delete of the program through the counters; the
// sized deletes ignore the size, since LIVE is kept in usable sizes.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

BENCHMARK_MAIN();
