/*
 * Appends what push() brings to samples_ and mixes it away from the front, so a frame is mixed at
 * most once, in arrival order.
 */
#include "engine/audio/sound_stream.h"

#include <algorithm>

namespace engine {

SoundStream::SoundStream(std::string name) : description_(std::make_shared<SoundClip>()) {
  description_->name = std::move(name);
  description_->channels = 2;
}

void SoundStream::push(const float* stereo, std::size_t frames) {
  samples_.insert(samples_.end(), stereo, stereo + frames * 2);
}

std::size_t SoundStream::mix_into(float* stereo, std::size_t frames, float gain) {
  // Fewer frames than asked, down to 0, when the producer is behind.
  const std::size_t n = std::min(frames, buffered_frames());
  auto it = samples_.begin();
  for (std::size_t i = 0; i < n * 2; ++i, ++it) stereo[i] += gain * *it;
  samples_.erase(samples_.begin(), it);
  return n;
}

}  // namespace engine
