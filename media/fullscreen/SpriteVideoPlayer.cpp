/*
 * Drives one movie component from two sides: the frame loop feeds its texture to the raw image and
 * restarts it when it stops, while listeners added in Init react to its start and loop events.
 * Init and Start both ask for playback. The loop event and the last-frame test in Update both lead
 * to OnVideoCompete, which passes the end on through OnVideoFinishedEvent. OnDestroy takes the
 * listeners off again.
 */
#include "media/fullscreen/SpriteVideoPlayer.h"

#include "engine/core/log.h"
#include "engine/scene_render/mesh_drawer.h"

namespace qel {

void SpriteVideoPlayer::Start() {
  if (m_videoPlayer) m_videoPlayer->play();
}

void SpriteVideoPlayer::Update() {
  engine::MovieComponent* player = m_videoPlayer.get();
  if (!player) return;
  if (player->is_prepared()) {
    // The texture is compared first, so the image is touched only when the movie hands out a
    // different one.
    if (videoPlane && videoPlane->texture() != player->texture())
      videoPlane->set_texture(player->texture());
    if (!player->is_playing()) player->play();
  }
  // A count of 0 is ruled out because an index of 0 would equal it and report an end before any
  // frame exists.
  if (player->frame_count() != 0 && player->frame_index() == player->frame_count())
    OnVideoCompete(player);
}

void SpriteVideoPlayer::Init(std::string name, std::vector<std::pair<std::string, std::string>>) {
  engine::MovieComponent* player = m_videoPlayer.get();
  if (!player) {
    engine::log_warning("SpriteVideoPlayer '", node().path(), "': Init('", name,
                        "') without m_videoPlayer");
    return;
  }
  player->set_play_on_start(false);
  // The movie draws itself only on an object that draws a mesh; a raw image is fed above.
  engine::Node* surface = videoPlane ? &videoPlane->node() : nullptr;
  player->set_surface(surface && surface->get<engine::MeshDrawer>() ? surface : nullptr);
  player->set_looping(true);
  if (subscribed_.get() != player) {
    // Once per movie, however often Init is called: each end is reported once.
    engine::Ref<SpriteVideoPlayer> self(this);
    // The listener holds a Ref, not a bare this, and tests it before each call.
    started_listener_ = player->started.add_listener([self](engine::MovieComponent* p) {
      if (self) self->OnVideoStarted(p);
    });
    loop_listener_ = player->loop_point_reached.add_listener([self](engine::MovieComponent* p) {
      if (self) self->OnVideoCompete(p);
    });
    // Remembers whose listeners the two ids belong to; OnDestroy removes them from this movie, not
    // from whatever m_videoPlayer then holds.
    subscribed_ = player;
  }
  player->play();
}

void SpriteVideoPlayer::OnDestroy() {
  if (subscribed_) {
    subscribed_->started.remove_listener(started_listener_);
    subscribed_->loop_point_reached.remove_listener(loop_listener_);
  }
  subscribed_.reset();
}

void SpriteVideoPlayer::OnVideoStarted(engine::MovieComponent*) {
  isPlaying = true;
}

void SpriteVideoPlayer::OnVideoCompete(engine::MovieComponent*) {
  engine::log_info("SpriteVideoPlayer '", node().path(), "': movie complete");
  OnVideoFinishedEvent.invoke();
}

void SpriteVideoPlayer::EndBackToAR(engine::MovieComponent*) {}

void SpriteVideoPlayer::OnPause() {
  if (m_videoPlayer) m_videoPlayer->pause();
}

void SpriteVideoPlayer::OnResume() {
  if (m_videoPlayer) m_videoPlayer->play();
}

}  // namespace qel
