/*
 * Gives the AR components and tracking states the names by which layouts refer to them, so
 * renaming a C++ member leaves layouts intact while changing a text here does not.
 */
#include "engine/ar/ar.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"

namespace engine {

void register_ar_components() {
  auto& r = component_registry();
  // The layout's "recognition_enabled" sets the starting value that Awake copies into the live
  // switch; the live switch itself changes through the two methods.
  r.add<CloudRecognizer>("CloudRecognizer")
      .field("recognition_enabled", &CloudRecognizer::enabled_on_start)
      .field("access_key_setting", &CloudRecognizer::access_key_setting)
      .field("secret_key_setting", &CloudRecognizer::secret_key_setting)
      .method("enable_recognition", &CloudRecognizer::enable_recognition)
      .method("disable_recognition", &CloudRecognizer::disable_recognition);
  r.add<TrackedTarget>("TrackedTarget").field("target_name", &TrackedTarget::initial_name);
  r.add<TrackingRelay>("TrackingRelay")
      .field("found", &TrackingRelay::found)
      .field("lost", &TrackingRelay::lost);
  r.add_enum<TrackingStatus>({{"NoPose", TrackingStatus::NoPose},
                              {"Limited", TrackingStatus::Limited},
                              {"Detected", TrackingStatus::Detected},
                              {"Tracked", TrackingStatus::Tracked},
                              {"ExtendedTracked", TrackingStatus::ExtendedTracked}});
}

}  // namespace engine
