// SoundStream: sound that arrives a piece at a time while it plays (a movie's sound track),
// as interleaved stereo at the mixer's rate. The producer pushes what each frame brings; a
// SoundSource playing the stream takes it as the mixer advances, and plays silence for what
// has not arrived. For the main thread, like the mixer.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "engine/audio/sound_clip.h"

namespace engine {

class SoundStream {
 public:
  // `name` says what plays (a movie's name) to the mixer's play observer.
  explicit SoundStream(std::string name);

  // Adds `frames` stereo frames at the end.
  void push(const float* stereo, std::size_t frames);
  // Forgets what has not been played yet (the producer jumped: a seek, a new movie).
  void clear() { samples_.clear(); }
  std::size_t buffered_frames() const { return samples_.size() / 2; }

  // Adds up to `frames` frames, times `gain`, into `stereo` and removes them; returns how
  // many there were (the rest of the block stays as it was: silence from this stream).
  std::size_t mix_into(float* stereo, std::size_t frames, float gain);

  // What the play observer is told: the name, the rate and two channels, no samples.
  const SoundClip& description() const { return *description_; }

 private:
  std::shared_ptr<SoundClip> description_;
  std::deque<float> samples_;
};

}  // namespace engine
