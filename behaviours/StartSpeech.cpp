/*
 * Drives the "IsTalking" flag from two sides: PlaySpeech raises it, Update lowers it.
 */
#include "behaviours/StartSpeech.h"

#include "engine/core/log.h"
#include "engine/core/node.h"

namespace qel {

void StartSpeech::PlaySpeech() {
  if (robotAnimator) robotAnimator->set_flag("IsTalking", true);
  if (!speech) {
    engine::log_warning("StartSpeech on '", node().path(), "': no speech to play");
    return;
  }
  speech->play();
}

void StartSpeech::Update() {
  // A missing speech counts as not playing, so Update also lowers the flag PlaySpeech raised
  // without one.
  if (robotAnimator && !(speech && speech->is_playing()))
    robotAnimator->set_flag("IsTalking", false);
}

}  // namespace qel
