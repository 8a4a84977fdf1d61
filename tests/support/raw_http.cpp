/*
 * Sends a caller's bytes unchanged over a loopback socket and gathers what comes back. Both public
 * read methods share one loop and differ only in whether a complete answer ends it; the status is
 * parsed once the loop is over. A failed connect leaves fd_ at -1, which sending and reading
 * check, so it shows up as `connected` being false in the result.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

namespace test_support {

RawClient::RawClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

namespace {

// Whether `received` holds a whole answer with a Content-Length.
bool whole_answer(const std::string& received) {
  std::size_t end = received.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  constexpr std::string_view kLength = "\r\nContent-Length: ";
  std::size_t at = received.find(kLength);
  // A match beyond the blank line belongs to the body. Without the header this stays false, and
  // reading ends by close or timeout instead.
  if (at == std::string::npos || at > end) return false;
  std::size_t length = 0;
  const char* begin = received.data() + at + kLength.size();
  std::from_chars(begin, received.data() + end, length);
  // With the blank line found at 60 and a length of 5, the answer is whole at 69 bytes.
  return received.size() >= end + 4 + length;
}

}  // namespace

RawResponse RawClient::read_all(int wait_ms) {
  return read(wait_ms, false);
}

RawResponse RawClient::read_answer(int wait_ms) {
  return read(wait_ms, true);
}

// Bytes of a following answer that arrive in the same recv stay in this result; nothing is carried
// over to the next read.
RawResponse RawClient::read(int wait_ms, bool one_answer) {
  RawResponse out;
  out.connected = connected();
  if (!out.connected) return out;
  char buffer[65536];
  while (!(one_answer && whole_answer(out.received))) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A receive error, such as a reset, counts as closed too.
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.received.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.received.starts_with("HTTP/1.")) {
    std::size_t space = out.received.find(' ');
    if (space != std::string::npos) {
      const char* begin = out.received.data() + space + 1;
      // Parsing stops at the first non-digit, so "HTTP/1.1 404 Not Found" gives 404.
      std::from_chars(begin, out.received.data() + out.received.size(), out.status);
    }
  }
  return out;
}

RawResponse raw_request(std::uint16_t port, std::string_view request, int wait_ms) {
  RawClient client(port);
  // The result is ignored: a server may answer and close before taking the whole request, and that
  // answer is still read.
  client.send(request);
  return client.read_all(wait_ms);
}

std::string raw_body(const RawResponse& response) {
  std::size_t end = response.received.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.received.substr(end + 4);
}

}  // namespace test_support
