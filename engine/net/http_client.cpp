#include "engine/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "engine/core/log.h"

namespace engine {
namespace detail {

// The part of a request the network thread works on. The main thread keeps a reference until it
// has seen `finished`, so the transfer (and the caller's sink) is always destroyed on the main
// thread.
struct Transfer {
  ~Transfer() { curl_slist_free_all(headers); }
  // Set before the transfer is handed to the network thread.
  std::string url;
  std::optional<std::string> post_body;  // a POST of this body instead of a GET
  curl_slist* headers = nullptr;         // extra request headers
  double timeout_seconds = 0;
  double stall_seconds = 0;
  std::uint64_t max_bytes_per_second = 0;
  std::size_t max_body_bytes = kDefaultBodyLimit;
  BodySink sink;
  std::weak_ptr<NetworkThread> network;

  // Written by the network thread, read by the main thread at any time.
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> wire_bytes{0};  // as sent, before decoding
  std::atomic<std::int64_t> content_length{-1};
  std::atomic<int> status{0};
  std::atomic<bool> cancel_requested{false};
  // Stored last, with release order: once the main thread sees it, the fields below are final.
  std::atomic<bool> finished{false};
  RequestFailure failure = RequestFailure::None;
  bool timed_out = false;  // a Network failure that was the time-out or the stall limit
  std::string error;
  std::string body;

  // Network thread only.
  CURL* easy = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string reason;
  bool encoded = false;  // the answer has a Content-Encoding that curl decodes
  bool sink_refused = false;
  bool too_large = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_byte;  // or the start, before the first
  // Pacing of a limited transfer: a piece that comes before its time is refused (curl holds
  // it) and the transfer stays paused until `resume_at`.
  bool pacing_started = false;
  bool paused = false;
  std::chrono::steady_clock::time_point pacing_start;
  std::chrono::steady_clock::time_point resume_at;
};

namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

std::once_flag curl_global_once;

// A limited link reads about an eighth of a second's worth at a time: curl holds a transfer
// back only between reads, and one large read would take a small body whole.
long receive_buffer_bytes(std::uint64_t max_bytes_per_second) {
  if (max_bytes_per_second == 0) return kReceiveBufferBytes;
  constexpr std::uint64_t kSmallest = 1024;  // curl's floor
  return static_cast<long>(
      std::clamp<std::uint64_t>(max_bytes_per_second / 8, kSmallest, kReceiveBufferBytes));
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Tracks the status line and Content-Length of each answer; after a redirect or an interim
// "100 Continue" a new status line starts over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  t.last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    std::size_t space = line.find(' ');
    int code = 0;
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
      t.reason = ec == std::errc() ? std::string(trim(std::string_view(end, rest.end() - end)))
                                   : std::string();
    }
    t.status.store(code);
    t.content_length.store(-1);
    t.encoded = false;
  } else if (starts_with_no_case(line, "content-encoding:")) {
    std::string_view value = trim(line.substr(17));
    t.encoded = !value.empty() && !starts_with_no_case(value, "identity");
  } else if (starts_with_no_case(line, "content-length:")) {
    std::string_view value = trim(line.substr(15));
    std::int64_t n = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size() && n >= 0)
      t.content_length.store(n);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t.cancel_requested.load(std::memory_order_relaxed)) return 0;
  // A limited link: each piece waits for its time (curl holds it while the transfer is
  // paused), so even a small body that the socket holds whole arrives at the rate.
  const bool paced = t.max_bytes_per_second > 0;
  if (paced) {
    auto now = std::chrono::steady_clock::now();
    if (!t.pacing_started) {
      t.pacing_started = true;
      t.pacing_start = t.resume_at = now;
    }
    if (now < t.resume_at) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  t.last_byte = std::chrono::steady_clock::now();
  if (t.sink && t.status.load() < 400) {
    if (!t.sink(data, length)) {
      t.sink_refused = true;
      return 0;
    }
  } else {
    // Held in memory: past the limit the transfer ends, so an endless answer cannot fill it.
    std::size_t limit =
        t.status.load() >= 400 ? std::min(t.max_body_bytes, kErrorBodyLimit) : t.max_body_bytes;
    if (length > limit - t.body.size()) {
      t.body.append(data, limit - t.body.size());
      t.too_large = true;
      return 0;
    }
    t.body.append(data, length);
  }
  std::uint64_t total = t.bytes.fetch_add(length) + length;
  if (t.encoded) {
    curl_off_t sent = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &sent) == CURLE_OK && sent > 0)
      t.wire_bytes.store(static_cast<std::uint64_t>(sent));
  } else {
    t.wire_bytes.store(total);
  }
  if (paced)
    t.resume_at = t.pacing_start +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(total) /
                                                    static_cast<double>(t.max_bytes_per_second)));
  return length;
}

std::string format_seconds(double seconds) {
  std::ostringstream out;
  out << seconds;
  return out.str();
}

// Fills the outcome fields from curl's result; called on the network thread.
void describe_outcome(Transfer& t, CURLcode code) {
  std::string detail = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(code);
  if (t.cancel_requested.load()) {
    t.failure = RequestFailure::Cancelled;
    t.error = "request cancelled";
    return;
  }
  switch (code) {
    case CURLE_WRITE_ERROR:
      if (t.sink_refused) {
        t.failure = RequestFailure::Sink;
        t.error = "body sink refused the data after " + std::to_string(t.bytes.load()) + " bytes";
        return;
      }
      if (t.too_large && t.status.load() < 400) {
        t.failure = RequestFailure::TooLarge;
        t.error = "body larger than " + std::to_string(t.max_body_bytes) + " bytes";
        return;
      }
      if (!t.too_large) break;
      [[fallthrough]];  // an error answer with a long explanation: its start is enough
    case CURLE_OK: {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      t.status.store(static_cast<int>(status));
      if (status >= 400) {
        t.failure = RequestFailure::Http;
        t.error = "HTTP " + std::to_string(status) + (t.reason.empty() ? "" : " " + t.reason);
      } else if (status == 0) {
        t.failure = RequestFailure::Network;
        t.error = "no HTTP answer";
      }
      return;
    }
    case CURLE_OPERATION_TIMEDOUT:
      t.failure = RequestFailure::Network;
      t.timed_out = true;
      if (t.stalled) {
        t.error = "time-out: no byte received for " + format_seconds(t.stall_seconds) + " s";
        return;
      }
      t.error = "time-out: no complete answer within " + format_seconds(t.timeout_seconds) +
                " s (" + detail + ")";
      return;
    case CURLE_PARTIAL_FILE: {
      t.failure = RequestFailure::Network;
      std::int64_t expected = t.content_length.load();
      t.error = "connection closed after " + std::to_string(t.bytes.load()) + " of " +
                (expected >= 0 ? std::to_string(expected) : std::string("?")) + " body bytes";
      return;
    }
    default:
      break;
  }
  t.failure = RequestFailure::Network;
  t.error = detail;
}

}  // namespace

// Runs every transfer of one client with a curl multi handle. The main thread talks to it only
// through the queue of new transfers, the transfers' cancel flags and curl_multi_wakeup. It never
// holds the last reference to a transfer (see publish()).
class NetworkThread {
 public:
  NetworkThread() {
    std::call_once(curl_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }

  ~NetworkThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  void add(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      to_add_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

  // Wakes the thread so that it notices a transfer's cancel flag at once.
  void wake() { curl_multi_wakeup(multi_); }

 private:
  void run() {
    std::vector<std::shared_ptr<Transfer>> adds;
    std::vector<CURL*> cancelled;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        adds.swap(to_add_);
      }
      for (auto& t : adds) start(std::move(t));
      adds.clear();
      // A stalled transfer calls none of our callbacks, so the flag is looked at here.
      for (auto& [easy, t] : running_)
        if (t->cancel_requested.load()) cancelled.push_back(easy);
      for (CURL* easy : cancelled) finish(easy, CURLE_ABORTED_BY_CALLBACK);
      cancelled.clear();

      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      auto now = std::chrono::steady_clock::now();
      auto wake = now + std::chrono::milliseconds(kIdleMs);
      end_stalled(now, wake);
      resume_paced(now, wake);
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 0, kIdleMs)),
                      nullptr);
    }
    // The client is closing: its destructor reports the unfinished requests itself.
    for (auto& [easy, t] : running_) {
      curl_multi_remove_handle(multi_, easy);
      curl_easy_cleanup(easy);
      t->easy = nullptr;
    }
    running_.clear();
  }

  static constexpr int kIdleMs = 1000;

  // Ends the transfers that have received nothing for their stall limit; `wake` is brought
  // forward to the next limit that may pass.
  void end_stalled(std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::time_point& wake) {
    std::vector<CURL*> stalled;
    for (auto& [easy, t] : running_) {
      if (t->stall_seconds <= 0 || t->paused) continue;  // a paced pause is our own doing
      auto limit = t->last_byte + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(t->stall_seconds));
      if (limit <= now) {
        t->stalled = true;
        stalled.push_back(easy);
      } else {
        wake = std::min(wake, limit);
      }
    }
    for (CURL* easy : stalled) finish(easy, CURLE_OPERATION_TIMEDOUT);
  }

  // Lets paced transfers whose time has come go on; `wake` is brought forward to the next.
  void resume_paced(std::chrono::steady_clock::time_point now,
                    std::chrono::steady_clock::time_point& wake) {
    for (auto& [easy, t] : running_) {
      if (!t->paused) continue;
      if (t->resume_at <= now) {
        t->paused = false;
        t->last_byte = now;
        curl_easy_pause(easy, CURLPAUSE_CONT);  // may hand over the held piece at once
      }
      if (t->paused) wake = std::min(wake, t->resume_at);
    }
  }

  void start(std::shared_ptr<Transfer> t) {
    if (t->cancel_requested.load()) {
      mark_finished(std::move(t), RequestFailure::Cancelled, "request cancelled");
      return;
    }
    CURL* easy = curl_easy_init();
    if (!easy) {
      mark_finished(std::move(t), RequestFailure::Network, "could not create a transfer");
      return;
    }
    t->easy = easy;
    t->last_byte = std::chrono::steady_clock::now();
    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Only the web: a URL from outside must never read a local file or talk another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty proxy disables proxies, including any taken from the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "qel-ar");
    // Offers every encoding this libcurl decodes and decodes what comes, asked for or not
    // (servers and CDNs compress by their own rules).
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes(t->max_bytes_per_second));
    // The rate is held by on_body alone: curl's own limit (CURLOPT_MAX_RECV_SPEED_LARGE) on
    // top of it kept a transfer whose last piece came paused from ending for up to a second.
    if (t->timeout_seconds > 0) {
      long ms = std::max(1L, std::lround(t->timeout_seconds * 1000.0));
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    if (t->post_body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(t->post_body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->post_body->data());
    }
    if (t->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    if (CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      curl_easy_cleanup(easy);
      t->easy = nullptr;
      mark_finished(std::move(t), RequestFailure::Network, curl_multi_strerror(rc));
      return;
    }
    running_.emplace(easy, std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    running_.erase(it);
    describe_outcome(*t, code);
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    t->easy = nullptr;
    publish(std::move(t));
  }

  void mark_finished(std::shared_ptr<Transfer> t, RequestFailure failure, std::string error) {
    t->failure = failure;
    t->error = std::move(error);
    publish(std::move(t));
  }

  // Drops this thread's reference before the release store, so the main thread (which holds one
  // until it sees `finished`) is the one that destroys the transfer.
  static void publish(std::shared_ptr<Transfer> t) {
    Transfer* raw = t.get();
    t.reset();
    raw->finished.store(true, std::memory_order_release);
  }

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> to_add_;

  CURLM* multi_ = nullptr;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;  // network thread only
  std::thread thread_;
};

}  // namespace detail

namespace {

// What the client logs: no query string, which may carry keys.
std::string_view without_query(std::string_view url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

}  // namespace

WebRequest::WebRequest(Key, std::string url, std::shared_ptr<detail::Transfer> transfer)
    : url_(std::move(url)), transfer_(std::move(transfer)) {}

WebRequest::~WebRequest() {
  cancel();
}

float WebRequest::progress() const {
  if (done_) return 1.0f;
  if (!content_length_ || *content_length_ == 0) return 0.0f;
  double fraction = static_cast<double>(bytes_sent_) / static_cast<double>(*content_length_);
  // Reaching 1 is kept for `done`, so "progress below 1" loops end exactly when it finishes.
  return std::min(static_cast<float>(fraction), std::nextafter(1.0f, 0.0f));
}

void WebRequest::cancel() {
  if (done_ || cancelled_) return;
  cancelled_ = true;
  transfer_->cancel_requested.store(true);
  if (auto network = transfer_->network.lock()) network->wake();
}

bool WebRequest::refresh() {
  if (done_) return false;
  if (cancelled_) {
    // Whatever the network thread got to meanwhile, a cancelled request reads as cancelled.
    done_ = true;
    failure_ = RequestFailure::Cancelled;
    error_ = "request cancelled";
    return true;
  }
  detail::Transfer& t = *transfer_;
  bool finished = t.finished.load(std::memory_order_acquire);
  bytes_received_ = t.bytes.load();
  bytes_sent_ = t.wire_bytes.load();
  std::int64_t length = t.content_length.load();
  content_length_ = length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
  status_ = t.status.load();
  if (!finished) return false;
  done_ = true;
  failure_ = t.failure;
  timed_out_ = t.timed_out;
  if (failure_ != RequestFailure::None) error_ = t.error;
  body_ = std::move(t.body);
  t.sink = nullptr;
  return true;
}

void WebRequest::finish_closed_client() {
  if (refresh() || done_) return;
  done_ = true;
  failure_ = RequestFailure::Cancelled;
  error_ = "request cancelled: the web client was closed";
}

HttpClient::HttpClient() : network_(std::make_shared<detail::NetworkThread>()) {}

HttpClient::~HttpClient() {
  network_.reset();  // joins the network thread; nothing runs on it from here on
  for (auto& entry : active_)
    if (auto request = entry.request.lock()) request->finish_closed_client();
}

std::shared_ptr<WebRequest> HttpClient::post(std::string url, std::string body,
                                             const std::vector<std::string>& headers,
                                             RequestOptions options) {
  auto transfer = std::make_shared<detail::Transfer>();
  transfer->post_body = std::move(body);
  // No "Expect: 100-continue" wait: the body goes at once.
  transfer->headers = curl_slist_append(transfer->headers, "Expect:");
  for (const std::string& h : headers)
    transfer->headers = curl_slist_append(transfer->headers, h.c_str());
  return start(std::move(url), std::move(options), std::move(transfer));
}

std::shared_ptr<WebRequest> HttpClient::get(std::string url, RequestOptions options,
                                            const std::vector<std::string>& headers) {
  auto transfer = std::make_shared<detail::Transfer>();
  for (const std::string& h : headers)
    transfer->headers = curl_slist_append(transfer->headers, h.c_str());
  return start(std::move(url), std::move(options), std::move(transfer));
}

std::shared_ptr<WebRequest> HttpClient::start(std::string url, RequestOptions options,
                                              std::shared_ptr<detail::Transfer> transfer) {
  transfer->url = url;
  transfer->timeout_seconds = options.timeout_seconds;
  transfer->stall_seconds = options.stall_seconds;
  transfer->max_body_bytes = options.max_body_bytes;
  transfer->max_bytes_per_second = options.max_bytes_per_second;
  transfer->sink = std::move(options.sink);
  transfer->network = network_;
  auto request = std::make_shared<WebRequest>(WebRequest::Key{}, std::move(url), transfer);
  active_.push_back({request, transfer, false});
  log_debug(transfer->post_body ? "http POST " : "http GET ", without_query(request->url()));
  network_->add(std::move(transfer));
  return request;
}

void HttpClient::poll() {
  std::vector<std::shared_ptr<WebRequest>> finished;
  std::erase_if(active_, [&](ActiveRequest& entry) {
    if (!entry.reported) {
      std::shared_ptr<WebRequest> request = entry.request.lock();
      if (!request) {
        entry.reported = true;  // dropped by its owner, which cancelled it
      } else if (request->refresh()) {
        entry.reported = true;
        finished.push_back(std::move(request));
      }
    }
    // A cancelled transfer is held until the network thread has let go of it.
    return entry.reported && entry.transfer->finished.load(std::memory_order_acquire);
  });
  // Reported after the sweep: an observer may start new requests.
  for (const auto& request : finished) {
    log_debug("http GET ", without_query(request->url()), " -> ", request->status(), ", ",
              request->bytes_received(), " bytes",
              request->error() ? ", " + *request->error() : std::string());
    if (observer_) observer_(*request);
  }
}

}  // namespace engine
