#include <cstdlib>
#include <utility>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/prefs/prefs.h"

namespace engine {

PreferenceStore& preferences(Context& context) {
  if (PreferenceStore* store = context.find<PreferenceStore>()) return *store;
  auto store = PreferenceStore::open_in_memory();
  if (!store) {
    // Only allocation failure can get here; there is no sensible way to go on.
    log_error("preferences: ", store.error());
    std::abort();
  }
  log_warning(
      "preferences: no store given; using an in-memory store, values are lost when the "
      "program ends");
  return context.install(std::move(store).value());
}

PreferenceStore& use_preferences(Context& context, std::unique_ptr<PreferenceStore> store) {
  return context.install(std::move(store));
}

}  // namespace engine
