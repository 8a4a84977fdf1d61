#include "engine/device/android_os.h"

#include "engine/core/log.h"

namespace engine::android::os {

StatFs::StatFs(const Device& device, const std::string& path) {
  auto reading = device.read_storage(path);
  if (reading) {
    reading_ = *reading;
  } else {
    // Android throws here; the application has no handler for it, so no space is the
    // reading that keeps a download from filling an unreadable disk.
    log_error("android.os.StatFs: ", reading.error());
  }
}

std::int64_t StatFs::getAvailableBlocksLong() const {
  return static_cast<std::int64_t>(reading_.available_blocks);
}

std::int64_t StatFs::getBlockSizeLong() const {
  return static_cast<std::int64_t>(reading_.block_size);
}

}  // namespace engine::android::os
