// HTTP servers on 127.0.0.1 for tests. FaultServer's answers are scripted per path, faults
// included: error statuses, slow, stalled and endless bodies, connections closed mid-body and
// requests never answered. CannedServer writes one answer given byte for byte (compressed or
// chunked answers, which the engine's own server does not make).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
  // Sends this many body bytes, then nothing more while holding the connection open.
  std::optional<std::size_t> hold_after = std::nullopt;
  // Sends the body again and again until the peer leaves (no Content-Length).
  bool endless = false;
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

// Answers every connection on its own port with the same bytes (status line, headers and
// body exactly as given) after reading the request's head, then closes it; at
// `bytes_per_second` when not 0.
class CannedServer {
 public:
  explicit CannedServer(std::string answer, std::size_t bytes_per_second = 0);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string url(std::string_view path) const;
  // The head of the last request received.
  std::string last_request() const;

 private:
  void serve();

  std::string answer_;
  std::size_t bytes_per_second_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

// `bytes` compressed as a gzip stream (what "Content-Encoding: gzip" carries).
std::string gzip(std::string_view bytes);
// `body` in the chunked transfer coding, in pieces of `piece` bytes.
std::string chunked(std::string_view body, std::size_t piece);

}  // namespace test_support
