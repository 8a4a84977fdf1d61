#include "tests/support/fault_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace test_support {

class FaultServer::Handler : public engine::HttpHandler {
 public:
  void add(std::string path, FaultReply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::move(path)] = std::move(reply);
  }

  void handle(const engine::HttpRequest& request, engine::HttpResponse& response) override {
    std::optional<FaultReply> found;
    {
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
    if (reply.send_length) length = reply.body.size();
    if (!response.send_head(reply.status, length)) return;
    std::string_view body = reply.body;
    if (reply.close_after) body = body.substr(0, std::min(*reply.close_after, body.size()));
    if (reply.bytes_per_second == 0) {
      response.send_body(body);
    } else {
      // Twenty pieces a second keep the rate smooth at the scale of a frame.
      std::size_t piece = std::max<std::size_t>(1, reply.bytes_per_second / 20);
      while (!body.empty()) {
        std::size_t n = std::min(piece, body.size());
        if (!response.send_body(body.substr(0, n))) return;
        body.remove_prefix(n);
        if (!body.empty() && !response.wait(std::chrono::milliseconds(50))) return;
      }
    }
    if (reply.close_after) response.close_after();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, FaultReply, std::less<>> replies_;
};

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

}  // namespace test_support
