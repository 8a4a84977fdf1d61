// MobileStorageChecker: the free-storage query the bundle download reads on every poll.
#pragma once

#include <cstdint>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/ref.h"

namespace qel {

class MobileStorageChecker : public engine::Component {
 public:
  // The class-level field of one context: the component made by Instance; empty until
  // then, and again once it was destroyed.
  struct ClassState {
    engine::Ref<MobileStorageChecker> mInstance;
  };

  // The component of the current context, created on a new object "MobileStorageChecker"
  // of its world's screen when none is remembered. nullptr when no world runs there.
  static MobileStorageChecker* Instance();

  // Free bytes on the file system holding the temporary cache folder of the current
  // context's device (or of `context`'s): available blocks times block size, through
  // android.os.StatFs, read afresh on every call. 0, after an error, without a context.
  static std::uint64_t StorageAvailable();
  static std::uint64_t StorageAvailable(engine::Context& context);

  void Start() override {}
  void Update() override {}
};

}  // namespace qel
