/*
 * Plays scripted faults and fixed bytes to tests over loopback sockets. FaultServer gives the
 * engine's HttpServer a handler that looks up a reply by path and acts it out through the response
 * object, with a mutex guarding the table that tests may change meanwhile. CannedServer has its
 * own listening socket and one thread that serves connections in turn, and a pipe watched by that
 * thread's polls tells it to stop. Either one reports a failed start as a test failure. The two
 * functions at the end build encoded bodies for canned answers.
 */
#include "tests/support/fault_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace test_support {

class FaultServer::Handler : public engine::HttpHandler {
 public:
  // Replaces the path's earlier reply, if there is one. A request already being answered keeps the
  // copy it took.
  void add(std::string path, FaultReply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)] = std::move(reply);
  }

  // When a reply sets several faults, the first in this order decides: never_answer, endless,
  // hold_after, then close_after. Only the last branch uses bytes_per_second, so endless and held
  // bodies are not paced.
  void handle(const engine::HttpRequest& request, engine::HttpResponse& response) override {
    std::optional<FaultReply> found;
    {
      // The reply is copied out so that the lock is released before sending, which may be slow or
      // never end; add would otherwise be blocked all that time.
      std::lock_guard lock(mutex_);
      auto it = replies_.find(request.path);
      if (it != replies_.end()) found = it->second;
    }
    if (!found) {
      response.send(404, "no reply for " + request.path + "\n");
      return;
    }
    const FaultReply& reply = *found;
    if (reply.never_answer) {
      response.hold();
      return;
    }
    std::optional<std::uint64_t> length;
    // The full size is announced even if the body will be cut. With 100 bytes and close_after 40,
    // the head says 100 and 40 follow, which lets the client notice the loss.
    if (reply.send_length && !reply.endless) length = reply.body.size();
    if (!response.send_head(reply.status, length)) return;
    if (reply.endless) {
      while (response.send_body(reply.body)) {
      }
      return;
    }
    std::string_view body = reply.body;
    if (reply.hold_after) {
      response.send_body(body.substr(0, std::min(*reply.hold_after, body.size())));
      response.hold();
      return;
    }
    if (reply.close_after) body = body.substr(0, std::min(*reply.close_after, body.size()));
    if (reply.bytes_per_second == 0) {
      response.send_body(body);
    } else {
      // Twenty pieces a second keep the rate smooth at the scale of a frame.
      std::size_t piece = std::max<std::size_t>(1, reply.bytes_per_second / 20);
      // At 1000 bytes a second this sends 50 bytes every 50 ms. Below 20 a second the piece is
      // held at 1 byte, so the real rate stays near 20.
      while (!body.empty()) {
        std::size_t n = std::min(piece, body.size());
        if (!response.send_body(body.substr(0, n))) return;
        body.remove_prefix(n);
        if (!body.empty() && !response.wait(std::chrono::milliseconds(50))) return;
      }
    }
    // Asks whether the option is set, not for its value: 0 gives a head with no body bytes before
    // the close.
    if (reply.close_after) response.close_after();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, FaultReply, std::less<>> replies_;
};

// After a failed start server_ stays null, which is why url, port, traffic and stop each test it
// first.
FaultServer::FaultServer() : handler_(std::make_shared<Handler>()) {
  auto started = engine::HttpServer::start(handler_);
  if (!started) {
    ADD_FAILURE() << "fault server: " << started.error();
    return;
  }
  server_ = std::move(started.value());
}

FaultServer::~FaultServer() = default;

void FaultServer::add(std::string path, FaultReply reply) {
  handler_->add(std::move(path), std::move(reply));
}

std::string FaultServer::url(std::string_view path) const {
  return server_ ? server_->url(path) : "http://127.0.0.1:1" + std::string(path);
}

std::uint16_t FaultServer::port() const {
  return server_ ? server_->port() : 1;
}

engine::PathTraffic FaultServer::traffic(std::string_view path) const {
  return server_ ? server_->traffic(path) : engine::PathTraffic{};
}

void FaultServer::stop() {
  if (server_) server_->stop();
}

CannedServer::CannedServer(std::string answer, std::size_t bytes_per_second)
    : answer_(std::move(answer)), bytes_per_second_(bytes_per_second) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the system for a free one; getsockname below writes the chosen port back
  // into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "canned server: cannot listen on 127.0.0.1";
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve uses the listener and the pipe at once. After a failure above
  // there is no thread, and the destructor only closes what was opened.
  thread_ = std::thread([this] { serve(); });
}

CannedServer::~CannedServer() {
  if (thread_.joinable()) {
    // The byte is never read, so the pipe stays readable and every later poll in serve sees the
    // stop. The join comes before the closes so that the thread never works on a closed
    // descriptor.
    char stop = 1;
    (void)!::write(stop_pipe_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

std::string CannedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string CannedServer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

void CannedServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buffer[4096];
    // Silence for 5 seconds, a closed peer or a stop ends the reading early, and the answer is
    // still attempted after that.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd in[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(in, 2, 5000) <= 0 || in[1].revents) break;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Stored before the answer goes out, so a client that has received its answer can already
      // find its request in last_request.
      std::lock_guard lock(mutex_);
      last_request_ = head;
    }
    std::string_view rest = answer_;
    // Twenty pieces a second when paced, as FaultServer sends.
    std::size_t piece =
        bytes_per_second_ ? std::max<std::size_t>(1, bytes_per_second_ / 20) : rest.size();
    while (!rest.empty()) {
      // MSG_NOSIGNAL turns a departed peer into an error return; a SIGPIPE would end the whole
      // test program.
      ssize_t n = ::send(fd, rest.data(), std::min(piece, rest.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      // This poll is also the pause between pieces: a timeout after 50 ms goes on, while a stop
      // breaks off the answer.
      if (bytes_per_second_ && !rest.empty() && ::poll(&stop, 1, 50) != 0) break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // 16: gzip
  // Room for the worst case lets a single deflate call with Z_FINISH complete; the string is cut
  // to total_out afterwards.
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Sizes are written in hexadecimal, so a 26-byte piece is headed 1a. "hello" in pieces of 2
// becomes chunks of 2, 2 and 1, then the closing 0. `piece` must be above 0, or the body never
// shrinks.
std::string chunked(std::string_view body, std::size_t piece) {
  std::string out;
  char size[32];
  while (!body.empty()) {
    std::size_t n = std::min(piece, body.size());
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body.substr(0, n));
    out += "\r\n";
    body.remove_prefix(n);
  }
  return out + "0\r\n\r\n";
}

}  // namespace test_support
