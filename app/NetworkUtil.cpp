#include "app/NetworkUtil.h"

#include "engine/device/device.h"

namespace qel {

bool NetworkUtil::m_ref = false;

bool NetworkUtil::IsConnect() {
  switch (engine::device().network_reach()) {
    case engine::NetworkReach::Offline:
      m_ref = false;
      break;
    case engine::NetworkReach::ViaCarrierData:
    case engine::NetworkReach::ViaLocalNetwork:
      m_ref = true;
      break;
  }
  return m_ref;
}

}  // namespace qel
