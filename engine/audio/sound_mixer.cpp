/*
 * Turns elapsed time into stereo frames. advance works out how many frames are due, has each
 * joined source add its clip or stream and its overlapping clips to a zeroed block, and gives the
 * block to the output. Sources join in their constructor and leave in their destructor; mixer and
 * sources hold plain pointers to each other, and the mixer clears theirs if it goes first. Play
 * calls only set up state and tell the observer; the sound is mixed at the next advance.
 */
#include "engine/audio/sound_mixer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"

namespace engine {

// output_ is declared before rate_, so it is ready when the rate is read from it. The rate is at
// least 1 because mixing divides by it.
SoundMixer::SoundMixer(std::unique_ptr<SoundOutput> output)
    : output_(output ? std::move(output) : std::make_unique<NullSoundOutput>()),
      rate_(std::max(output_->sample_rate(), 1)) {}

SoundMixer::~SoundMixer() {
  for (SoundSource* source : sources_) source->mixer_ = nullptr;
}

void SoundMixer::attach(SoundSource* source) {
  sources_.push_back(source);
}

void SoundMixer::detach(SoundSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void SoundMixer::set_group_gain(const std::string& group, float gain) {
  gain = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;
  for (auto& [name, value] : group_gains_)
    if (name == group) {
      value = gain;
      return;
    }
  group_gains_.emplace_back(group, gain);
}

float SoundMixer::group_gain(const std::string& group) const {
  for (const auto& [name, value] : group_gains_)
    if (name == group) return value;
  return 1.0f;
}

float SoundMixer::gain_for(const std::string& group) const {
  const float master = group_gain(kMasterGroup);
  // A source in the master group gets the master gain once, not squared. With Master at 0.5 it is
  // scaled by 0.5, and a source in a group at 0.4 by 0.2.
  return group == kMasterGroup ? master : master * group_gain(group);
}

void SoundMixer::notify_play(const SoundSource& source, const SoundClip& clip) {
  if (observer_) observer_(source, clip);
}

void SoundMixer::advance(double seconds) {
  if (!(seconds > 0)) return;
  seconds_advanced_ += seconds;
  // Rounding the running total keeps errors from adding up: at 48000 Hz, steps of 1/144 s give
  // totals of 333, 667 and 1000 frames, so blocks of 333, 334 and 333.
  const auto target = static_cast<std::int64_t>(std::llround(seconds_advanced_ * rate_));
  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(target - frames_mixed_, 0));
  // A step too short for a frame is not lost, as seconds_advanced_ already includes it.
  if (frames == 0) return;
  block_.assign(frames * 2, 0.0f);
  for (SoundSource* source : sources_) source->mix_into(block_.data(), frames, rate_);
  frames_mixed_ += static_cast<std::int64_t>(frames);
  output_->write(block_.data(), frames);
}

SoundSource::SoundSource(SoundMixer& mixer, std::string name)
    : mixer_(&mixer), name_(std::move(name)) {
  mixer.attach(this);
}

SoundSource::~SoundSource() {
  if (mixer_) mixer_->detach(this);
}

int SoundSource::mixer_rate() const {
  return mixer_ ? mixer_->rate_ : 48000;
}

void SoundSource::set_clip(SoundClipRef clip) {
  stop();
  clip_ = std::move(clip);
}

void SoundSource::set_volume(float volume) {
  volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

void SoundSource::play() {
  if (!clip_) {
    log_debug("sound source ", name_, ": play without a clip");
    return;
  }
  stream_.reset();
  // The voice holds its own reference to the clip and starts at 0. Overlapping clips play on,
  // unlike after stop().
  voice_ = Voice{clip_, 0, 1.0f, looping_};
  playing_ = true;
  paused_ = false;
  if (mixer_) mixer_->notify_play(*this, *clip_);
}

void SoundSource::play_stream(std::shared_ptr<SoundStream> stream) {
  if (!stream) return;
  voice_ = Voice{};
  stream_ = std::move(stream);
  playing_ = true;
  paused_ = false;
  if (mixer_) mixer_->notify_play(*this, stream_->description());
}

void SoundSource::pause() {
  paused_ = true;
}

void SoundSource::resume() {
  paused_ = false;
}

void SoundSource::stop() {
  playing_ = false;
  paused_ = false;
  voice_ = Voice{};
  stream_.reset();
  overlapping_.clear();
}

void SoundSource::play_overlapping(SoundClipRef clip, float volume_scale) {
  if (!clip) return;
  // Only the lower end is bounded, so a scale above 1 makes the clip louder.
  const float gain = std::isfinite(volume_scale) ? std::max(volume_scale, 0.0f) : 0.0f;
  overlapping_.push_back(Voice{clip, 0, gain, false});
  if (mixer_) mixer_->notify_play(*this, *clip);
}

double SoundSource::position_seconds() const {
  if (!playing_ || !voice_.clip) return 0.0;
  // Dividing by the mixer's rate gives clip frames, and by the clip's rate seconds. For a 44100 Hz
  // clip in a 48000 Hz mixer, 48000 mixed frames reach position 48000 * 44100, which is 1 second.
  return static_cast<double>(voice_.position) / mixer_rate() / voice_.clip->sample_rate;
}

void SoundSource::set_position_seconds(double seconds) {
  if (!playing_ || !voice_.clip) return;
  const SoundClip& clip = *voice_.clip;
  const double frames =
      std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, clip.length_seconds()) *
      clip.sample_rate;
  // The cap of one unit below the end keeps a seek to the full length inside the last frame.
  voice_.position = std::min<std::int64_t>(std::llround(frames * mixer_rate()),
                                           clip.frame_count() * mixer_rate() - 1);
}

void SoundSource::mix_into(float* stereo, std::size_t frames, int rate) {
  if (paused_) return;
  // Looping follows the source's setting at every mix, as content may switch it while playing.
  voice_.looping = looping_;
  const float gain = volume_ * (mixer_ ? mixer_->gain_for(group_) : 1.0f);
  // A stream takes the place of the voice. Without one, playing_ is tested first because an idle
  // voice has no clip for mix_voice to read.
  if (stream_) {
    if (playing_) stream_->mix_into(stereo, frames, gain);
  } else if (playing_ && !mix_voice(voice_, gain, stereo, frames, rate)) {
    playing_ = false;
    voice_ = Voice{};
  }
  std::erase_if(overlapping_,
                [&](Voice& v) { return !mix_voice(v, gain * v.gain, stereo, frames, rate); });
}

// Resamples by linear interpolation and adds to what the block already holds. A 24000 Hz clip
// mixed at 48000 Hz moves half a clip frame per output frame: position 24000 is frame 0 with frac
// 0.5.
bool SoundSource::mix_voice(Voice& voice, float gain, float* stereo, std::size_t frames, int rate) {
  const SoundClip& clip = *voice.clip;
  const int channels = clip.channels;
  const std::int64_t length = clip.frame_count();
  const std::int64_t end = length * rate;
  const std::int64_t step = clip.sample_rate;
  const float* s = clip.samples.data();
  for (std::size_t i = 0; i < frames; ++i) {
    if (voice.position >= end) {
      if (!voice.looping) return false;
      // Keeping the remainder, rather than going back to 0, holds a loop in time.
      voice.position %= end;
    }
    const std::int64_t at = voice.position / rate;
    const float frac = static_cast<float>(voice.position % rate) / static_cast<float>(rate);
    std::int64_t next = at + 1;
    // The last frame blends into frame 0 when looping and into itself otherwise, so nothing past
    // the samples is read.
    if (next >= length) next = voice.looping ? 0 : at;
    const float* a = s + at * channels;
    const float* b = s + next * channels;
    const float left = a[0] + (b[0] - a[0]) * frac;
    // Mono goes to both sides; channels after the second are not used.
    const float right = channels > 1 ? a[1] + (b[1] - a[1]) * frac : left;
    stereo[2 * i] += gain * left;
    stereo[2 * i + 1] += gain * right;
    voice.position += step;
  }
  // A clip that ends exactly with this block is over now, not one block later.
  if (voice.position >= end) {
    if (!voice.looping) return false;
    voice.position %= end;
  }
  return true;
}

}  // namespace engine
