// The machine's own network reachability, for a desktop run: reachable through a local
// network while a non-loopback interface is up with an address. Read on a thread of its own
// at most once a second, so a frame never waits for the system; the latest reading is
// taken from any thread.
#pragma once

#include <ifaddrs.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/device/device.h"

namespace engine {

// Offline, or ViaLocalNetwork when `interfaces` (as getifaddrs gives them) hold a
// non-loopback interface that is up and has an IPv4 or IPv6 address.
NetworkReach reach_of_interfaces(const ifaddrs* interfaces);

// The reading of the machine's interfaces now (getifaddrs); Offline when they cannot be read.
NetworkReach read_machine_reach();

class NetworkWatch {
 public:
  // Takes a first reading at once, then one every `period` on its thread.
  explicit NetworkWatch(std::chrono::milliseconds period = std::chrono::seconds(1));
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  NetworkReach latest() const { return latest_.load(std::memory_order_relaxed); }

 private:
  void run();

  const std::chrono::milliseconds period_;
  std::atomic<NetworkReach> latest_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace engine
