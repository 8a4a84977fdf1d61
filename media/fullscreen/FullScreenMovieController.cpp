#include "media/fullscreen/FullScreenMovieController.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace qel {

namespace {
constexpr char kSharedControlsTag[] = "CommonUI";
}

const char* FullScreenMovieController::kind() const {
  const engine::TypeInfo* info = engine::component_registry().find_for(*this);
  return info ? info->name.c_str() : "movie controller";
}

engine::Node* FullScreenMovieController::shared_controls() {
  if (!commonUI) {
    if (engine::Node* tagged = world().find_with_tag(kSharedControlsTag)) commonUI = tagged;
  }
  return commonUI.get();
}

void FullScreenMovieController::HideUI() {
  engine::Node* layer = shared_controls();
  if (!layer) {
    engine::log_info(kind(), " '", node().path(), "': no shared control layer to hide");
    return;
  }
  layer->set_active(false);
}

void FullScreenMovieController::ShowUI() {
  engine::Node* layer = shared_controls();
  if (!layer) {
    engine::log_info(kind(), " '", node().path(), "': no shared control layer to show");
    return;
  }
  layer->set_active(true);
  layer->move_to_last_sibling();
}

void FullScreenMovieController::subscribe() {
  if (!m_Player) {
    engine::log_warning(kind(), " '", node().path(), "': no m_Player to listen to");
    return;
  }
  if (subscribed_.get() == m_Player.get()) return;
  // The listener holds a Ref, so a movie that outlives this controller calls nothing.
  engine::Ref<FullScreenMovieController> self(this);
  subscribed_ = m_Player;
  // A movie that opened (or failed to) before this controller started is caught up, so a
  // failure is still logged and a prepared movie still asked to play.
  listener_ = m_Player->listen(
      [self](engine::MovieComponent* player, engine::MovieEvent evt, engine::MovieError err) {
        if (self) self->OnVideoEvent(player, evt, err);
      });
}

void FullScreenMovieController::OnDestroy() {
  if (subscribed_) subscribed_->events.remove_listener(listener_);
  subscribed_.reset();
}

void FullScreenMovieController::OnVideoEvent(engine::MovieComponent* player, engine::MovieEvent evt,
                                             engine::MovieError err) {
  switch (evt) {
    case engine::MovieEvent::MetadataReady:
      engine::log_info(kind(), " '", node().path(), "': movie metadata ready");
      break;
    case engine::MovieEvent::ReadyToPlay:
      if (player) player->play();
      break;
    case engine::MovieEvent::FirstFrameReady:
      engine::log_info(kind(), " '", node().path(), "': first movie frame ready");
      break;
    case engine::MovieEvent::FinishedPlaying:
      VideoFinished();
      engine::log_info(kind(), " '", node().path(), "': movie finished playing");
      break;
    case engine::MovieEvent::Error:
      // The player has logged what went wrong; the screen stays as it is.
      engine::log_error(kind(), " '", node().path(),
                        "': movie error: ", engine::movie_error_name(err));
      break;
    default:
      break;
  }
}

}  // namespace qel
