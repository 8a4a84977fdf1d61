// CustomTrackableEventHandler: the AR screen's marker handler. It hears the image-target
// template's found and lost events, builds the record of a newly recognised marker, opens
// its web page or downloads its content bundle (with the progress display) and places the
// model on the marker or hands the record to the screen that shows it; on lost it pauses the
// movie and mutes the sound of the content on the marker and lets recognition look again.
// While a bundle downloads, found and lost are ignored; a marker that left the view meanwhile
// is handled as lost once its content is there. A failed download restarts while the marker
// is in view and is given up (back to scanning) once it is not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/MarkerInfo.h"
#include "engine/ar/tracking.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"
#include "engine/ui/ui.h"
#include "recognition/CustomCloudImageTarget.h"

namespace qel {

class CustomTrackableEventHandler : public engine::Component {
 public:
  // Set in the layout.
  engine::Ref<engine::TrackedTarget> mTrackableBehaviour;
  engine::Ref<CustomCloudImageTarget> mCloudImageTarget;
  engine::Ref<engine::Node> m_parent;  // the content parent under the image-target template
  engine::Ref<engine::Node> loadingUI;
  engine::Ref<engine::UiImage> progressBar;
  engine::Ref<engine::UiText> percent;
  engine::Ref<engine::UiText> count;  // part of the display; nothing writes it

  // Kept by this component.
  engine::Ref<engine::Node> targetObject;
  std::optional<MarkerInfo> m_info;
  bool isBundleDownloading = false;

  static constexpr float RESTART_DELAY = 1.3f;
  static constexpr float LOAD_SCENE_DELAY = 0.4f;

  void Start() override;

  void OnTargetFound();
  void OnTargetLost();
  void OpenWebPage(MarkerInfo info);
  void OnInstantiateMovie(MarkerInfo info);
  void OnInstantiatePhotoframe(MarkerInfo info);
  void OnInstantiateVR(MarkerInfo info);
  void OnInstantiateStciker(MarkerInfo info);
  void MoviePause();
  void MovieResume();
  void AudioPause();
  void AudioResume();

  // The model-on-marker path.
  void ConnectAssetBundle(MarkerInfo info);
  engine::Routine FileSizeCheck(MarkerInfo info);
  void Downloading(float progress, std::int32_t fileIndex, bool isComplete,
                   std::optional<std::string> error);
  engine::Routine CreateObjectOnMarker();
  engine::Routine waitTimer(float delay, std::function<void()> action);
  engine::Routine LoadSceneAction(std::function<void()> action);

 private:
  // The trackable name of the template: the target it tracks now.
  std::string TrackableName() const;
  // Whether the template's target is in view now.
  bool MarkerInView() const;
  // Places the model (Model, movie) and dispatches on the type.
  engine::Routine PlaceAndDispatch();
  // Ends a download that will not be retried: no record is kept, so the marker is read
  // afresh when next found, and recognition looks again.
  void GiveUpDownload();
  // The manager's download callback bound to this handler; a no-op once it is destroyed,
  // since a download outlives the screen that started it.
  std::function<void(float, std::int32_t, bool, std::optional<std::string>)> DownloadCallback();
  void StoreText(const char* key, const std::string& value);
  void SetAudioVolume(float volume);
};

// "NN%": the progress as a whole percentage with at least two digits ("00%", "05%", "100%").
std::string FormatPercent(float progress);

// Starts the manager with the content address when it is not running yet.
void EnsureAssetBundleManager();

void register_dispatch_components();

}  // namespace qel
