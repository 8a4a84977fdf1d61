// Plays a character movie with the shared controls hidden; at its end the movie object goes,
// the photo frame shows and the shared controls (with the capture button) come back on top,
// so that the user can take a picture with the character's frame.
#pragma once

#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "media/fullscreen/FullScreenMovieController.h"

namespace qel {

class ravel_teskoController : public FullScreenMovieController {
 public:
  engine::Ref<engine::Node> frameObj;  // the photo frame shown after the movie

  void Start() override;
  void VideoFinished() override;
};

}  // namespace qel
