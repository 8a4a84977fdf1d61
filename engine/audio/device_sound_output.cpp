/*
 * Opens an SDL queue-mode device and feeds it interleaved stereo float blocks, dropping the
 * backlog when it grows too long. A successful open hands the device and one audio subsystem start
 * to the object, whose destructor releases both.
 */
#include "engine/audio/device_sound_output.h"

#include <SDL2/SDL.h>

#include "engine/core/log.h"

namespace engine {

Result<std::unique_ptr<DeviceSoundOutput>> DeviceSoundOutput::open(int rate) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return Error{std::string("cannot start the sound system: ") + SDL_GetError()};
  SDL_AudioSpec want{};
  want.freq = rate > 0 ? rate : 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have{};
  // Only the rate may differ from the request, so write() can rely on stereo float; the rate
  // obtained is kept for the queue arithmetic.
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    // Copied before the shutdown, which could change SDL's error text.
    std::string reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Error{"cannot open the sound device: " + reason};
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  return std::unique_ptr<DeviceSoundOutput>(
      new DeviceSoundOutput(device, have.freq, driver ? driver : "unknown"));
}

DeviceSoundOutput::DeviceSoundOutput(std::uint32_t device, int rate, std::string driver)
    : device_(device), rate_(rate), driver_(std::move(driver)) {
  log_info("sound: playing on the ", driver_, " device at ", rate_, " Hz");
}

DeviceSoundOutput::~DeviceSoundOutput() {
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

double DeviceSoundOutput::queued_seconds() const {
  // At 48000 Hz a second is 384000 bytes, so 76800 queued bytes give 0.2 s.
  return static_cast<double>(SDL_GetQueuedAudioSize(device_)) / (sizeof(float) * 2 * rate_);
}

void DeviceSoundOutput::write(const float* stereo, std::size_t frames) {
  if (frames == 0) return;
  if (queued_seconds() > kMaxQueuedSeconds) {
    SDL_ClearQueuedAudio(device_);
    ++drops_;
  }
  if (SDL_QueueAudio(device_, stereo, static_cast<Uint32>(frames * 2 * sizeof(float))) != 0) {
    log_warning("sound: the device refused a block: ", SDL_GetError());
    return;
  }
  // SDL opens devices paused; playing starts once the first block has been accepted.
  if (!started_) {
    SDL_PauseAudioDevice(device_, 0);
    started_ = true;
  }
}

}  // namespace engine
