// The controller between a marker's movie content and its movie component: it asks the
// movie to play when the content starts and when the marker handler calls Init or OnResume,
// to pause on OnPause, and reacts to the movie's events where the content binds the movie's
// event list to OnVideoEvent.
#pragma once

#include "app/MarkerInfo.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/video/movie_component.h"

namespace qel {

class CustomVideoPlayer : public engine::Component {
 public:
  // Set in the content data: the surface that shows the movie (left alone here) and the
  // movie component that plays it.
  engine::Ref<engine::Node> videoPlane;
  engine::Ref<engine::MovieComponent> m_Player;

  void Start() override;

  // The marker's record changes no movie setting: media, looping and start behaviour stay
  // those of the content data.
  void Init(MarkerInfo info);
  void OnPause();
  void OnResume();
  // Bound in the content data to m_Player's event list; never subscribed from here.
  void OnVideoEvent(engine::MovieComponent* player, engine::MovieEvent evt, engine::MovieError err);
  // End-of-movie hook; changes nothing on the screen.
  void VideoFinished();

 private:
  void play(const char* why);

  // The last request was OnPause (the marker is lost): a movie that becomes ready then
  // stays paused until the next play request.
  bool paused_ = false;
};

}  // namespace qel
