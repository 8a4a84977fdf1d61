#include <cstdlib>
#include <mutex>
#include <utility>

#include "engine/core/log.h"
#include "engine/prefs/prefs.h"

namespace engine {
namespace {

struct Installed {
  std::mutex mutex;
  std::unique_ptr<PreferenceStore> store;
};

Installed& installed() {
  static Installed s;
  return s;
}

}  // namespace

PreferenceStore& preferences() {
  Installed& s = installed();
  std::lock_guard lock(s.mutex);
  if (!s.store) {
    auto store = PreferenceStore::open_in_memory();
    if (!store) {
      // Only allocation failure can get here; there is no sensible way to go on.
      log_error("preferences: ", store.error());
      std::abort();
    }
    log_warning(
        "preferences: no store installed; using an in-memory store, values are lost "
        "when the program ends");
    s.store = std::move(store).value();
  }
  return *s.store;
}

std::unique_ptr<PreferenceStore> install_preferences(std::unique_ptr<PreferenceStore> store) {
  Installed& s = installed();
  std::lock_guard lock(s.mutex);
  std::swap(s.store, store);
  return store;
}

}  // namespace engine
