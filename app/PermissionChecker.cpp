/*
 * The callback only writes a log line and changes no flag.
 */
#include "app/PermissionChecker.h"

#include "engine/core/log.h"

namespace qel {

void PermissionChecker::TempPermissionCallback() {
  engine::log_info("PermissionChecker: permission callback");
}

}  // namespace qel
