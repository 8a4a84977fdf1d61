// The AR screen's cloud-recognition listener: keeps recognition on while no marker is being
// handled, takes the metadata of a recognised target, switches recognition off and turns the
// screen's image-target template into the tracked marker for that target.
#pragma once

#include <string>

#include "engine/ar/cloud_recognizer.h"
#include "engine/ar/tracking.h"
#include "engine/core/component.h"
#include "engine/core/ref.h"

namespace qel {

class CustomCloudImageTarget : public engine::Component, public engine::RecognitionListener {
 public:
  // Set in the layout: the template that becomes the tracked marker.
  engine::Ref<engine::TrackedTarget> ImageTargetTemplate;
  // The cloud recognizer on the same object, found at start.
  engine::Ref<engine::CloudRecognizer> mCloudRecoBehaviour;
  bool mIsScanning = false;
  std::string mTargetMetadata;

  // The metadata string of the most recent search result (read only).
  const std::string& Metadata() const { return mTargetMetadata; }

  // Switches recognition on again, unless it reports that it still scans or there is no
  // recognizer. Called whenever the marker is lost.
  void Refresh();

  void Start() override;
  void OnDestroy() override;

  void on_recognition_initialized() override;
  void on_initialization_error(engine::CloudInitError error) override;
  void on_update_error(engine::CloudUpdateError error) override;
  void on_scanning_changed(bool scanning) override;
  void on_search_result(const engine::SearchResult& result) override;
};

}  // namespace qel
