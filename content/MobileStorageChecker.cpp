#include "content/MobileStorageChecker.h"

#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/device/android_os.h"
#include "engine/device/device.h"

namespace qel {

engine::Ref<MobileStorageChecker> MobileStorageChecker::mInstance;

MobileStorageChecker* MobileStorageChecker::Instance() {
  if (!mInstance) {
    engine::World* world = engine::World::current();
    if (!world) return nullptr;
    engine::Node& host = world->create("MobileStorageChecker");
    mInstance = &host.add<MobileStorageChecker>();
  }
  return mInstance.get();
}

std::uint64_t MobileStorageChecker::StorageAvailable() {
  // Every platform reads the same quantity the Android path does; StatFs is built anew each
  // time so that nothing is cached between polls.
  engine::android::os::StatFs statFs(engine::device().temporary_cache_path());
  return static_cast<std::uint64_t>(statFs.getAvailableBlocksLong()) *
         static_cast<std::uint64_t>(statFs.getBlockSizeLong());
}

}  // namespace qel
