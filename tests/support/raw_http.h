// Sends exact request bytes to a server on 127.0.0.1, for the cases a web client would tidy up
// (dot segments, malformed lines, pipelining).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

struct RawResponse {
  bool connected = false;
  int status = 0;        // from the first status line; 0 when none came
  std::string received;  // every byte until the server closed (or the wait ended)
};

// Writes `request` and reads until the server closes the connection or `wait_ms` pass without
// a byte.
RawResponse raw_request(std::uint16_t port, std::string_view request, int wait_ms = 3000);

// The body of a single answer in `received` (after the blank line).
std::string raw_body(const RawResponse& response);

}  // namespace test_support
