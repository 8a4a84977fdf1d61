#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

namespace test_support {

RawResponse raw_request(std::uint16_t port, std::string_view request, int wait_ms) {
  RawResponse out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    return out;
  }
  out.connected = true;
  while (!request.empty()) {
    ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.received.starts_with("HTTP/1.")) {
    std::size_t space = out.received.find(' ');
    if (space != std::string::npos) {
      const char* begin = out.received.data() + space + 1;
      std::from_chars(begin, out.received.data() + out.received.size(), out.status);
    }
  }
  return out;
}

std::string raw_body(const RawResponse& response) {
  std::size_t end = response.received.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.received.substr(end + 4);
}

}  // namespace test_support
