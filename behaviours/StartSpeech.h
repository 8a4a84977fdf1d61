// A talking figure: PlaySpeech starts the speech clip and raises the animation's "IsTalking"
// flag, which every frame lowers again once the speech no longer plays.
#pragma once

#include "engine/anim/anim.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/component.h"
#include "engine/core/ref.h"

namespace qel {

class StartSpeech : public engine::Component {
 public:
  engine::Ref<engine::SoundEmitter> speech;             // may be absent
  engine::Ref<engine::AnimationMachine> robotAnimator;  // may be absent

  void PlaySpeech();
  void Update() override;
};

}  // namespace qel
