// NetworkUtil: whether the phone can reach the network, from the device's reachability.
#pragma once

#include "engine/core/context.h"

namespace qel {

class NetworkUtil {
 public:
  // The class-level field of one engine context: the last connectivity answer (false until
  // the first reading).
  struct ClassState {
    bool m_ref = false;
  };
  static const ClassState& StateOf(engine::Context& context);

  // Offline: false; through the carrier's data network or a local network: true, for the
  // current context's device. The answer is kept in m_ref; a reading that is neither leaves
  // the kept answer as it was. False, after an error, when no context is current.
  static bool IsConnect();
};

}  // namespace qel
