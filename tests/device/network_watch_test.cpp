// The machine's reachability: a non-loopback interface that is up with an address.
#include "engine/device/network_watch.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace {

using engine::NetworkReach;

// Just the two properties of an interface that decide the answer; the test builds the system's own
// list from them.
struct Interface {
  unsigned flags;
  int family;  // AF_UNSPEC: no address
};

TEST(NetworkWatch, ReachableOnlyThroughAnInterfaceThatIsUpWithAnAddress) {
  struct Case {
    const char* name;
    std::vector<Interface> interfaces;
    NetworkReach expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, NetworkReach::Offline},
      {"loopback only", {{IFF_UP | IFF_LOOPBACK, AF_INET}}, NetworkReach::Offline},
      {"cable out (down)", {{IFF_LOOPBACK | IFF_UP, AF_INET}, {0, AF_INET}}, NetworkReach::Offline},
      {"up, no address yet", {{IFF_UP, AF_UNSPEC}}, NetworkReach::Offline},
      {"up, link-layer only", {{IFF_UP, AF_PACKET}}, NetworkReach::Offline},
      {"up with IPv4",
       {{IFF_UP | IFF_LOOPBACK, AF_INET}, {IFF_UP, AF_INET}},
       NetworkReach::ViaLocalNetwork},
      {"up with IPv6", {{IFF_UP, AF_INET6}}, NetworkReach::ViaLocalNetwork},
  };
  for (const Case& c : cases) {
    // Both vectors get their full size up front and are not resized, because the list entries
    // point into them and growth would move the elements.
    std::vector<ifaddrs> list(c.interfaces.size());
    std::vector<sockaddr_storage> addresses(c.interfaces.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      list[i] = {};
      list[i].ifa_flags = c.interfaces[i].flags;
      addresses[i].ss_family = static_cast<sa_family_t>(c.interfaces[i].family);
      // A null address is how the system list shows an interface without one, so the code under
      // test must check the pointer before reading the family.
      list[i].ifa_addr = c.interfaces[i].family == AF_UNSPEC
                             ? nullptr
                             : reinterpret_cast<sockaddr*>(&addresses[i]);
      // The last entry ends the chain with null. Three interfaces would link 0 to 1 to 2 to null.
      list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    // An empty vector need not have a null data(), so the empty list is passed as null explicitly.
    EXPECT_EQ(engine::reach_of_interfaces(list.empty() ? nullptr : list.data()), c.expected)
        << c.name;
  }
}

// latest() is asked straight after construction, so a first reading must already be there. The
// watch is destroyed at the end of the test, and a stop that hung would hang the test too.
TEST(NetworkWatch, StartsWithTheMachinesReadingAndStopsPromptly) {
  engine::NetworkWatch watch(std::chrono::milliseconds(5));
  EXPECT_EQ(watch.latest(), engine::read_machine_reach());
}

}  // namespace
