/*
 * Multiplies the free block count by the block size for the file system of the device's temporary
 * cache folder, and keeps one component per engine context. The storage query needs only a context
 * and never touches that component, so it also works where no world is running, while Instance
 * does not.
 */
#include "content/MobileStorageChecker.h"

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/device/android_os.h"
#include "engine/device/device.h"

namespace qel {

MobileStorageChecker* MobileStorageChecker::Instance() {
  engine::Context* context = engine::Context::current();
  engine::World* world = context ? context->world() : nullptr;
  if (!world) {
    engine::log_error("MobileStorageChecker: Instance needs a running world");
    return nullptr;
  }
  engine::Ref<MobileStorageChecker>& remembered = context->service<ClassState>().mInstance;
  // A Ref reads as empty once its component is destroyed, so the next call builds a new host
  // object.
  if (!remembered) {
    engine::Node& host = world->create("MobileStorageChecker");
    remembered = &host.add<MobileStorageChecker>();
  }
  return remembered.get();
}

std::uint64_t MobileStorageChecker::StorageAvailable() {
  engine::Context* context = engine::Context::current();
  if (!context) {
    engine::log_error("MobileStorageChecker: StorageAvailable needs a current engine context");
    return 0;
  }
  return StorageAvailable(*context);
}

std::uint64_t MobileStorageChecker::StorageAvailable(engine::Context& context) {
  // Every platform reads the same quantity the Android path does; StatFs is built anew each
  // time so that nothing is cached between polls.
  const engine::Device& device = engine::device(context);
  engine::android::os::StatFs statFs(device, device.temporary_cache_path());
  // Both factors are unsigned 64-bit before the product: 1,048,576 blocks of 4,096 bytes give
  // 4,294,967,296, one more than 32 bits hold.
  return static_cast<std::uint64_t>(statFs.getAvailableBlocksLong()) *
         static_cast<std::uint64_t>(statFs.getBlockSizeLong());
}

}  // namespace qel
