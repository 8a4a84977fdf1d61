// DeviceSoundOutput on SDL's "disk" driver, which plays the device's sound into a file at
// the device's own pace: what the mixer hands over is what the device plays.
#include "engine/audio/device_sound_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace engine {
namespace {

class DeviceSoundOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    played_ = folder.path() / "played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", played_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  std::vector<float> played() const {
    std::ifstream in(played_, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  test_support::TempFolder folder;
  std::filesystem::path played_;
};

std::vector<float> tone(int rate, double seconds) {
  std::vector<float> s(static_cast<std::size_t>(rate * seconds) * 2);
  for (std::size_t i = 0; i < s.size() / 2; ++i)
    s[2 * i] = s[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 440 * i / rate));
  return s;
}

TEST_F(DeviceSoundOutputTest, TheDevicePlaysWhatTheMixerHandsOver) {
  auto opened = DeviceSoundOutput::open(48000);
  ASSERT_TRUE(opened.ok()) << opened.error();
  DeviceSoundOutput& device = *opened.value();
  EXPECT_EQ(device.driver(), "disk");
  const int rate = device.sample_rate();
  ASSERT_GT(rate, 0);
  const std::vector<float> sound = tone(rate, 0.1);
  device.write(sound.data(), sound.size() / 2);
  for (int i = 0; i < 100 && device.queued_seconds() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(device.queued_seconds(), 0.0);
  opened.value().reset();  // closes the device and its file

  const std::vector<float> heard = played();
  ASSERT_GE(heard.size(), sound.size());
  // The device may have played silence before the first block came; the tone's first frame
  // is silent too, so the sound is found by its first sample that is not.
  std::size_t first = 0;
  while (first < heard.size() && heard[first] == 0.0f) ++first;
  ASSERT_LE(first + sound.size() - 2, heard.size());
  for (std::size_t j = 0; j + 2 < sound.size(); ++j)
    ASSERT_FLOAT_EQ(heard[first + j], sound[2 + j]) << j;
}

TEST_F(DeviceSoundOutputTest, FramesFasterThanRealTimeDoNotPileUpDelay) {
  auto opened = DeviceSoundOutput::open(48000);
  ASSERT_TRUE(opened.ok()) << opened.error();
  DeviceSoundOutput& device = *opened.value();
  const std::vector<float> block = tone(device.sample_rate(), 1.0 / 30);
  for (int i = 0; i < 60; ++i) device.write(block.data(), block.size() / 2);  // 2 s at once
  EXPECT_GT(device.drops(), 0);
  EXPECT_LE(device.queued_seconds(), DeviceSoundOutput::kMaxQueuedSeconds + 1.0 / 30 + 1e-6);
}

}  // namespace
}  // namespace engine
