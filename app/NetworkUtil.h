// NetworkUtil: whether the phone can reach the network, from the device's reachability.
#pragma once

namespace qel {

class NetworkUtil {
 public:
  // The last connectivity answer (false until the first reading).
  static bool m_ref;

  // Offline: false; through the carrier's data network or a local network: true. The answer
  // is kept in m_ref; a reading that is neither leaves the kept answer as it was.
  static bool IsConnect();
};

}  // namespace qel
