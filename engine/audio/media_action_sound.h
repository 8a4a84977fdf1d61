// Stand-in for android.media.MediaActionSound, under Android's names so that the
// application reads it as on the phone: the system's shutter, focus and recording sounds,
// played through the world's mixer as platform sounds (see SoundService::play_platform_sound),
// so a sound goes on after the object that asked for it is gone.
#pragma once

#include "engine/audio/sound_clip.h"

namespace engine {
class World;
}

namespace engine::android::media {

class MediaActionSound {
 public:
  static constexpr int SHUTTER_CLICK = 0;
  static constexpr int FOCUS_COMPLETE = 1;
  static constexpr int START_VIDEO_RECORDING = 2;
  static constexpr int STOP_VIDEO_RECORDING = 3;

  explicit MediaActionSound(World& world) : world_(world) {}

  // Plays the sound of `soundName` (one of the constants above); other values are logged
  // and play nothing.
  void play(int soundName);

  // The clip of each sound, made once per process ("shutter_click", ...): short synthesised
  // sounds at 48 kHz.
  static SoundClipRef clip_for(int soundName);

 private:
  World& world_;
};

}  // namespace engine::android::media
