/*
 * Describes the movie components to the engine's component registry, so that fields and methods
 * can be reached by string name. The three controllers derived from FullScreenMovieController pass
 * through one template that adds their common members, and then chain on their own.
 * SpriteVideoPlayer has a different base and is described in full.
 */
#include "media/fullscreen/register_fullscreen_components.h"

#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "media/fullscreen/SpriteVideoPlayer.h"
#include "media/fullscreen/ThreeRAlphaVideoMovie.h"
#include "media/fullscreen/ThreeRFullScreenMovie.h"
#include "media/fullscreen/ravel_teskoController.h"

namespace qel {
namespace {

// The fields and handlers every package-based controller has (members of their base, named
// as members of T so the registry can take them).
template <class T>
engine::TypeBuilder<T> shared(engine::TypeBuilder<T> type) {
  using Base = FullScreenMovieController;
  using Movie = engine::Ref<engine::MovieComponent>;
  using Object = engine::Ref<engine::Node>;
  using OnEvent = void (T::*)(engine::MovieComponent*, engine::MovieEvent, engine::MovieError);
  // Naming an inherited member through T still yields a pointer to a member of Base, so each one
  // is cast to the T form. VideoFinished is named through T because each controller overrides it.
  type.field("m_Player", static_cast<Movie T::*>(&Base::m_Player))
      .field("videoObj", static_cast<Object T::*>(&Base::videoObj))
      .field("commonUI", static_cast<Object T::*>(&Base::commonUI))
      .method("HideUI", static_cast<void (T::*)()>(&Base::HideUI))
      .method("OnVideoEvent", static_cast<OnEvent>(&Base::OnVideoEvent))
      .method("VideoFinished", static_cast<void (T::*)()>(&T::VideoFinished));
  // Handing the builder back lets the caller chain the fields that only its own type has.
  return type;
}

}  // namespace

// The movie component goes first, since the fields registered below refer to it.
void register_fullscreen_components() {
  engine::register_video_components();
  auto& registry = engine::component_registry();
  // ShowUI is protected in the base, so the template cannot name it; this class makes it public
  // with a using declaration. The cast is still needed, because the member's type remains that of
  // the base.
  shared(registry.add<ThreeRFullScreenMovie>("ThreeRFullScreenMovie"))
      .method("ShowUI",
              static_cast<void (ThreeRFullScreenMovie::*)()>(&ThreeRFullScreenMovie::ShowUI));
  shared(registry.add<ravel_teskoController>("ravel_teskoController"))
      .field("frameObj", &ravel_teskoController::frameObj);
  shared(registry.add<ThreeRAlphaVideoMovie>("ThreeRAlphaVideoMovie"))
      .field("isSplash", &ThreeRAlphaVideoMovie::isSplash)
      .field("isAction", &ThreeRAlphaVideoMovie::isAction)
      .field("idleTime", &ThreeRAlphaVideoMovie::idleTime)
      .method("OnTapMovie", &ThreeRAlphaVideoMovie::OnTapMovie)
      .method("OnTapCloseButton", &ThreeRAlphaVideoMovie::OnTapCloseButton);
  // Its movie field is called m_videoPlayer, not m_Player, so the shared template would not fit
  // even by name.
  registry.add<SpriteVideoPlayer>("SpriteVideoPlayer")
      .field("videoPlane", &SpriteVideoPlayer::videoPlane)
      .field("m_videoPlayer", &SpriteVideoPlayer::m_videoPlayer)
      .field("OnVideoFinishedEvent", &SpriteVideoPlayer::OnVideoFinishedEvent)
      .field("isPlaying", &SpriteVideoPlayer::isPlaying)
      .method("Init", &SpriteVideoPlayer::Init)
      .method("OnVideoStarted", &SpriteVideoPlayer::OnVideoStarted)
      .method("OnVideoCompete", &SpriteVideoPlayer::OnVideoCompete)
      .method("EndBackToAR", &SpriteVideoPlayer::EndBackToAR)
      .method("OnPause", &SpriteVideoPlayer::OnPause)
      .method("OnResume", &SpriteVideoPlayer::OnResume);
}

}  // namespace qel
