/*
 * Maps the device's reachability to a yes or no and keeps the last answer in a service of the
 * engine context, which StateOf exposes read-only.
 */
#include "app/NetworkUtil.h"

#include "engine/core/log.h"
#include "engine/device/device.h"

namespace qel {

const NetworkUtil::ClassState& NetworkUtil::StateOf(engine::Context& context) {
  return context.service<ClassState>();
}

bool NetworkUtil::IsConnect() {
  engine::Context* context = engine::Context::current();
  if (!context) {
    engine::log_error("NetworkUtil: IsConnect needs a current engine context");
    return false;
  }
  // A reference into the service, so the assignments below change what StateOf reports.
  bool& m_ref = context->service<ClassState>().m_ref;
  switch (engine::device(*context).network_reach()) {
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
