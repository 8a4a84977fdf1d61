// An HTTP server on 127.0.0.1 whose answers a test scripts per path, faults included: error
// statuses, slow bodies, connections closed mid-body and requests never answered.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/net/http_server.h"

namespace test_support {

struct FaultReply {
  int status = 200;
  std::string body = {};
  // Sending rate of the body; 0 sends as fast as the socket takes it.
  std::size_t bytes_per_second = 0;
  // Closes the connection after this many body bytes although the head announced them all.
  std::optional<std::size_t> close_after = std::nullopt;
  // Reads the request, then sends nothing and holds the connection until the peer leaves.
  bool never_answer = false;
  // Without a Content-Length the body ends when the server closes the connection.
  bool send_length = true;
};

// Starts listening on a free port when constructed; a failure to listen fails the running
// test. Paths without a reply get 404. Replies may be changed while it serves.
class FaultServer {
 public:
  FaultServer();
  ~FaultServer();

  void add(std::string path, FaultReply reply);
  // "http://127.0.0.1:<port>" + path.
  std::string url(std::string_view path) const;
  std::uint16_t port() const;
  engine::PathTraffic traffic(std::string_view path) const;
  void stop();

 private:
  class Handler;
  std::shared_ptr<Handler> handler_;
  std::unique_ptr<engine::HttpServer> server_;
};

}  // namespace test_support
