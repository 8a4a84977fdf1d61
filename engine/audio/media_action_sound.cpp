/*
 * Synthesises four short mono clips in code and hands the requested one to the world's sound
 * service. The clips are built together on the first lookup and then shared, so later plays cost
 * no synthesis. An unknown sound number yields a null clip, which play() logs and ignores.
 */
#include "engine/audio/media_action_sound.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/audio/sound_emitter.h"
#include "engine/core/log.h"

namespace engine::android::media {
namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// A mechanical shutter: two damped clicks of filtered noise, 8 ms apart (curtain open and
// close), about 90 ms in all.
SoundClipRef make_shutter() {
  auto clip = std::make_shared<SoundClip>();
  clip->name = "shutter_click";
  clip->sample_rate = kRate;
  clip->channels = 1;
  // 48000 * 90 / 1000 gives 4320 frames; multiplying first keeps the integer division exact.
  const int frames = kRate * 90 / 1000;
  clip->samples.resize(frames);
  std::uint32_t noise = 0x1234567u;
  float low = 0;
  for (int i = 0; i < frames; ++i) {
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits, which a float holds exactly, are scaled to the range from -1 up to but not
    // including 1.
    const float white = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) * 2 - 1;
    // A one-pole low-pass: each sample moves 35% of the way towards the new noise value, which
    // takes the harshness off.
    low += 0.35f * (white - low);
    const double t = static_cast<double>(i) / kRate;
    const double second = t - 0.045;
    // Exponential decay: after 1/160 s, or 6.25 ms, this click is down to about 37% of its start.
    double envelope = std::exp(-t * 160);
    if (second >= 0) envelope += 0.8 * std::exp(-second * 200);
    clip->samples[i] = static_cast<float>(0.7 * envelope * low);
  }
  return clip;
}

// A soft two-tone beep for the other sounds.
SoundClipRef make_tone(const char* name, double first_hz, double second_hz) {
  auto clip = std::make_shared<SoundClip>();
  clip->name = name;
  clip->sample_rate = kRate;
  clip->channels = 1;
  const int frames = kRate * 160 / 1000;
  clip->samples.resize(frames);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double hz = t < 0.08 ? first_hz : second_hz;
    // Ramps over 5 ms at both ends so the tone does not start or stop with a click: 0 at t = 0,
    // 0.5 at 2.5 ms, and 1 from 5 ms until 155 ms.
    const double fade = std::min(1.0, std::min(t, 0.16 - t) / 0.005);
    clip->samples[i] = static_cast<float>(0.3 * fade * std::sin(2 * kPi * hz * t));
  }
  return clip;
}

}  // namespace

// The first call builds all four clips, whichever number is asked for; C++ makes the
// initialisation of these statics thread-safe. Callers share the same clip objects, so changing
// one would alter every later play.
SoundClipRef MediaActionSound::clip_for(int soundName) {
  // Pictures of code, not of a run: made once and shared read-only.
  static const SoundClipRef shutter = make_shutter();
  static const SoundClipRef focus = make_tone("focus_complete", 1760, 1760);
  static const SoundClipRef start = make_tone("start_video_recording", 880, 1320);
  static const SoundClipRef stop = make_tone("stop_video_recording", 1320, 880);
  switch (soundName) {
    case SHUTTER_CLICK:
      return shutter;
    case FOCUS_COMPLETE:
      return focus;
    case START_VIDEO_RECORDING:
      return start;
    case STOP_VIDEO_RECORDING:
      return stop;
    default:
      return nullptr;
  }
}

void MediaActionSound::play(int soundName) {
  SoundClipRef clip = clip_for(soundName);
  if (!clip) {
    log_warning("MediaActionSound: no sound ", soundName, "; nothing played");
    return;
  }
  world_.service<SoundService>().play_platform_sound(std::move(clip));
}

}  // namespace engine::android::media
