/*
 * Plays the movie bound to m_Player and follows its events. Start asks for playback and registers
 * a listener, which forwards to OnVideoEvent; the finish event goes on to VideoFinished and the AR
 * screen. OnDestroy takes the listener off again.
 */
#include "vr/scene/VRVideoPlayer.h"

#include "app/Const.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {

void VRVideoPlayer::Start() {
  if (!m_Player) {
    engine::log_error("VRVideoPlayer '", node().path(), "': no m_Player; nothing plays");
    return;
  }
  m_Player->play();
  // The listener holds a Ref instead of this, so an event that comes after the component is gone
  // does nothing.
  engine::Ref<VRVideoPlayer> self(*this);
  // Kept apart from m_Player, which can be rebound: listener_ belongs to the movie that issued it,
  // and OnDestroy must remove it there.
  listened_ = m_Player;
  listener_ = m_Player->listen(
      [self](engine::MovieComponent* player, engine::MovieEvent evt, engine::MovieError err) {
        if (VRVideoPlayer* me = self.get()) me->OnVideoEvent(player, evt, err);
      });
}

void VRVideoPlayer::OnDestroy() {
  if (engine::MovieComponent* movie = listened_.get()) movie->events.remove_listener(listener_);
}

void VRVideoPlayer::Init(MarkerInfo) {}

void VRVideoPlayer::OnVideoEvent(engine::MovieComponent* player, engine::MovieEvent evt,
                                 engine::MovieError err) {
  switch (evt) {
    case engine::MovieEvent::ReadyToPlay:
      if (player) player->play();
      break;
    case engine::MovieEvent::FinishedPlaying:
      VideoFinished();
      break;
    case engine::MovieEvent::Error:
      // An error is only logged; the screen stays open, since FinishedPlaying is the one event
      // that leaves it.
      engine::log_error("VRVideoPlayer '", node().path(),
                        "': movie error: ", engine::movie_error_name(err));
      break;
    case engine::MovieEvent::MetadataReady:
      engine::log_info("VRVideoPlayer '", node().path(), "': movie metadata ready");
      break;
    case engine::MovieEvent::FirstFrameReady:
      engine::log_info("VRVideoPlayer '", node().path(), "': first movie frame ready");
      break;
    default:
      break;
  }
}

void VRVideoPlayer::VideoFinished() {
  world().load_screen(Const::Scene::AR);
}

}  // namespace qel
