/*
 * Maps a sound value to a clip slot and plays it on the emitter that Init finds.
 */
#include "behaviours/TissueAudioController.h"

#include "engine/core/log.h"
#include "engine/core/node.h"

namespace qel {

void TissueAudioController::Init() {
  if (!audiosource) audiosource = node().get<engine::SoundEmitter>();
}

void TissueAudioController::PlaySE(Sounds sound) {
  Init();
  // BGM stops here without a warning, as does a value outside the enum.
  if (sound != Sounds::JUMP && sound != Sounds::JEWEL && sound != Sounds::CLEAR) return;
  const auto slot = static_cast<std::size_t>(sound);
  // The range test comes before the slot is read, since content may resize audioClips.
  if (!audiosource || slot >= audioClips.size() || !audioClips[slot].clip) {
    engine::log_warning("TissueAudioController on '", node().path(), "': no ",
                        !audiosource ? "audio source" : "clip in slot " + std::to_string(slot),
                        "; nothing played");
    return;
  }
  audiosource->play_overlapping(audioClips[slot].clip);
}

}  // namespace qel
