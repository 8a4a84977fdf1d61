// The picture conversion must write exactly the picture's pixels: libswscale itself writes
// whole SIMD blocks past the end of a line, which the sanitizers cannot see (the library is
// not instrumented), so the destination here sits between guard bytes that are checked.
#include "engine/video/detail/picture_converter.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 4096;

// A picture of one colour in `format`: the red of the movie maker's right edge in YUV.
AVFrame* red_picture(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) return nullptr;
  const int chroma_rows = format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
  std::memset(frame->data[0], 81, static_cast<std::size_t>(frame->linesize[0]) * height);
  std::memset(frame->data[1], 90, static_cast<std::size_t>(frame->linesize[1]) * chroma_rows);
  std::memset(frame->data[2], 240, static_cast<std::size_t>(frame->linesize[2]) * chroma_rows);
  return frame;
}

struct Case {
  AVPixelFormat format;
  int width, height, rotation, threads;
};

TEST(PictureConverter, WritesOnlyThePicturesPixelsAtEverySize) {
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, 1080, 64, 0, 1},   {AV_PIX_FMT_YUV420P, 1084, 64, 0, 1},
      {AV_PIX_FMT_YUV420P, 1096, 64, 0, 1},   {AV_PIX_FMT_YUV420P, 328, 30, 0, 1},
      {AV_PIX_FMT_YUV420P, 1081, 63, 0, 1},   {AV_PIX_FMT_YUV444P, 1081, 63, 0, 1},
      {AV_PIX_FMT_YUV420P, 1081, 1921, 0, 4}, {AV_PIX_FMT_YUV420P, 1080, 1920, 90, 4},
      {AV_PIX_FMT_YUV420P, 331, 241, 180, 1}, {AV_PIX_FMT_YUV420P, 1081, 601, 270, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " turned " +
                 std::to_string(c.rotation) + " on " + std::to_string(c.threads) + " threads");
    AVFrame* frame = red_picture(c.format, c.width, c.height);
    ASSERT_NE(frame, nullptr);
    engine::detail::PictureConverter converter(c.rotation, c.threads);
    int w = 0, h = 0;
    converter.upright_size(c.width, c.height, w, h);
    const std::size_t size = static_cast<std::size_t>(w) * h * 4;
    std::vector<std::uint8_t> memory(kGuardBytes + size + kGuardBytes, kGuard);
    std::uint8_t* dest = memory.data() + kGuardBytes;
    std::string error;
    // Twice: the second picture reuses the converter's contexts and scratch.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(converter.convert(*frame, dest, static_cast<std::size_t>(w) * 4, error)) << error;
    }
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
      ASSERT_EQ(memory[i], kGuard) << "written before the picture at " << kGuardBytes - i;
      ASSERT_EQ(memory[kGuardBytes + size + i], kGuard) << "written past the picture at " << i;
    }
    for (std::size_t i = 0; i < size; i += 4) {
      const std::uint8_t* p = dest + i;
      ASSERT_TRUE(p[0] > 190 && p[1] < 70 && p[2] < 70 && p[3] == 255)
          << "pixel " << i / 4 << " is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    av_frame_free(&frame);
  }
}

TEST(PictureConverter, RefusesAPictureItCannotConvert) {
  AVFrame* frame = red_picture(AV_PIX_FMT_YUV420P, 64, 64);
  ASSERT_NE(frame, nullptr);
  frame->format = AV_PIX_FMT_NONE;
  engine::detail::PictureConverter converter(0, 1);
  engine::Image out;
  std::string error;
  EXPECT_FALSE(converter.convert(*frame, out, error));
  EXPECT_NE(error.find("RGBA"), std::string::npos) << error;
  av_frame_free(&frame);
}

}  // namespace
