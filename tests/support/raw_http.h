// Sends exact request bytes to a server on 127.0.0.1, for the cases a web client would tidy up
// (dot segments, malformed lines, pipelining, clients that are slow or many at once).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

struct RawResponse {
  bool connected = false;
  int status = 0;        // from the first status line; 0 when none came
  std::string received;  // every byte until the server closed (or the wait ended)
  bool closed = false;   // the server closed the connection (rather than the wait ending)
};

// One connection to 127.0.0.1:port, held as long as the object lives.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the server has gone.
  bool send(std::string_view bytes);
  // Reads until the server closes the connection or `wait_ms` pass without a byte.
  RawResponse read_all(int wait_ms = 3000);
  // Reads one answer: until its head and the body its Content-Length announces are in, the
  // server closes, or `wait_ms` pass without a byte. The connection stays open.
  RawResponse read_answer(int wait_ms = 3000);

 private:
  RawResponse read(int wait_ms, bool one_answer);
  int fd_ = -1;
};

// Writes `request` on a new connection and reads as RawClient::read_all does.
RawResponse raw_request(std::uint16_t port, std::string_view request, int wait_ms = 3000);

// The body of a single answer in `received` (after the blank line).
std::string raw_body(const RawResponse& response);

}  // namespace test_support
