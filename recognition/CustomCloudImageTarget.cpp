/*
 * Connects the cloud recognizer on its own node with the tracker. A search result is stored, stops
 * recognition and starts tracking; Refresh later starts recognition again, guided by the scanning
 * state the recognizer last reported.
 */
#include "recognition/CustomCloudImageTarget.h"

#include "engine/ar/session.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/world.h"

namespace qel {

void CustomCloudImageTarget::Start() {
  mCloudRecoBehaviour = node().get<engine::CloudRecognizer>();
  if (mCloudRecoBehaviour) mCloudRecoBehaviour->add_listener(*this);
}

// Pairs with Start: the recognizer was given this object by reference and must not call it once it
// is gone.
void CustomCloudImageTarget::OnDestroy() {
  if (mCloudRecoBehaviour) mCloudRecoBehaviour->remove_listener(*this);
}

void CustomCloudImageTarget::Refresh() {
  if (!mIsScanning && mCloudRecoBehaviour) mCloudRecoBehaviour->set_recognition_enabled(true);
}

void CustomCloudImageTarget::on_recognition_initialized() {
  engine::log_info("Cloud Reco initialized");
}

void CustomCloudImageTarget::on_initialization_error(engine::CloudInitError error) {
  engine::log_error("Cloud Reco init error: ", engine::cloud_init_error_name(error));
}

void CustomCloudImageTarget::on_update_error(engine::CloudUpdateError error) {
  engine::log_error("Cloud Reco update error: ", engine::cloud_update_error_name(error));
}

// Refresh relies on this flag, which changes only here and not when recognition is switched.
void CustomCloudImageTarget::on_scanning_changed(bool scanning) {
  mIsScanning = scanning;
}

void CustomCloudImageTarget::on_search_result(const engine::SearchResult& result) {
  // Stored before tracking is enabled, because the handler of a found marker reads it through
  // Metadata().
  mTargetMetadata = result.metadata;
  // Off until Refresh: the marker now being handled must not be replaced by another.
  if (mCloudRecoBehaviour) mCloudRecoBehaviour->set_recognition_enabled(false);
  // Without a template or a target finder the metadata is kept, but no marker is tracked.
  if (!ImageTargetTemplate) return;
  auto finders = world().service<engine::ArSession>().target_tracker().target_finders();
  if (finders.empty()) return;
  finders.front()->enable_tracking(result, ImageTargetTemplate->node());
}

}  // namespace qel
