// SoundClip: a sound decoded into memory (WAV, FLAC, Ogg, MP3 and the other formats
// libsndfile reads), shared read-only by every source that plays it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace engine {

struct SoundClip {
  std::string name;  // the file name or the name given with the bytes
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved, -1..1

  std::int64_t frame_count() const {
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
  }
  double length_seconds() const {
    return sample_rate > 0 ? static_cast<double>(frame_count()) / sample_rate : 0.0;
  }
};

using SoundClipRef = std::shared_ptr<const SoundClip>;

// Decodes a whole sound file. Not audio, unreadable or without samples: an error naming it.
Result<SoundClipRef> load_sound_clip(const std::string& path);
// The same for a file held in memory (a bundle's asset); `name` is used in messages.
Result<SoundClipRef> decode_sound_clip(std::span<const std::uint8_t> bytes, std::string name);

// Lets bundles load their sound entries as SoundClip (untyped loads of sound entries too).
// register_audio_components() calls it.
void register_sound_clip_decoder();

}  // namespace engine
