// SoundMixer and SoundSource: sources play clips; the mixer, advanced by the frame time,
// mixes the playing sources into stereo blocks and hands them to an output. Each source
// belongs to a named group whose gain the mixer applies on top of the source's volume; the
// group kMasterGroup applies to every source. The default
// output is silent and only counts what it was given, so time keeps going where there is
// no sound device (tests, headless sessions). Everything here is for the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/sound_clip.h"
#include "engine/audio/sound_stream.h"

namespace engine {

class SoundSource;

// The group every source is in until told otherwise; its gain applies to all sources.
inline constexpr char kMasterGroup[] = "Master";

// Where mixed sound goes: a device, or nowhere.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual int sample_rate() const = 0;
  // The next `frames` frames of interleaved stereo (left, right), -1..1 nominal.
  virtual void write(const float* stereo, std::size_t frames) = 0;
};

// An output without a device: it keeps count of the frames it was given.
class NullSoundOutput final : public SoundOutput {
 public:
  explicit NullSoundOutput(int sample_rate = 48000) : sample_rate_(sample_rate) {}
  int sample_rate() const override { return sample_rate_; }
  void write(const float*, std::size_t frames) override {
    frames_written_ += static_cast<std::int64_t>(frames);
  }
  std::int64_t frames_written() const { return frames_written_; }

 private:
  int sample_rate_;
  std::int64_t frames_written_ = 0;
};

class SoundMixer {
 public:
  // Told each time a source starts a clip (play() and play_overlapping()).
  using PlayObserver = std::function<void(const SoundSource&, const SoundClip&)>;

  // Mixes for `output`, or for a NullSoundOutput at 48 kHz when none is given.
  explicit SoundMixer(std::unique_ptr<SoundOutput> output = nullptr);
  // Sources still alive are detached: they keep their settings and stay silent.
  ~SoundMixer();
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  // Mixes the next `seconds` of every playing source and writes it to the output. Frame
  // counts are taken from the running total, so many small steps add up exactly.
  void advance(double seconds);

  void set_play_observer(PlayObserver observer) { observer_ = std::move(observer); }
  int sample_rate() const { return rate_; }
  std::int64_t frames_mixed() const { return frames_mixed_; }
  // Sources joined to this mixer (playing or not).
  std::size_t source_count() const { return sources_.size(); }

  // A group's gain, clamped to 0..1 (groups never set are at 1). Takes effect from the next
  // advance, for the sources playing and those started later.
  void set_group_gain(const std::string& group, float gain);
  float group_gain(const std::string& group) const;
  // What a source in `group` is multiplied by: its group's gain times the master group's.
  float gain_for(const std::string& group) const;
  SoundOutput& output() { return *output_; }

 private:
  friend class SoundSource;
  void attach(SoundSource* source);
  void detach(SoundSource* source);
  void notify_play(const SoundSource& source, const SoundClip& clip);

  std::unique_ptr<SoundOutput> output_;
  int rate_;
  std::vector<SoundSource*> sources_;
  std::vector<std::pair<std::string, float>> group_gains_;  // few groups: a flat list
  std::vector<float> block_;
  double seconds_advanced_ = 0.0;
  std::int64_t frames_mixed_ = 0;
  PlayObserver observer_;
};

class SoundSource {
 public:
  // Joins `mixer`, which must exist now; either of the two may be destroyed first.
  explicit SoundSource(SoundMixer& mixer, std::string name = {});
  ~SoundSource();
  SoundSource(const SoundSource&) = delete;
  SoundSource& operator=(const SoundSource&) = delete;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // Replaces the clip; whatever was playing stops.
  void set_clip(SoundClipRef clip);
  const SoundClipRef& clip() const { return clip_; }
  // Clamped to 0..1. A source at volume 0 keeps playing, silently.
  void set_volume(float volume);
  float volume() const { return volume_; }
  void set_looping(bool on) { looping_ = on; }
  bool looping() const { return looping_; }
  // The mixer group the source is heard through (kMasterGroup by default).
  void set_group(std::string group) { group_ = std::move(group); }
  const std::string& group() const { return group_; }

  // Plays the clip from its start (again, if it was playing). Without a clip: nothing.
  void play();
  // Holds the clip and any overlapping clips where they are; resume() continues them.
  void pause();
  void resume();
  // Ends the clip and any overlapping clips; the position goes back to the start.
  void stop();
  // Plays `stream` in place of the clip: its pieces are heard as they arrive, at this
  // source's volume, until stop() (or another play) lets go of it. pause() holds the pieces
  // that have arrived. Tells the play observer, with the stream's description.
  void play_stream(std::shared_ptr<SoundStream> stream);
  const std::shared_ptr<SoundStream>& stream() const { return stream_; }

  // Plays `clip` once on top of whatever this source plays, at this source's volume times
  // `volume_scale`. It does not change the source's own clip, position or is_playing().
  void play_overlapping(SoundClipRef clip, float volume_scale = 1.0f);

  // The source's own clip is playing: not paused, stopped or past its end.
  bool is_playing() const { return playing_ && !paused_; }
  bool is_paused() const { return playing_ && paused_; }
  // Position in the source's clip, seconds (0 once it has ended).
  double position_seconds() const;
  void set_position_seconds(double seconds);

 private:
  friend class SoundMixer;

  // A clip being played. The position is counted in clip frames times the mixer's rate, so
  // stepping by the clip's rate for every mixed frame stays exact in integers.
  struct Voice {
    SoundClipRef clip;
    std::int64_t position = 0;
    float gain = 1.0f;
    bool looping = false;
  };
  // Adds `frames` frames of this source into `stereo`; false once the voice has ended.
  static bool mix_voice(Voice& voice, float gain, float* stereo, std::size_t frames, int rate);
  void mix_into(float* stereo, std::size_t frames, int rate);
  int mixer_rate() const;

  SoundMixer* mixer_;
  std::string name_;
  std::string group_ = kMasterGroup;
  SoundClipRef clip_;
  float volume_ = 1.0f;
  bool looping_ = false;
  bool playing_ = false;
  bool paused_ = false;
  Voice voice_;
  std::shared_ptr<SoundStream> stream_;
  std::vector<Voice> overlapping_;
};

}  // namespace engine
