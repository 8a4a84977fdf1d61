// DeviceSoundOutput: the mixer's sound on the machine's audio device, through SDL2 audio.
//
// The mixer follows the frame clock and hands over one block per frame; the blocks are
// queued for the device, which plays them at its own pace. Frames that come faster than real
// time would make the queue, and so the delay before a sound is heard, grow: past
// kMaxQueuedSeconds the queued sound is dropped and playing goes on from the newest block.
// Frames that come late leave the device silent for a moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/audio/sound_mixer.h"
#include "engine/core/result.h"

namespace engine {

class DeviceSoundOutput final : public SoundOutput {
 public:
  static constexpr double kMaxQueuedSeconds = 0.2;

  // Opens the default device (SDL_AUDIODRIVER picks the driver), stereo float at the rate
  // the device prefers near `rate`. No device: an error naming SDL's reason.
  static Result<std::unique_ptr<DeviceSoundOutput>> open(int rate = 48000);
  ~DeviceSoundOutput() override;
  DeviceSoundOutput(const DeviceSoundOutput&) = delete;
  DeviceSoundOutput& operator=(const DeviceSoundOutput&) = delete;

  int sample_rate() const override { return rate_; }
  void write(const float* stereo, std::size_t frames) override;

  // Sound handed over but not yet played, seconds.
  double queued_seconds() const;
  // Times the queue was dropped for running too far ahead.
  int drops() const { return drops_; }
  const std::string& driver() const { return driver_; }

 private:
  DeviceSoundOutput(std::uint32_t device, int rate, std::string driver);

  std::uint32_t device_;
  int rate_;
  std::string driver_;
  bool started_ = false;
  int drops_ = 0;
};

}  // namespace engine
