/*
 * Wraps a final answer's body so that an observer learns how the body ended. observed_body builds
 * an ObservedBody that forwards each read to the wrapped stream and adds up the bytes each read
 * appends. On End, on Failure or on destruction, it hands the observer a copy of the final hop
 * with body_bytes, body_end and elapsed filled in. Only the first of those events reports.
 */
#include "http/hop_observer.h"

namespace vurn::http {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the body's bytes and reports the final hop when the body ends,
// fails or is dropped, whichever comes first. Owns copies of the texts the
// hop refers to: the answer they came from may be gone by then.
class ObservedBody final : public BodyStream {
 public:
  // The views in final_hop are copied into owned strings here; the has_ flags keep an absent
  // header apart from a present but empty one, which value_or("") alone would merge.
  ObservedBody(std::unique_ptr<BodyStream> stream, HopObserver& watcher,
               const Hop& final_hop, Clock::time_point started)
      : inner(std::move(stream)),
        observer(watcher),
        hop(final_hop),
        url(final_hop.url),
        cache_control(final_hop.cache_control.value_or("")),
        content_encoding(final_hop.content_encoding.value_or("")),
        has_cache_control(final_hop.cache_control.has_value()),
        has_content_encoding(final_hop.content_encoding.has_value()),
        start(started) {}
  // Reports Dropped only when neither End nor Failure has already reported.
  ~ObservedBody() override { report(Hop::BodyEnd::Dropped); }

  Read read(std::string& out) override {
    const std::size_t before = out.size();
    const Read got = inner->read(out);
    // Counts only what this read appended, so text already in the caller's string is not counted.
    bytes += out.size() - before;
    if (got == Read::End) report(Hop::BodyEnd::Complete);
    if (got == Read::Failure) report(Hop::BodyEnd::Failed);
    return got;
  }
  FailureKind failure_kind() const override { return inner->failure_kind(); }
  std::string failure_detail() const override {
    return inner->failure_detail();
  }

 private:
  void report(Hop::BodyEnd end) noexcept {
    if (reported) return;
    reported = true;
    // The stored hop still points at the answer's texts; each view is repointed at this object's
    // own copies before the hop reaches the observer.
    Hop final_hop = hop;
    final_hop.url = url;
    final_hop.cache_control.reset();
    final_hop.content_encoding.reset();
    if (has_cache_control) final_hop.cache_control = cache_control;
    if (has_content_encoding) final_hop.content_encoding = content_encoding;
    final_hop.body_bytes = bytes;
    final_hop.body_end = end;
    final_hop.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - start);
    // The hop's views point into this object, so they stay valid only for the duration of this
    // call.
    observer.observe(final_hop);
  }

  std::unique_ptr<BodyStream> inner;
  HopObserver& observer;
  Hop hop;
  std::string url;
  std::string cache_control;
  std::string content_encoding;
  bool has_cache_control;
  bool has_content_encoding;
  Clock::time_point start;
  std::uint64_t bytes = 0;
  bool reported = false;
};

}  // namespace

std::unique_ptr<BodyStream> observed_body(std::unique_ptr<BodyStream> body,
                                          HopObserver& observer,
                                          const Hop& final_hop,
                                          Clock::time_point started) {
  return std::make_unique<ObservedBody>(std::move(body), observer, final_hop,
                                        started);
}

}  // namespace vurn::http
