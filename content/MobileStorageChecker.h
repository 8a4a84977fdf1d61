// MobileStorageChecker: the free-storage query the bundle download reads on every poll.
#pragma once

#include <cstdint>

#include "engine/core/component.h"
#include "engine/core/ref.h"

namespace qel {

class MobileStorageChecker : public engine::Component {
 public:
  // The component made by Instance; empty until then, and again once it was destroyed.
  static engine::Ref<MobileStorageChecker> mInstance;

  // The component, created on a new object "MobileStorageChecker" of the current screen
  // when none is remembered. nullptr only when no world exists.
  static MobileStorageChecker* Instance();

  // Free bytes on the file system holding the temporary cache folder (available blocks
  // times block size, through android.os.StatFs), read afresh on every call.
  static std::uint64_t StorageAvailable();

  void Start() override {}
  void Update() override {}
};

}  // namespace qel
