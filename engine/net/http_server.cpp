/*
 * Serves HTTP/1.0 and 1.1 on the loopback address with one accept thread plus one blocking thread
 * per connection. HttpServer::start opens the listening socket and a stop pipe and hands both to
 * ServerCore; each connection thread then loops over reading a head, reading a POST body, calling
 * the handler and deciding whether the connection can carry another request. HttpResponse keeps
 * the head in memory until body bytes or an explicit flush send it, so small answers leave in one
 * write. One byte written to the pipe wakes the threads that poll it, which is how stopping works.
 * The connection lists belong to the accept thread until stop() has joined it, while the traffic
 * counts are shared by all connection threads under a mutex.
 */
#include "engine/net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/log.h"

namespace engine {
namespace {

// Measured without the closing blank line: a head of exactly 16384 bytes still passes, one byte
// more is refused with 431.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr std::size_t kSendFileChunk = 512 * 1024;  // also the step of the traffic count
// Clients turned away with 503 are kept until they close (at most this long), so that
// closing does not reset the connection before they have read the answer.
constexpr auto kTurnedAwayLinger = std::chrono::seconds(1);
// Past this count a new client is closed at once without a 503, which bounds both the descriptors
// held and the size of the accept loop's poll set.
constexpr std::size_t kMaxTurnedAway = 256;

// What the descriptor limit leaves room for: each connection costs one descriptor here and
// often one more in the same process (a client under test, the file being sent).
std::size_t default_max_connections() {
  // Half of the descriptor limit, so a limit of 1024 allows 512 connections unless kMaxConnections
  // is lower. With an unlimited count the doubled maximum is halved again to exactly
  // kMaxConnections, and when getrlimit fails the zeroed struct leaves the 1024 in place.
  rlimit limit{};
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    descriptors = static_cast<std::size_t>(limit.rlim_cur);
  else if (limit.rlim_cur == RLIM_INFINITY)
    descriptors = HttpServerLimits::kMaxConnections * 2;
  return std::clamp<std::size_t>(descriptors / 2, 8, HttpServerLimits::kMaxConnections);
}

// The cast to unsigned char is required: std::tolower is undefined for negative values, which a
// plain char holds for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips '\r' only at the back, because parse_head splits on '\n' alone and leaves the '\r' of a
// CRLF line end there.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string errno_text(int error) {
  return std::strerror(error);
}

// Parses a request head (up to, without, the blank line). Answers 0 when it is well-formed,
// else the status to refuse it with.
int parse_head(std::string_view head, HttpRequest& out) {
  // "GET /a?x=1 HTTP/1.1" has its spaces at 3 and 10, which gives the method "GET", the target
  // "/a?x=1" and the path "/a". When there is no first space, s2 becomes npos too, so the one test
  // below covers both cases; a third space is refused as well.
  std::size_t line_end = head.find('\n');
  std::string_view line = trim(head.substr(0, line_end));
  std::size_t s1 = line.find(' ');
  std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return 400;
  out.method = std::string(line.substr(0, s1));
  out.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  out.version = std::string(line.substr(s2 + 1));
  if (out.method.empty() || out.target.empty() || out.target.front() != '/') return 400;
  if (out.version != "HTTP/1.1" && out.version != "HTTP/1.0") return 505;
  // Set only once the request line has passed, so a request refused for its method, target or
  // version reaches serve() with an empty path, while one refused for a bad header line already
  // has its path.
  out.path = out.target.substr(0, out.target.find_first_of("?#"));

  // line_end is the '\n' that ended the line just handled; npos means that line was the last. The
  // request line goes through the same step, so a head without headers skips the loop.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 1);
    line_end = head.find('\n');
    std::string_view header = trim(head.substr(0, line_end));
    if (header.empty()) continue;
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    // Names are stored in lower case, which HttpRequest::header relies on; values keep their case.
    // Repeated headers are all kept, in order of arrival.
    out.headers.emplace_back(lower(trim(header.substr(0, colon))),
                             std::string(trim(header.substr(colon + 1))));
  }
  return 0;
}

void block_sigpipe_in_this_thread() {
  // A write to a socket the peer has closed then fails with EPIPE instead of killing the
  // process; sendfile has no MSG_NOSIGNAL.
  sigset_t set;
  // The mask belongs to the calling thread alone, so each connection thread must call this before
  // its first write.
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// Compares exactly against the lower-case names parse_head stores, so `name` must be given in
// lower case. Of repeated headers the first wins. The view points into this request and ends with
// it.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

// serve() also uses the phrase as the text body of a refused head. A status without a case here
// still gives a complete status line, with "Unknown" as its phrase.
std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

namespace detail {

// Shared between the accept thread and its own connection thread. The connection thread sets
// `finished` as its last act; only after that, or during stop(), is the thread joined and fd
// closed, so the descriptor number cannot be reused while the thread still uses it.
struct ServerConnection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> finished{false};
};

class ServerCore {
 public:
  ServerCore(std::shared_ptr<HttpHandler> handler, HttpServerLimits limits, int listen_fd,
             int stop_read, int stop_write)
      : handler_(std::move(handler)),
        limits_(limits),
        listen_fd_(listen_fd),
        stop_read_(stop_read),
        stop_write_(stop_write) {
    // Resolved before the accept thread starts, since that thread reads limits_ without a lock.
    if (limits_.max_connections == 0) limits_.max_connections = default_max_connections();
    // Started in the body and not in the initialiser list: accept_thread_ is declared before the
    // traffic mutex and map, and the new thread may need them as soon as it runs.
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~ServerCore() {
    // The descriptors may be closed only after this has joined every thread, because the threads
    // poll the listening socket and the pipe until they end. When stop() has already run, the call
    // does nothing.
    stop();
    ::close(listen_fd_);
    ::close(stop_read_);
    ::close(stop_write_);
  }

  // Ends the accept thread first, which makes the two connection lists safe to touch from here
  // without a lock. Must not be called from a handler: that runs on a connection thread, which
  // would then try to join itself.
  void stop() {
    if (stopped_.exchange(true)) return;
    // The pipe is never read, so every poll() that watches it wakes from now on.
    char byte = 1;
    while (::write(stop_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    accept_thread_.join();
    for (const auto& t : turned_away_) ::close(t.fd);
    turned_away_.clear();
    // A thread blocked in send() to a peer that does not read wakes on shutdown.
    for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
    // Joined in a second loop, after every socket has been shut down, so that the connections wind
    // down together and not one after another. A handler that is busy elsewhere still delays its
    // join until it returns.
    for (auto& c : connections_) {
      c->thread.join();
      ::close(c->fd);
    }
    connections_.clear();
  }

  int stop_fd() const { return stop_read_; }

  // Counts the request as soon as its head has been read, before any answer; the path is the one
  // without the query, so "/a?x=1" and "/a" share an entry.
  void count_request(const std::string& path) {
    std::lock_guard lock(traffic_mutex_);
    traffic_[path].requests += 1;
  }
  void count_body(const std::string& path, std::uint64_t bytes) {
    std::lock_guard lock(traffic_mutex_);
    traffic_[path].body_bytes += bytes;
  }
  PathTraffic traffic(std::string_view path) const {
    std::lock_guard lock(traffic_mutex_);
    // The map's std::less<> comparator lets a string_view be looked up without building a string.
    // A path never requested reads as zero counts and gets no entry.
    auto it = traffic_.find(path);
    return it == traffic_.end() ? PathTraffic{} : it->second;
  }
  std::map<std::string, PathTraffic> all_traffic() const {
    std::lock_guard lock(traffic_mutex_);
    // Copies through iterators because the returned map has a different comparator type. The copy
    // is made under the lock, so it shows one moment for all paths.
    return {traffic_.begin(), traffic_.end()};
  }
  void reset_traffic() {
    std::lock_guard lock(traffic_mutex_);
    traffic_.clear();
  }

 private:
  void accept_loop() {
    std::vector<pollfd> fds;
    for (;;) {
      // The order is relied on below: 0 is the listener, 1 the stop pipe, and turned-away client i
      // sits at i + 2. The set is rebuilt each round since clients come and go.
      fds.assign({{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}});
      for (const auto& t : turned_away_) fds.push_back({t.fd, POLLIN, 0});
      // A connection thread that ends does not wake this poll, so the time-out bounds how long it
      // waits to be reaped: 1 s, or 100 ms while turned-away clients have deadlines to keep.
      int n = ::poll(fds.data(), fds.size(), turned_away_.empty() ? 1000 : 100);
      if (fds[1].revents) break;
      // Runs before the limit is tested below, because connections_ also counts threads that have
      // ended but are not yet joined.
      reap_finished();
      linger_turned_away(fds);
      if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Without TCP_NODELAY a small write could wait for the client to acknowledge the one before
      // it, which would delay short pieces of a body.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connections_.size() >= limits_.max_connections) {
        turn_away(fd);
        continue;
      }
      auto connection = std::make_unique<ServerConnection>();
      connection->fd = fd;
      // The thread keeps a reference to the heap object, not to the unique_ptr, so moving the
      // pointer into the list below leaves the reference valid.
      ServerConnection& c = *connection;
      try {
        c.thread = std::thread([this, &c] {
          block_sigpipe_in_this_thread();
          serve(c);
          c.finished.store(true);
        });
      } catch (const std::system_error& e) {
        // The machine holds no more threads: the client hears so rather than nothing.
        log_warning("http server on 127.0.0.1: cannot start a connection thread: ", e.what());
        // The ServerConnection is dropped here without closing fd, since its destructor does not;
        // ownership of the descriptor passes to turn_away().
        turn_away(fd);
        continue;
      }
      connections_.push_back(std::move(connection));
    }
  }

  // Answers 503 without reading the request, then waits (in the accept loop) for the client
  // to close, discarding what it sends.
  void turn_away(int fd) {
    if (turned_away_.size() >= kMaxTurnedAway) {
      ::close(fd);
      return;
    }
    // Logged once per busy spell; linger_turned_away() clears the flag when the number of
    // connections is below the limit again.
    if (!full_logged_) {
      log_warning("http server on 127.0.0.1: ", limits_.max_connections,
                  " connections at once; new clients are answered 503 until some end");
      full_logged_ = true;
    }
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nServer: qel-ar\r\nContent-Type: text/plain\r\n"
        "Content-Length: 15\r\nRetry-After: 1\r\nConnection: close\r\n\r\nserver is busy\n";
    // A fresh socket's buffer takes the whole answer; never wait for a client here.
    (void)::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // Only the sending side was shut down, so the client sees the end of the answer while its own
    // request bytes can still be received and discarded.
    turned_away_.push_back({fd, std::chrono::steady_clock::now() + kTurnedAwayLinger});
  }

  void linger_turned_away(const std::vector<pollfd>& fds) {
    auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < turned_away_.size();) {
      TurnedAway& t = turned_away_[i];
      bool gone = now >= t.deadline;
      // Confirms that entry i still matches its poll slot. With clients a, b, c, removing a moves
      // c to place 0, whose slot still carries a's descriptor; c is then judged by its deadline
      // only and read in the next round.
      if (!gone && i + 2 < fds.size() && fds[i + 2].fd == t.fd && fds[i + 2].revents) {
        char discard[4096];
        // 0 means the client has closed and a negative result is an error; both end the wait.
        // Received data is thrown away and the client stays until its deadline.
        gone = ::recv(t.fd, discard, sizeof discard, MSG_DONTWAIT) <= 0;
      }
      if (gone) {
        ::close(t.fd);
        // Swap with the last and pop, leaving `i` in place so that the moved entry is looked at
        // next.
        turned_away_[i] = turned_away_.back();
        turned_away_.pop_back();
      } else {
        ++i;
      }
    }
    if (connections_.size() < limits_.max_connections) full_logged_ = false;
  }

  // Accept thread only (and stop(), once the accept thread has ended).
  void reap_finished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished.load()) {
        (*it)->thread.join();
        ::close((*it)->fd);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Request: a head was parsed and any bytes after it stay in the buffer. Closed: end without an
  // answer. Refused: answer with the status in `refusal`, then close.
  enum class ReadOutcome { Request, Closed, Refused };

  // Reads one request head. A connection silent for the idle time is closed; one whose head
  // has begun but not ended within the head time is refused with 408.
  ReadOutcome read_request(ServerConnection& c, std::string& buffer, HttpRequest& request,
                           int& refusal) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> head_deadline;
    // Fixed on entry, so the idle time starts anew for each request on a kept-alive connection.
    const Clock::time_point idle_deadline = Clock::now() + limits_.idle_timeout;
    for (;;) {
      // Searched before any read, because the buffer may already hold the next request if the
      // client sent several without waiting. `skip` is the length of the blank line found: 4 for
      // CRLF line ends, 2 for bare '\n'.
      std::size_t end = buffer.find("\r\n\r\n");
      std::size_t skip = 4;
      if (end == std::string::npos) {
        end = buffer.find("\n\n");
        skip = 2;
      }
      if (end != std::string::npos) {
        if (end > kMaxRequestHead) {
          refusal = 431;
          return ReadOutcome::Refused;
        }
        refusal = parse_head(std::string_view(buffer).substr(0, end), request);
        // Erased also when parsing failed. parse_head copied what it needed into `request`, so
        // nothing points into the buffer any more.
        buffer.erase(0, end + skip);
        return refusal ? ReadOutcome::Refused : ReadOutcome::Request;
      }
      if (buffer.size() > kMaxRequestHead) {
        refusal = 431;
        return ReadOutcome::Refused;
      }
      // Set once, at the first byte, and not extended by later ones: a client that sends its head
      // one byte at a time is still cut off after request_head_timeout.
      if (!buffer.empty() && !head_deadline)
        head_deadline = Clock::now() + limits_.request_head_timeout;
      const Clock::time_point deadline = head_deadline ? *head_deadline : idle_deadline;
      // Rounded up, so 0.3 ms left polls for 1 ms; rounding down would give 0 and end the wait
      // before the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        if (!head_deadline) return ReadOutcome::Closed;
        log_debug("http server: a request head took longer than ",
                  limits_.request_head_timeout.count(), " ms");
        refusal = 408;
        return ReadOutcome::Refused;
      }
      pollfd fds[2] = {{c.fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return ReadOutcome::Closed;
      if (n == 0) continue;  // the deadline is judged above
      char chunk[8192];
      ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return ReadOutcome::Closed;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads a POST's body into the request. Answers what is wrong with it (the 400's text), or
  // nothing when it was read whole.
  std::string read_body(ServerConnection& c, std::string& buffer, HttpRequest& request,
                        std::optional<std::string_view> length) {
    // Chunked bodies are not decoded. Without a length the end of the body, and so the start of
    // the next request, would be unknown.
    if (request.header("transfer-encoding")) return "a request body needs a Content-Length\n";
    std::size_t size = 0;
    if (length) {
      // from_chars must consume the whole value: "12abc" stops early, "-1" and an empty value do
      // not parse, and a number too large for size_t reports an error. Without the header the size
      // stays 0 and the body is empty.
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
      if (error != std::errc() || end != length->data() + length->size())
        return "the Content-Length is not a number\n";
    }
    // Tested before any body byte is read here, so a large announced size costs no memory. A body
    // of exactly the limit is accepted.
    if (size > limits_.max_request_body)
      return "the request body is larger than " + std::to_string(limits_.max_request_body) +
             " bytes\n";
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole body, not per piece, using the same span as a head.
    const Clock::time_point deadline = Clock::now() + limits_.request_head_timeout;
    // Starts with what read_request received beyond the head. With a size of 100 and 30 bytes
    // already there, only 70 more are waited for, and none when the body came along whole.
    while (buffer.size() < size) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return "the request body did not arrive in time\n";
      pollfd fds[2] = {{c.fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) return "the server is stopping\n";
      if (n == 0) continue;
      char chunk[65536];
      ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return "the request body was cut short\n";
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    request.body = buffer.substr(0, size);
    // Anything past the body belongs to the next request and stays in the buffer.
    buffer.erase(0, size);
    return {};
  }

  // Runs a connection from start to end on its own thread. `buffer` outlives the single requests
  // because one read can bring in the start of the next. The loop goes on only when the client can
  // tell exactly where the answer ended.
  void serve(ServerConnection& c) {
    std::string buffer;
    while (!stopped_.load()) {
      HttpRequest request;
      int refusal = 0;
      ReadOutcome outcome = read_request(c, buffer, request, refusal);
      if (outcome == ReadOutcome::Closed) break;
      if (outcome == ReadOutcome::Refused) {
        HttpResponse response(*this, c, request.path, false, false);
        // Must come before send(): start_answer() writes the Connection header from this flag.
        response.close_after();
        response.send(refusal, std::string(http_reason_phrase(refusal)) + "\n");
        log_debug("http server: refused a request with ", refusal);
        break;
      }
      // Heads refused above are not counted; requests refused below for their method or body are.
      count_request(request.path);

      // HTTP/1.1 keeps the connection unless the client says "close"; HTTP/1.0 closes it unless
      // the client says "keep-alive".
      std::optional<std::string_view> connection = request.header("connection");
      bool keep_alive = request.version == "HTTP/1.1"
                            ? !(connection && lower(*connection) == "close")
                            : (connection && lower(*connection) == "keep-alive");
      bool head_only = request.method == "HEAD";
      HttpResponse response(*this, c, request.path, head_only, keep_alive);

      std::optional<std::string_view> length = request.header("content-length");
      // With max_request_body at 0, POST is switched off and falls through to the 405 below.
      const bool post = request.method == "POST" && limits_.max_request_body > 0;
      std::string refused_body;
      if (post) refused_body = read_body(c, buffer, request, length);
      // The refusals close: a body the request may carry is not read, and reading on after
      // it would take its bytes for the next request.
      if (!refused_body.empty()) {
        response.close_after();
        response.send(400, refused_body);
      } else if (request.method != "GET" && !head_only && !post) {
        response.close_after();
        response.start_answer(
            405, 0, "text/plain",
            limits_.max_request_body > 0 ? "Allow: GET, HEAD, POST\r\n" : "Allow: GET, HEAD\r\n");
      } else if (!post && (request.header("transfer-encoding") || (length && *length != "0"))) {
        response.close_after();
        response.send(413, "request bodies are not accepted\n");
      } else {
        // An exception must not leave the thread function, as that would end the whole process.
        try {
          handler_->handle(request, response);
        } catch (const std::exception& e) {
          log_error("http server: handler failed for ", request.path, ": ", e.what());
          response.close_after();
        } catch (...) {
          log_error("http server: handler failed for ", request.path);
          response.close_after();
        }
        // A handler that returned or threw without an answer gets a 500 here, so the client is not
        // left waiting; hold() opts out of this on purpose.
        if (!response.head_sent_ && !response.held_) {
          log_warning("http server: no answer was given for ", request.path);
          response.send(500, "no answer\n");
        }
      }
      // Sends a head that no body write has carried: the answer to a HEAD request, the 405 above,
      // or a handler that gave only a head.
      response.flush_head(false);
      log_debug("http server: ", request.method, " ", request.path, " -> ", response.body_sent_,
                " body bytes");

      // A body shorter than its Content-Length must end the connection, or the client would take
      // the start of the next answer for the missing bytes. A HEAD answer declares a length but
      // sends no body, so it counts as complete.
      bool complete = response.declared_length_ &&
                      (head_only || response.body_sent_ == *response.declared_length_);
      if (!keep_alive || response.close_after_ || response.broken_ || !complete) break;
    }
    // Closing is left to the reaper, so that stop() never shuts down a reused descriptor.
    ::shutdown(c.fd, SHUT_RDWR);
  }

  struct TurnedAway {
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };

  std::shared_ptr<HttpHandler> handler_;
  HttpServerLimits limits_;
  int listen_fd_;
  int stop_read_;
  int stop_write_;
  // exchange() in stop() lets only the first call do the work; the connection threads read the
  // flag between requests.
  std::atomic<bool> stopped_{false};
  std::list<std::unique_ptr<ServerConnection>> connections_;  // accept thread, then stop()
  std::vector<TurnedAway> turned_away_;                       // accept thread, then stop()
  bool full_logged_ = false;
  std::thread accept_thread_;

  mutable std::mutex traffic_mutex_;
  std::map<std::string, PathTraffic, std::less<>> traffic_;
};

}  // namespace detail

// Takes its own copy of the path, which keys the traffic counts and names the request in log
// lines.
HttpResponse::HttpResponse(detail::ServerCore& core, detail::ServerConnection& connection,
                           std::string path, bool head_only, bool keep_alive)
    : core_(core),
      connection_(connection),
      path_(std::move(path)),
      head_only_(head_only),
      keep_alive_(keep_alive) {}

bool HttpResponse::send_head(int status, std::optional<std::uint64_t> content_length,
                             std::string_view content_type) {
  return start_answer(status, content_length, content_type, {});
}

// Only builds the head in pending_head_; nothing is sent yet. `extra_headers` is inserted as it
// stands, so each line in it must end in "\r\n".
bool HttpResponse::start_answer(int status, std::optional<std::uint64_t> content_length,
                                std::string_view content_type, std::string_view extra_headers) {
  if (head_sent_) {
    log_error("http server: a second head was given for ", path_);
    return false;
  }
  head_sent_ = true;
  declared_length_ = content_length;
  if (!content_length) close_after_ = true;  // the close is what ends such a body
  std::string& h = pending_head_;
  h = "HTTP/1.1 " + std::to_string(status) + " " + std::string(http_reason_phrase(status)) +
      "\r\nServer: qel-ar\r\nContent-Type: " + std::string(content_type) + "\r\n";
  if (content_length) h += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  h += extra_headers;
  // Decided here for good: a later close_after() still closes the connection but no longer changes
  // this header.
  h +=
      keep_alive_ && !close_after_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return true;
}

bool HttpResponse::send(int status, std::string_view body, std::string_view content_type) {
  // The length is declared from the same body that is sent, so the answer is complete unless the
  // connection breaks.
  return send_head(status, body.size(), content_type) && send_body(body);
}

// Used for heads only, so it adds nothing to body_sent_ or the traffic counts. send() may take
// part of the data; the loop goes on from there until all is out or the connection breaks.
bool HttpResponse::write_all(const char* data, std::size_t size) {
  while (size > 0 && !broken_) {
    ssize_t n = ::send(connection_.fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return !broken_;
}

// With nothing pending this only reports whether the connection still works, so it can be called
// at any point. `more_follows` may be true only when body bytes come next, since the kernel may
// hold the head back for them.
bool HttpResponse::flush_head(bool more_follows) {
  if (pending_head_.empty() || broken_) return !broken_;
  std::string head = std::move(pending_head_);
  // A moved-from string has no guaranteed content; clearing it is what marks the head as sent.
  pending_head_.clear();
  if (more_follows) {
    // Corks the head so that it leaves in one segment with the first body bytes.
    ssize_t n = ::send(connection_.fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_MORE);
    if (n == static_cast<ssize_t>(head.size())) return true;
    if (n < 0) {
      broken_ = true;
      return false;
    }
    return write_all(head.data() + n, head.size() - static_cast<std::size_t>(n));
  }
  return write_all(head.data(), head.size());
}

bool HttpResponse::send_body(std::string_view data) {
  if (!head_sent_) {
    log_error("http server: body before head for ", path_);
    return false;
  }
  if (broken_) return false;
  // Reported as success, so a handler can treat HEAD like GET.
  if (head_only_) return true;
  // Cut to what was declared, since extra bytes would be read as the start of the next answer.
  // With 10 declared, 8 sent and 5 more given, only 2 go out.
  if (declared_length_ && body_sent_ + data.size() > *declared_length_) {
    log_error("http server: body for ", path_, " is longer than its Content-Length");
    data = data.substr(0, *declared_length_ - body_sent_);
  }
  if (!pending_head_.empty()) {
    std::string head = std::move(pending_head_);
    pending_head_.clear();
    // Head and first body bytes go out in one call, without copying them together. The const_cast
    // is needed because iovec has no const form; writev only reads the data.
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<char*>(data.data()), data.size()}};
    ssize_t n;
    do {
      // writev takes no flags either, so here too it is the blocked SIGPIPE that turns a closed
      // peer into an error.
      n = ::writev(connection_.fd, parts, 2);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      broken_ = true;
      return false;
    }
    std::size_t sent = static_cast<std::size_t>(n);
    // With a head of 120 bytes and a body of 1000, a result of 620 means 500 body bytes are out
    // and 500 are left for the loop below. A result of 100 leaves 20 head bytes, which go first,
    // and then the whole body.
    if (sent < head.size()) {
      if (!write_all(head.data() + sent, head.size() - sent)) return false;
      sent = 0;
    } else {
      sent -= head.size();
    }
    body_sent_ += sent;
    core_.count_body(path_, sent);
    data.remove_prefix(sent);
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::send(connection_.fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    body_sent_ += static_cast<std::uint64_t>(n);
    // Counted after each accepted piece, so the traffic shows bytes handed to the socket, also for
    // a body that breaks off midway.
    core_.count_body(path_, static_cast<std::uint64_t>(n));
  }
  return !broken_;
}

// Blocks until `count` bytes from `offset` have been handed to the socket. The descriptor stays
// the caller's: it is not closed here.
bool HttpResponse::send_file(int fd, std::uint64_t offset, std::uint64_t count) {
  if (!head_sent_) {
    log_error("http server: body before head for ", path_);
    return false;
  }
  if (broken_) return false;
  if (head_only_) return true;
  if (!flush_head(true)) return false;
  // sendfile advances this variable and leaves the file's own offset alone, so the loop resumes
  // correctly after a partial send.
  off_t position = static_cast<off_t>(offset);
  // 1300000 bytes go out in at least three steps, of at most 524288, 524288 and 251424 bytes, each
  // counted as soon as it is taken.
  while (count > 0) {
    ssize_t n =
        ::sendfile(connection_.fd, fd, &position,
                   static_cast<std::size_t>(std::min<std::uint64_t>(count, kSendFileChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) {
      // 0: the file ended early (it shrank while being sent).
      if (n == 0) log_warning("http server: ", path_, " ended before its Content-Length");
      // The promised bytes can no longer be delivered, so the connection must close; that is how
      // the client learns that the body is short.
      broken_ = true;
      return false;
    }
    count -= static_cast<std::uint64_t>(n);
    body_sent_ += static_cast<std::uint64_t>(n);
    core_.count_body(path_, static_cast<std::uint64_t>(n));
  }
  return true;
}

// Pauses an answer, for instance between two pieces of a body. True means the full time has
// passed; false means the client has gone or the server is stopping, and the handler should
// return.
bool HttpResponse::wait(std::chrono::milliseconds duration) {
  // Sent first, so that the client has the status and headers during the pause.
  if (!flush_head(false)) return false;
  auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Watches for the client closing, not for POLLIN: bytes of a following request would otherwise
    // wake the poll at once, again and again.
    pollfd fds[2] = {{connection_.fd, POLLRDHUP, 0}, {core_.stop_fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0 || fds[1].revents || fds[0].revents) {
      // Only a lost client marks the response as broken; a stop does not.
      broken_ = broken_ || fds[0].revents != 0;
      return false;
    }
  }
}

// Keeps the connection open without sending more, until the client closes or the server stops. If
// no head was given before, the client gets no answer at all, and held_ keeps serve() from adding
// a 500.
void HttpResponse::hold() {
  held_ = true;
  close_after_ = true;
  if (!flush_head(false)) return;
  for (;;) {
    pollfd fds[2] = {{connection_.fd, POLLIN | POLLRDHUP, 0}, {core_.stop_fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
    // Input has to be taken out of the socket, or poll() would report it again immediately and the
    // loop would spin.
    char discard[4096];
    if (::recv(connection_.fd, discard, sizeof discard, 0) <= 0) return;
  }
}

// Runs the server from here on: clients that connect between listen() and the start of the accept
// thread wait in the kernel's queue. On failure, what was opened so far is closed before the error
// is returned.
Result<std::unique_ptr<HttpServer>> HttpServer::start(std::shared_ptr<HttpHandler> handler,
                                                      std::uint16_t port, HttpServerLimits limits) {
  std::string where = "127.0.0.1:" + std::to_string(port);
  if (!handler) return Error{"http server on " + where + ": no handler given"};
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{"cannot open a socket for " + where + ": " + errno_text(errno)};
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      ::listen(fd, SOMAXCONN) < 0) {
    // Saved before close(), which may overwrite errno.
    int error = errno;
    ::close(fd);
    return Error{"cannot listen on " + where + ": " + errno_text(error)};
  }
  // Port 0 lets the system choose a free port; reading the address back gives the real one for
  // url().
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  // From here the core owns the socket and both pipe ends and closes them in its destructor.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) < 0) {
    int error = errno;
    ::close(fd);
    return Error{"http server on " + where + ": " + errno_text(error)};
  }
  auto core = std::make_unique<detail::ServerCore>(std::move(handler), limits, fd, pipe_fds[0],
                                                   pipe_fds[1]);
  std::uint16_t bound = ntohs(address.sin_port);
  log_debug("http server listening on 127.0.0.1:", bound);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(core), bound));
}

HttpServer::HttpServer(std::unique_ptr<detail::ServerCore> core, std::uint16_t port)
    : core_(std::move(core)), port_(port) {}

HttpServer::~HttpServer() {
  stop();
}

// Returns once every server thread has ended. The counts stay readable afterwards, since the core
// lives as long as this object.
void HttpServer::stop() {
  core_->stop();
}

// The path is appended unchanged, so it should begin with '/'.
std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

PathTraffic HttpServer::traffic(std::string_view path) const {
  return core_->traffic(path);
}

std::map<std::string, PathTraffic> HttpServer::all_traffic() const {
  return core_->all_traffic();
}

void HttpServer::reset_traffic() {
  core_->reset_traffic();
}

}  // namespace engine
