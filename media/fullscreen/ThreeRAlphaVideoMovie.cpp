#include "media/fullscreen/ThreeRAlphaVideoMovie.h"

#include "app/Const.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {

void ThreeRAlphaVideoMovie::Start() {
  if (engine::Node* layer = shared_controls()) layer->move_to_last_sibling();
  subscribe();
  HideUI();
}

void ThreeRAlphaVideoMovie::Update() {
  if (!m_Player) return;
  // Strictly past the idle point: the frame a tap seeks back to it does not pause.
  if (m_Player->time_ms() > idleTime) {
    isSplash = false;
    if (!isAction) m_Player->pause();
  }
}

void ThreeRAlphaVideoMovie::OnTapMovie() {
  if (isAction || !m_Player || isSplash) return;
  isAction = true;
  m_Player->seek_ms(idleTime);
  m_Player->play();
  engine::log_debug("ThreeRAlphaVideoMovie '", node().path(), "': action from ", idleTime, " ms");
}

void ThreeRAlphaVideoMovie::OnTapCloseButton() {
  world().load_screen(Const::Scene::AR);
}

void ThreeRAlphaVideoMovie::VideoFinished() {
  if (m_Player) isAction = false;
}

}  // namespace qel
