// A small HTTP/1.1 server on 127.0.0.1 for local content (the runner's `serve` and the demo's
// content server) and for tests: GET and HEAD, answers with a Content-Length, keep-alive.
// Each connection is served by its own thread, up to a limit; past it new clients are
// answered 503. A client must send its request line and headers within a few seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/result.h"

namespace engine {

namespace detail {
class ServerCore;
struct ServerConnection;
}  // namespace detail

struct HttpRequest {
  // "GET" or "HEAD", or "POST" on a server that takes request bodies; the server answers
  // other methods itself.
  std::string method;
  std::string target;   // as sent, query included
  std::string path;     // the target up to "?" or "#", still percent-encoded
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;  // a POST's body, read whole before the handler runs

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const;
};

// How a handler answers one request. Valid only during HttpHandler::handle.
class HttpResponse {
 public:
  // Starts the answer; call once. Without a length the body ends when the connection closes.
  // For HEAD only the head is sent and the body calls below send nothing.
  bool send_head(int status, std::optional<std::uint64_t> content_length,
                 std::string_view content_type = "application/octet-stream");
  // A whole small answer: head and body.
  bool send(int status, std::string_view body, std::string_view content_type = "text/plain");
  // Body bytes; false once the peer has gone or the server is stopping.
  bool send_body(std::string_view data);
  // `count` bytes of an open file from `offset`, copied by the kernel (never read into memory).
  bool send_file(int fd, std::uint64_t offset, std::uint64_t count);

  // Sleeps; false (early) once the peer has closed or the server is stopping.
  bool wait(std::chrono::milliseconds duration);
  // Sends nothing more and keeps the connection open until the peer closes or the server stops.
  void hold();
  // Closes the connection after this answer whatever was declared.
  void close_after() { close_after_ = true; }

  bool head_only() const { return head_only_; }
  bool head_sent() const { return head_sent_; }

 private:
  friend class detail::ServerCore;
  HttpResponse(detail::ServerCore& core, detail::ServerConnection& connection, std::string path,
               bool head_only, bool keep_alive);
  bool start_answer(int status, std::optional<std::uint64_t> content_length,
                    std::string_view content_type, std::string_view extra_headers);
  bool flush_head(bool more_follows);
  bool write_all(const char* data, std::size_t size);

  detail::ServerCore& core_;
  detail::ServerConnection& connection_;
  std::string path_;
  bool head_only_;
  bool keep_alive_;
  bool head_sent_ = false;
  bool close_after_ = false;
  bool broken_ = false;
  bool held_ = false;
  std::string pending_head_;
  std::optional<std::uint64_t> declared_length_;
  std::uint64_t body_sent_ = 0;
};

// Answers requests. Runs on the server's connection threads, several at once.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Must send a head (or the server answers 500 for it).
  virtual void handle(const HttpRequest& request, HttpResponse& response) = 0;
};

// Serves the regular files under one folder, streamed from disk. Paths that would leave the
// folder ("..", encoded separators, symbolic links pointing outside) are refused.
class StaticFolderHandler : public HttpHandler {
 public:
  // Fails when `root` is not an existing folder.
  static Result<std::shared_ptr<StaticFolderHandler>> create(const std::filesystem::path& root);
  void handle(const HttpRequest& request, HttpResponse& response) override;
  // Whether `request_path` names a regular file inside the folder.
  bool serves(std::string_view request_path) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  struct Key {};

 public:
  StaticFolderHandler(Key, std::filesystem::path canonical_root);

 private:
  // The open file `request_path` names inside the folder, or -1; `status` is set to the
  // refusal (400 for a path that would leave the folder, 404 for no such file).
  int open_file(std::string_view request_path, std::filesystem::path& file, std::uint64_t& size,
                int& status) const;

  std::filesystem::path root_;
};

// What crossed the wire for one path (the request path without its query).
struct PathTraffic {
  std::uint64_t requests = 0;    // requests received, answered or not
  std::uint64_t body_bytes = 0;  // body bytes written to the sockets
};

struct HttpServerLimits {
  // Connections served at once (one thread each); 0: as many as the process's descriptor
  // limit comfortably allows, at most kMaxConnections. Past it a new client gets 503.
  std::size_t max_connections = 0;
  static constexpr std::size_t kMaxConnections = 1024;
  // How long a connection may stay silent before a request (the keep-alive wait).
  std::chrono::milliseconds idle_timeout{5000};
  // How long a request's line and headers may take once its first byte came; past it the
  // client is answered 408 and closed, so slow clients cannot hold the server.
  std::chrono::milliseconds request_head_timeout{5000};
  // POST bodies up to this many bytes (with a Content-Length) are read whole and handed to
  // the handler; a longer one is answered 400 unread. 0: POST is refused (405), as is any
  // body on other requests (413). A body must arrive within the head's time.
  std::size_t max_request_body = 0;
};

// Listens on 127.0.0.1 and serves on its own threads until stopped or destroyed.
class HttpServer {
 public:
  // Port 0 picks a free port.
  static Result<std::unique_ptr<HttpServer>> start(std::shared_ptr<HttpHandler> handler,
                                                   std::uint16_t port = 0,
                                                   HttpServerLimits limits = {});
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // Closes the listener and every connection, and joins the threads; idempotent. Not from a
  // handler (it would wait for itself).
  void stop();

  PathTraffic traffic(std::string_view path) const;
  std::map<std::string, PathTraffic> all_traffic() const;
  void reset_traffic();

 private:
  HttpServer(std::unique_ptr<detail::ServerCore> core, std::uint16_t port);

  std::unique_ptr<detail::ServerCore> core_;
  std::uint16_t port_;
};

// Reason phrase of a status code ("Not Found"); "Unknown" for codes it does not know.
std::string_view http_reason_phrase(int status);

}  // namespace engine
