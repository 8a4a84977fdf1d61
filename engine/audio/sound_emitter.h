// SoundEmitter: a sound on a scene object, and SoundService, the per-world mixer it plays
// into. The service advances its mixer by the frame time in the Poll phase of every frame,
// so a sound started during a frame is heard from the next frame's time on, as a movie
// started then moves from the next frame's poll.
//
//   {"type": "SoundEmitter", "fields": {"clip": "audio/tone.wav", "volume": 1,
//                                       "loop": false, "play_on_start": true,
//                                       "group": "Music"}}
#pragma once

#include <memory>
#include <string>

#include "engine/audio/sound_clip.h"
#include "engine/audio/sound_mixer.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/field_codec.h"
#include "engine/core/world.h"

namespace engine {

// The clip setting of an emitter. In a layout it is a text: with an AssetSource (a bundle's
// templates) the name of a clip the bundle holds under typeid(SoundClip), handed out as a
// std::shared_ptr<const SoundClip>; without one (screen files) a sound file, decoded while
// the layout loads so that a missing or broken file fails the layout with its field named.
// null or "" means no clip.
struct SoundClipSetting {
  std::string name;  // the path, or the asset's name
  SoundClipRef clip;
};

template <>
struct FieldCodec<SoundClipSetting> {
  static Status read(const Json& j, SoundClipSetting& out, LoadContext& ctx);
  static void remap(SoundClipSetting&, const RemapTable&) {}
};

class SoundService : public WorldService {
 public:
  // Mixes into a NullSoundOutput until use_output() gives a device.
  explicit SoundService(World& world);
  ~SoundService() override;

  SoundMixer& mixer() { return *mixer_; }
  // Replaces the output; only before any source has joined the mixer (an emitter woke, a
  // movie with sound opened), since sources stay with the mixer they joined.
  Status use_output(std::unique_ptr<SoundOutput> output);

  // Plays `clip` once through the platform's own source ("platform" in `played`), over
  // anything it already plays: the system sounds that belong to no object.
  void play_platform_sound(SoundClipRef clip);

  // Every clip start of this world's mixer: the object path of the emitter (or the name of
  // a source made by other code) and the clip.
  EventList<const std::string&, const SoundClip&> played;

 private:
  friend class SoundEmitter;
  void watch_mixer();

  World& world_;
  Connection hook_;
  std::unique_ptr<SoundMixer> mixer_;
  std::unique_ptr<SoundSource> platform_;  // made on the first platform sound
};

class SoundEmitter : public Component {
 public:
  SoundEmitter();
  ~SoundEmitter() override;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  // Deactivating the object holds the sound where it is; activating it again continues it.
  void OnDisable() override;
  void OnEnable() override;

  // --- settings (the registered fields)
  const SoundClipSetting& clip() const { return clip_; }
  // Replaces the clip; whatever was playing stops.
  void set_clip(SoundClipRef clip);
  // Clamped to 0..1. At 0 the clip keeps playing, silently.
  float volume() const { return volume_; }
  void set_volume(float volume);
  bool loop() const { return loop_; }
  void set_loop(bool on);
  bool play_on_start() const { return play_on_start_; }
  void set_play_on_start(bool on) { play_on_start_ = on; }
  // The mixer group it plays through (kMasterGroup by default); set before it wakes.
  const std::string& group() const { return group_; }
  void set_group(std::string group) { group_ = std::move(group); }

  // --- control, once the emitter lives in a world (before that: logged, nothing plays)
  void play();
  void stop();
  void pause();
  void resume();
  // Plays `clip` once over the emitter's own clip, at the emitter's volume times `scale`.
  void play_overlapping(SoundClipRef clip, float scale = 1.0f);

  bool is_playing() const { return source_ && source_->is_playing(); }
  // Position in the clip, seconds.
  double position_seconds() const { return source_ ? source_->position_seconds() : 0.0; }

 private:
  friend void register_audio_components();
  SoundSource* source(const char* action);

  SoundClipSetting clip_;
  float volume_ = 1.0f;
  bool loop_ = false;
  bool play_on_start_ = false;
  std::string group_ = kMasterGroup;

  std::unique_ptr<SoundSource> source_;  // made on waking, in the world's mixer
  bool held_by_disable_ = false;
};

// Registers SoundEmitter ("SoundEmitter") with its fields clip, volume, loop, play_on_start
// and group and its methods play, stop, pause and resume, and the sound board's components.
void register_audio_components();

}  // namespace engine
