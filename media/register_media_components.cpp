#include "media/register_media_components.h"

#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/video/movie_component.h"
#include "media/CustomVideoPlayer.h"

namespace qel {

void register_media_components() {
  // Content binds m_Player and OnVideoEvent to the movie component, so its type comes first.
  engine::register_video_components();
  engine::component_registry()
      .add<CustomVideoPlayer>("CustomVideoPlayer")
      .field("videoPlane", &CustomVideoPlayer::videoPlane)
      .field("m_Player", &CustomVideoPlayer::m_Player)
      .method("Init", &CustomVideoPlayer::Init)
      .method("OnPause", &CustomVideoPlayer::OnPause)
      .method("OnResume", &CustomVideoPlayer::OnResume)
      .method("OnVideoEvent", &CustomVideoPlayer::OnVideoEvent)
      .method("VideoFinished", &CustomVideoPlayer::VideoFinished);
}

}  // namespace qel
