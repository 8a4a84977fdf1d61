// What the full-screen movie controllers share: their movie component, the object that shows
// the movie, the screen's shared control layer (found by the tag "CommonUI" when no reference
// is set) with hiding and showing it, and the reactions to the movie's events. Each
// controller decides what the end of its movie does (VideoFinished).
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/video/movie_component.h"

namespace qel {

class FullScreenMovieController : public engine::Component {
 public:
  // Set in the screen data.
  engine::Ref<engine::MovieComponent> m_Player;
  engine::Ref<engine::Node> videoObj;
  // The shared control layer; when unset, the object tagged "CommonUI" (then kept here).
  engine::Ref<engine::Node> commonUI;

  void OnDestroy() override;

  void HideUI();
  void OnVideoEvent(engine::MovieComponent* player, engine::MovieEvent evt, engine::MovieError err);
  virtual void VideoFinished() = 0;

 protected:
  // Shows the shared control layer and draws it over the other controls.
  void ShowUI();
  // The layer from the field, else by tag (stored in the field); nullptr when neither exists.
  engine::Node* shared_controls();
  // OnVideoEvent hears m_Player's events from now on (until this controller goes).
  void subscribe();
  const char* kind() const;

 private:
  engine::Ref<engine::MovieComponent> subscribed_;
  int listener_ = 0;
};

}  // namespace qel
