// Plays a movie once with the shared controls hidden, then returns to the AR screen.
#pragma once

#include "media/fullscreen/FullScreenMovieController.h"

namespace qel {

class ThreeRFullScreenMovie : public FullScreenMovieController {
 public:
  void Start() override;
  // Loads the AR screen.
  void VideoFinished() override;
  // Public for controls of the screen data.
  using FullScreenMovieController::ShowUI;
};

}  // namespace qel
