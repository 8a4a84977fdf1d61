/*
 * Polls a world's HTTP client from a frame hook and raises each finished request to the observers.
 * A request made through get() carries the link speed set at that moment, so a later change leaves
 * it alone. In lockstep the poll holds the frame until no transfer is active or the limit passes.
 */
#include "engine/net/request_service.h"

#include <chrono>
#include <thread>

#include "engine/core/log.h"

namespace engine {

RequestService::RequestService(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { poll(); });
  client_.set_observer([this](const WebRequest& finished) { observers_.raise(finished); });
}

RequestService::~RequestService() = default;

std::shared_ptr<WebRequest> RequestService::get(std::string url, double timeout_seconds,
                                                std::size_t max_body_bytes) {
  RequestOptions options;
  options.timeout_seconds = timeout_seconds;
  options.max_body_bytes = max_body_bytes;
  options.max_bytes_per_second = link_speed_;
  return client_.get(std::move(url), std::move(options));
}

void RequestService::poll() {
  client_.poll();
  if (lockstep_ && client_.active_count() > 0) {
    // The deadline belongs to this one poll: a transfer that outlasts it stays active, and the
    // next poll waits on it anew.
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLockstepLimit);
    while (client_.active_count() > 0) {
      if (std::chrono::steady_clock::now() >= limit) {
        log_warning("web requests: still running after ", kLockstepLimit,
                    " s of waiting in lockstep; the frame goes on");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      client_.poll();
    }
  }
}

Connection RequestService::add_observer(FinishedRequestObserver observer) {
  return observers_.connect(std::move(observer));
}

}  // namespace engine
