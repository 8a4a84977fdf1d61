// VRVideoPlayer: the player of the 360-degree movie, on the VR content's main object. The
// movie's media, looping and surface come with the content; this plays it when the content
// starts, listens to its events and goes back to the AR screen when it has finished.
#pragma once

#include "app/MarkerInfo.h"
#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/video/movie_component.h"

namespace qel {

class VRVideoPlayer : public engine::Component {
 public:
  engine::Ref<engine::MovieComponent> m_Player;

  void Start() override;
  void OnDestroy() override;

  // The marker record changes nothing of the playback.
  void Init(MarkerInfo info);
  void OnVideoEvent(engine::MovieComponent* player, engine::MovieEvent evt, engine::MovieError err);
  // Leaves for the AR screen.
  void VideoFinished();

 private:
  int listener_ = -1;
  engine::Ref<engine::MovieComponent> listened_;
};

}  // namespace qel
