// Plays a movie through the engine's movie component into a raw-image surface of the
// interface: every frame it shows the movie's current picture once the movie is prepared,
// keeps a prepared movie playing, and raises OnVideoFinishedEvent (listeners set in the
// screen data) when the movie is complete.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"
#include "engine/video/movie_component.h"

namespace qel {

class SpriteVideoPlayer : public engine::Component {
 public:
  engine::Ref<engine::UiRawImage> videoPlane;
  engine::Ref<engine::MovieComponent> m_videoPlayer;
  engine::EventList<> OnVideoFinishedEvent;
  bool isPlaying = false;  // set once the movie reports that playback started

  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // Plays from the start, looping, with the end of every pass reported. The pairs (such as
  // "isloop" and "complete") change nothing.
  void Init(std::string name, std::vector<std::pair<std::string, std::string>> param);
  void OnVideoStarted(engine::MovieComponent* player);
  void OnVideoCompete(engine::MovieComponent* player);
  void EndBackToAR(engine::MovieComponent* player);
  // A pause lasts until the next frame: a prepared movie that is not playing is played again.
  void OnPause();
  void OnResume();

 private:
  engine::Ref<engine::MovieComponent> subscribed_;
  int started_listener_ = 0;
  int loop_listener_ = 0;
};

}  // namespace qel
