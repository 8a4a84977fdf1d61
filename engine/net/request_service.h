// The web requests of a world: one HTTP client per world, polled once per frame, with the
// session's controls (lockstep, a slow link) and observers of finished requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/signal.h"
#include "engine/core/world.h"
#include "engine/net/http_client.h"

namespace engine {

// Observes every web request of the service that finishes (the runner's http.request trace).
using FinishedRequestObserver = std::function<void(const WebRequest&)>;

// A world's web requests: owns the HttpClient and polls it in the world's Poll phase, so that
// every request's state changes between frames only. Reach it as
// world.service<RequestService>(); bundle requests run on it (engine/bundles' BundleService).
class RequestService : public WorldService {
 public:
  explicit RequestService(World& world);
  ~RequestService() override;

  HttpClient& client() { return client_; }

  // A GET whose body is kept in memory (manifests and other small texts); a longer body
  // fails the request (TooLarge), so an answer without end cannot fill the memory.
  static constexpr std::size_t kSmallBodyLimit = 64 * 1024;
  std::shared_ptr<WebRequest> get(std::string url, double timeout_seconds,
                                  std::size_t max_body_bytes = kSmallBodyLimit);
  // Runs in the Poll phase of every frame.
  void poll();

  // With lockstep on, poll() waits until every transfer has finished (each within its own
  // time-out, a poll at most kLockstepLimit seconds), so that a run on a fixed frame step
  // sees requests finish in the same frames whatever the speed of the network. Off (the
  // default), poll() never blocks.
  void set_lockstep(bool on) { lockstep_ = on; }
  bool lockstep() const { return lockstep_; }
  static constexpr double kLockstepLimit = 60;

  // A slow link: every request made from now on (manifests and bundles) receives at most
  // this many bytes per second of real time. 0 (the default): as fast as the network goes.
  void set_link_speed(std::uint64_t bytes_per_second) { link_speed_ = bytes_per_second; }
  std::uint64_t link_speed() const { return link_speed_; }

  // Observes this service's requests until the connection ends.
  Connection add_observer(FinishedRequestObserver observer);

 private:
  World& world_;
  Connection hook_;
  HttpClient client_;
  Signal<const WebRequest&> observers_;
  bool lockstep_ = false;
  std::uint64_t link_speed_ = 0;
};

}  // namespace engine
