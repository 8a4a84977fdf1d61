// The tissue game's sound effects, played once each over whatever else plays, from the slot
// of audioClips that the Sounds value names.
#pragma once

#include <vector>

#include "engine/audio/sound_emitter.h"
#include "engine/core/component.h"
#include "engine/core/ref.h"

namespace qel {

class TissueAudioController : public engine::Component {
 public:
  enum class Sounds { BGM = 0, JUMP = 1, JEWEL = 2, CLEAR = 3 };

  // Taken from the controller's own object at first use when not set.
  engine::Ref<engine::SoundEmitter> audiosource;
  // One slot per Sounds value; filled in the content.
  std::vector<engine::SoundClipSetting> audioClips = std::vector<engine::SoundClipSetting>(4);

  void PlaySE(Sounds sound);
  void Init();
  // Background music is not this controller's: nothing to stop.
  void StopBGM() {}
};

}  // namespace qel
