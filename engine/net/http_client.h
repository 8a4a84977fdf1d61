// Web requests: GETs over HTTP and HTTPS on libcurl, transferred on one network thread and made
// visible to the frame loop only when the main thread calls HttpClient::poll(). Answers
// compressed with any encoding libcurl decodes (gzip, deflate, brotli, zstd) arrive decoded,
// also from servers that compress without being asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

namespace detail {
struct Transfer;
class NetworkThread;
}  // namespace detail

// Receives a response body piece by piece. Runs on the network thread, never on the main
// thread: it must not touch scene state and must synchronise whatever it shares. Returning
// false aborts the request, which then fails with a "body sink" error.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// The most bytes of a body kept in memory unless a request says otherwise, and the most of an
// error answer's body (its explanation) kept in any case.
inline constexpr std::size_t kDefaultBodyLimit = 16u << 20;
inline constexpr std::size_t kErrorBodyLimit = 64u << 10;

struct RequestOptions {
  // Limit for the whole request (connect, headers and body); 0 means no limit.
  double timeout_seconds = 0;
  // Limit for a stalled transfer: the request fails once no byte has arrived for this long,
  // counted from the start too, so a server that never answers ends as well; a slow transfer
  // that keeps moving is never cut. 0 means no limit.
  double stall_seconds = 0;
  // When set, a successful (status below 400) body goes here instead of into memory, so that
  // large downloads are never held whole. The bodies of error answers stay in memory.
  BodySink sink = nullptr;
  // The most bytes of a body kept in memory (one without a sink). A longer body ends the
  // transfer at the limit and the request fails as TooLarge; an error answer's body is kept
  // up to the smaller of this and kErrorBodyLimit and the request fails as Http.
  std::size_t max_body_bytes = kDefaultBodyLimit;
  // Receive speed limit in bytes per second of real time, as a slow link has; 0 means none.
  // A limited transfer also reads in small pieces, so its progress moves in small steps.
  std::uint64_t max_bytes_per_second = 0;
};

enum class RequestFailure {
  None,
  Network,    // no complete HTTP answer: refused, dropped, DNS, TLS, time-out
  Http,       // the server answered with a status of 400 or above
  Sink,       // the body sink refused a piece
  TooLarge,   // a body kept in memory ran past RequestOptions::max_body_bytes
  Cancelled,  // cancel() was called, or the client closed first
};

// One GET. Created by HttpClient::get and shared between the caller and the client; dropping
// the last reference cancels a running transfer. Every accessor returns the snapshot taken at
// the last HttpClient::poll(), so the values stay the same for a whole frame. Main thread only.
class WebRequest {
 public:
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  const std::string& url() const { return url_; }

  // True once the request has succeeded or failed; never goes back to false.
  bool done() const { return done_; }
  // Received / Content-Length while running (0 when the length is unknown, always below 1);
  // exactly 1 once done, also when the request failed. For a compressed answer both count
  // the bytes as sent.
  float progress() const;
  // Body bytes received, after decoding a compressed answer.
  std::uint64_t bytes_received() const { return bytes_received_; }
  // Content-Length of the answer, when the server sent one (of a compressed answer: its
  // compressed size).
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  // HTTP status of the final answer; 0 while none has been received (or none ever was).
  int status() const { return status_; }

  // Absent while nothing went wrong; once failed, a text saying what and where.
  const std::optional<std::string>& error() const { return error_; }
  RequestFailure failure() const { return failure_; }
  bool is_network_error() const { return failure_ == RequestFailure::Network; }
  // A network error because the answer took longer than the time-out or stalled.
  bool timed_out() const { return timed_out_; }
  bool is_http_error() const { return failure_ == RequestFailure::Http; }

  // The body kept in memory (empty while running, and for bodies given to a sink).
  const std::string& body_text() const { return body_; }

  // Aborts a running transfer; from the next poll it reads as done with failure Cancelled, and
  // a body sink is not called again once a call in progress has returned. Safe at any time,
  // also after the client has gone. Does nothing once done.
  void cancel();

 private:
  friend class HttpClient;
  struct Key {};

 public:
  WebRequest(Key, std::string url, std::shared_ptr<detail::Transfer> transfer);

 private:
  // Copies the network thread's state into the snapshot; true when it has just finished.
  bool refresh();
  void finish_closed_client();

  std::string url_;
  std::shared_ptr<detail::Transfer> transfer_;
  bool done_ = false;
  bool cancelled_ = false;
  std::uint64_t bytes_received_ = 0;
  std::uint64_t bytes_sent_ = 0;  // by the server: bytes_received_ before decoding
  std::optional<std::uint64_t> content_length_;
  int status_ = 0;
  std::optional<std::string> error_;
  RequestFailure failure_ = RequestFailure::None;
  bool timed_out_ = false;
  std::string body_;
};

// Called by HttpClient::poll() for each request that finished during that poll, while the
// caller still holds it (a request dropped before it finished is not reported).
using RequestObserver = std::function<void(const WebRequest& finished)>;

// Owns the network thread and its transfers. Create one per process (or per test) on the main
// thread; its destructor aborts what is still running and joins the thread.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a GET of an http:// or https:// URL, with extra `headers` ("Name: value"); HTTPS
  // certificates are verified. A URL that cannot be requested gives a request that fails at
  // the next poll.
  std::shared_ptr<WebRequest> get(std::string url, RequestOptions options = {},
                                  const std::vector<std::string>& headers = {});
  // A POST of `body` with extra `headers` ("Name: value"), otherwise as get().
  std::shared_ptr<WebRequest> post(std::string url, std::string body,
                                   const std::vector<std::string>& headers,
                                   RequestOptions options = {});

  // Publishes the transfers' progress into their requests and reports finished ones to the
  // observer. Call once per frame on the main thread.
  void poll();

  void set_observer(RequestObserver observer) { observer_ = std::move(observer); }

  // Transfers still held: not yet seen finished by poll(), cancelled and dropped ones included
  // until the network thread has let go of them.
  std::size_t active_count() const { return active_.size(); }

 private:
  std::shared_ptr<WebRequest> start(std::string url, RequestOptions options,
                                    std::shared_ptr<detail::Transfer> transfer);
  struct ActiveRequest {
    std::weak_ptr<WebRequest> request;
    std::shared_ptr<detail::Transfer> transfer;  // keeps the transfer alive to its end
    bool reported;                               // the request has read as done
  };

  std::shared_ptr<detail::NetworkThread> network_;
  std::vector<ActiveRequest> active_;
  RequestObserver observer_;
};

}  // namespace engine
