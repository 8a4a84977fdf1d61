/*
 * Polls the system's interface list on a background thread and publishes each result through an
 * atomic, so readers take no lock. The constructor makes the first reading itself, before the
 * thread starts, so a value is there from the beginning. The mutex and condition variable serve
 * only to end the thread promptly.
 */
#include "engine/device/network_watch.h"

#include <net/if.h>
#include <sys/socket.h>

namespace engine {

NetworkReach reach_of_interfaces(const ifaddrs* interfaces) {
  for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
    // getifaddrs may list an interface with a null address, so that is tested before the family is
    // read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const int family = i->ifa_addr->sa_family;
    if (family == AF_INET || family == AF_INET6) return NetworkReach::ViaLocalNetwork;
  }
  return NetworkReach::Offline;
}

NetworkReach read_machine_reach() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return NetworkReach::Offline;
  const NetworkReach reach = reach_of_interfaces(list);
  freeifaddrs(list);
  return reach;
}

NetworkWatch::NetworkWatch(std::chrono::milliseconds period)
    : period_(period), latest_(read_machine_reach()) {
  thread_ = std::thread([this] { run(); });
}

NetworkWatch::~NetworkWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void NetworkWatch::run() {
  std::unique_lock lock(mutex_);
  // False means the period ran out without a stop, so it is time for another reading.
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    lock.unlock();
    latest_.store(read_machine_reach(), std::memory_order_relaxed);
    lock.lock();
  }
}

}  // namespace engine
