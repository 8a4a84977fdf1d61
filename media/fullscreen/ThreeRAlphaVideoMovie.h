// A tap-to-act movie: its opening plays once, then the movie rests on the idle picture at
// idleTime; every tap on the movie plays the action from the idle point to the end of the
// movie, after which it rests again. Taps during the opening or an action are ignored. The
// close control returns to the AR screen. The shared controls stay hidden on this screen.
#pragma once

#include "media/fullscreen/FullScreenMovieController.h"

namespace qel {

class ThreeRAlphaVideoMovie : public FullScreenMovieController {
 public:
  bool isSplash = true;   // the opening still plays; taps are ignored
  bool isAction = false;  // an action plays
  float idleTime = 3000;  // movie time in ms where the opening ends and every action starts

  void Start() override;
  void Update() override;
  // Handlers for the screen's controls.
  void OnTapMovie();
  void OnTapCloseButton();
  void VideoFinished() override;
};

}  // namespace qel
