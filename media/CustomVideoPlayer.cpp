#include "media/CustomVideoPlayer.h"

#include "engine/core/log.h"

namespace qel {

void CustomVideoPlayer::play(const char* why) {
  paused_ = false;
  if (!m_Player) {
    engine::log_warning("CustomVideoPlayer '", node().path(), "': ", why, ": no m_Player to play");
    return;
  }
  m_Player->play();
}

void CustomVideoPlayer::Start() {
  play("start");
}

void CustomVideoPlayer::Init(MarkerInfo) {
  play("Init");
}

void CustomVideoPlayer::OnPause() {
  paused_ = true;
  if (m_Player) m_Player->pause();
}

void CustomVideoPlayer::OnResume() {
  play("OnResume");
}

void CustomVideoPlayer::OnVideoEvent(engine::MovieComponent* player, engine::MovieEvent evt,
                                     engine::MovieError err) {
  switch (evt) {
    case engine::MovieEvent::MetadataReady:
      engine::log_info("CustomVideoPlayer '", node().path(), "': movie metadata ready");
      break;
    case engine::MovieEvent::ReadyToPlay:
      // Repeats the play requests made while the movie was still opening, unless the marker
      // was lost since: its pause holds until it is found again.
      if (player && !(paused_ && player == m_Player.get())) player->play();
      break;
    case engine::MovieEvent::FirstFrameReady:
      engine::log_info("CustomVideoPlayer '", node().path(), "': first movie frame ready");
      break;
    case engine::MovieEvent::FinishedPlaying:
      VideoFinished();
      engine::log_info("CustomVideoPlayer '", node().path(), "': movie finished playing");
      break;
    case engine::MovieEvent::Error:
      engine::log_error("CustomVideoPlayer '", node().path(),
                        "': movie error: ", engine::movie_error_name(err));
      break;
    default:
      break;
  }
}

void CustomVideoPlayer::VideoFinished() {
  // The screen stays as it is; the movie's own looping setting decides what comes next.
  engine::log_debug("CustomVideoPlayer '", node().path(), "': VideoFinished");
}

}  // namespace qel
