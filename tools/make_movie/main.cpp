// make_movie: writes the test media the player tests and the sample content use.
//
//   make_movie movie OUT.mp4 [--seconds S] [--size WxH] [--fps N] [--codec mpeg4|h264]
//                            [--sound HZ] [--sound-at-start|--sound-at-end]
//                            [--rotate 0|90|180|270]
//   make_movie character OUT.mp4|OUT.webm [--seconds S] [--size WxH] [--fps N] [--alpha]
//   make_movie panorama OUT.mp4 [--seconds S] [--size WxH] [--fps N] [--codec mpeg4|h264]
//   make_movie tone OUT.wav [--seconds S] [--hz F] [--rate R]
//
// Movie frames carry their own number so a test can tell which one it was given: the top
// band holds the frame number in binary (8 blocks, most significant first, white = 1), a
// colour band below it changes hue every frame, and a square moves across a gradient. The
// last 8 columns are red and the last 8 rows blue, so a picture cut short or shifted at its
// right or bottom edge shows. --sound adds a stereo AAC track: a tone at HZ during the first
// half of every second and silence in the second half, so a listener can tell the time.
// --sound-at-end stores the whole sound track after the pictures (--sound-at-start before
// them), as some recorders do, so a player must read past one track to find the other. --rotate
// stores the turn a player applies to show the picture upright (clockwise degrees). Odd sizes are
// kept as given (H.264 then stores full-resolution colour, since its 4:2:0 needs even sides). Files
// are written under a temporary name and renamed once complete.
//
// A character movie shows a round figure for the content that plays a movie of a character:
// during the first three seconds (the opening) it rises into view and settles; from three
// seconds on (the action) it jumps and waves. The frame number sits in binary on its belly.
// With --alpha (VP9 in WebM only) everything but the figure is fully transparent; without it
// the figure stands on a sky gradient. A .webm name writes VP9, any other name MPEG-4 in MP4.
//
// A panorama is an equirectangular picture for the inside of a sphere around the viewer, so
// that one can tell which way one looks: sky above a horizon and ground below it, a line every
// 30 degrees, the four directions labelled where they lie (front at the centre, right at three
// quarters, back at the edges), up and down near the poles, and the seconds left under the
// front label. Text is drawn with the engine's rasteriser and the system's Japanese font.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/render/rasterizer.h"
#include "engine/render/render_target.h"
#include "engine/render/text.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kEdge = 8;  // width of the red right edge and the blue bottom edge

struct Options {
  std::string kind;
  std::string out;
  double seconds = 3.0;
  int width = 320;
  int height = 240;
  int fps = 30;
  std::string codec = "mpeg4";
  double sound_hz = 0.0;  // 0: no sound track
  bool sound_at_end = false;
  bool sound_at_start = false;
  int rotate = 0;
  double hz = 440.0;
  int rate = 44100;
  bool alpha = false;
};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "make_movie: %s\n", text.c_str());
  std::exit(1);
}

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

void usage() {
  std::fprintf(stderr,
               "usage: make_movie movie OUT.mp4 [--seconds S] [--size WxH] [--fps N]\n"
               "                        [--codec mpeg4|h264] [--sound HZ] "
               "[--sound-at-start|--sound-at-end]\n"
               "                        [--rotate DEG]\n"
               "       make_movie character OUT.mp4|OUT.webm [--seconds S] [--size WxH] "
               "[--fps N] [--alpha]\n"
               "       make_movie panorama OUT.mp4 [--seconds S] [--size WxH] [--fps N]\n"
               "                           [--codec mpeg4|h264]\n"
               "       make_movie tone OUT.wav [--seconds S] [--hz F] [--rate R]\n");
}

double parse_number(std::string_view flag, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0)) {
    fail(std::string(flag) + " needs a positive number, got '" + text + "'");
  }
  return value;
}

Options parse(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    usage();
    std::exit(0);
  }
  if (argc < 3) {
    usage();
    std::exit(1);
  }
  Options o;
  o.kind = argv[1];
  o.out = argv[2];
  if (o.kind != "movie" && o.kind != "character" && o.kind != "panorama" && o.kind != "tone")
    fail("unknown kind '" + o.kind + "' (movie, character, panorama or tone)");
  const bool webm = o.out.size() > 5 && o.out.substr(o.out.size() - 5) == ".webm";
  if (o.kind == "character") o.codec = webm ? "vp9" : "mpeg4";
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--alpha") {
      if (o.kind != "character" || !webm) fail("--alpha is for character movies in .webm files");
      o.alpha = true;
      continue;
    }
    if (flag == "--sound-at-end" || flag == "--sound-at-start") {
      (flag == "--sound-at-end" ? o.sound_at_end : o.sound_at_start) = true;
      continue;
    }
    if (i + 1 >= argc) fail(std::string(flag) + " needs a value");
    const char* value = argv[++i];
    if (flag == "--seconds") {
      o.seconds = parse_number(flag, value);
    } else if (flag == "--fps") {
      o.fps = static_cast<int>(parse_number(flag, value));
    } else if (flag == "--hz") {
      o.hz = parse_number(flag, value);
    } else if (flag == "--rate") {
      o.rate = static_cast<int>(parse_number(flag, value));
    } else if (flag == "--codec") {
      o.codec = value;
      if (o.codec != "mpeg4" && o.codec != "h264") fail("--codec is mpeg4 or h264");
    } else if (flag == "--sound") {
      o.sound_hz = parse_number(flag, value);
    } else if (flag == "--rotate") {
      o.rotate = std::atoi(value);
      if (o.rotate != 0 && o.rotate != 90 && o.rotate != 180 && o.rotate != 270)
        fail("--rotate is 0, 90, 180 or 270, got '" + std::string(value) + "'");
    } else if (flag == "--size") {
      if (std::sscanf(value, "%dx%d", &o.width, &o.height) != 2 || o.width < 64 || o.height < 64 ||
          o.width > 4096 || o.height > 4096) {
        fail("--size needs WxH with sides from 64 to 4096, got '" + std::string(value) + "'");
      }
    } else {
      fail("unknown option '" + std::string(flag) + "'");
    }
  }
  if (o.kind == "character" && o.codec != (webm ? "vp9" : "mpeg4"))
    fail("a character movie's codec follows its file name (.webm: VP9, else MPEG-4)");
  if (o.codec == "vp9" && o.sound_hz > 0) fail("--sound is for MP4 files");
  return o;
}

void hue_to_rgb(double hue, std::uint8_t* rgb) {
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0:
      r = 1, g = x;
      break;
    case 1:
      r = x, g = 1;
      break;
    case 2:
      g = 1, b = x;
      break;
    case 3:
      g = x, b = 1;
      break;
    case 4:
      r = x, b = 1;
      break;
    default:
      r = 1, b = x;
      break;
  }
  rgb[0] = static_cast<std::uint8_t>(r * 255);
  rgb[1] = static_cast<std::uint8_t>(g * 255);
  rgb[2] = static_cast<std::uint8_t>(b * 255);
}

// One RGB24 picture for frame `n`.
void draw_frame(int n, int w, int h, std::vector<std::uint8_t>& rgb) {
  const int bit_band = h / 6;
  const int hue_band = h / 6;
  const int block = w / 8;
  std::uint8_t hue[3];
  hue_to_rgb(n * 37.0, hue);
  const int square = h / 4;
  const int square_x = (n * 4) % (w - square);
  const int square_y = bit_band + hue_band + (h - bit_band - hue_band - square) / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      if (x >= w - kEdge) {
        p[0] = 255, p[1] = 0, p[2] = 0;
      } else if (y >= h - kEdge) {
        p[0] = 0, p[1] = 0, p[2] = 255;
      } else if (y < bit_band) {
        const int bit = 7 - std::min(x / block, 7);
        const std::uint8_t v = ((n >> bit) & 1) ? 255 : 0;
        p[0] = p[1] = p[2] = v;
      } else if (y < bit_band + hue_band) {
        p[0] = hue[0], p[1] = hue[1], p[2] = hue[2];
      } else if (x >= square_x && x < square_x + square && y >= square_y && y < square_y + square) {
        p[0] = 250, p[1] = 200, p[2] = 20;
      } else {
        p[0] = static_cast<std::uint8_t>(x * 200 / w);
        p[1] = static_cast<std::uint8_t>(y * 200 / h);
        p[2] = 120;
      }
    }
  }
}

// Points of the character picture: the figure's body and head are discs.
bool in_disc(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// One RGBA picture of the character at frame `n`. The figure's place follows the time: it
// rises during the opening (0 to 3 s), then jumps and waves in the action (from 3 s on).
void draw_character(int n, const Options& o, std::vector<std::uint8_t>& rgba) {
  const int w = o.width, h = o.height;
  const double t = static_cast<double>(n) / o.fps;
  constexpr double kOpening = 3.0;
  const double unit = std::min(w, h) / 10.0;
  double lift = 0.0;  // upwards, in pixels
  double wave = 0.0;  // the arm's raise, 0..1
  if (t < kOpening) {
    const double k = t / kOpening;
    lift = -h * 0.5 * (1.0 - k) * (1.0 - k);
  } else {
    const double a = t - kOpening;
    lift = std::fabs(std::sin(a * kPi)) * unit * 2.0;
    wave = 0.5 + 0.5 * std::sin(a * kPi * 4.0);
  }
  const double cx = w / 2.0;
  const double body_y = h * 0.62 - lift;
  const double body_r = unit * 2.2;
  const double head_y = body_y - body_r - unit * 1.2;
  const double head_r = unit * 1.5;
  const double arm_x = cx + body_r + unit * 0.6;
  const double arm_y = body_y - unit * (0.5 + 2.0 * wave);
  const int block = static_cast<int>(unit * 0.5);
  const int bits_x = static_cast<int>(cx - 4 * block);
  const int bits_y = static_cast<int>(body_y - block / 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      const double px = x + 0.5, py = y + 0.5;
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      if (in_disc(px, py, cx - head_r * 0.4, head_y - head_r * 0.1, head_r * 0.2) ||
          in_disc(px, py, cx + head_r * 0.4, head_y - head_r * 0.1, head_r * 0.2)) {
        r = g = b = 20;  // eyes
      } else if (in_disc(px, py, cx, head_y, head_r)) {
        r = 255, g = 214, b = 170;  // head
      } else if (x >= bits_x && x < bits_x + 8 * block && y >= bits_y && y < bits_y + block) {
        const int bit = 7 - (x - bits_x) / block;
        r = g = b = ((n >> bit) & 1) ? 255 : 0;
      } else if (in_disc(px, py, cx, body_y, body_r)) {
        r = 230, g = 70, b = 60;  // body
      } else if (in_disc(px, py, arm_x, arm_y, unit * 0.6)) {
        r = 255, g = 214, b = 170;  // hand
      } else if (o.alpha) {
        a = 0;
      } else {
        r = static_cast<std::uint8_t>(120 + y * 100 / h);
        g = static_cast<std::uint8_t>(170 + y * 60 / h);
        b = 240;
      }
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
  }
}

// Draws panorama frames: the still part once, the seconds left on every frame.
class PanoramaPainter {
 public:
  PanoramaPainter(int width, int height, double seconds)
      : width_(width), height_(height), seconds_(seconds), still_(width, height) {
    auto font = engine::Font::load_default();
    if (!font) fail("no font for the panorama's labels: " + font.error());
    font_ = std::move(font.value());
    paint_still();
  }

  void draw(int n, int fps, std::vector<std::uint8_t>& rgb) {
    engine::RenderTarget frame = still_;
    {
      engine::Rasterizer r(frame);
      const int left = static_cast<int>(std::ceil(seconds_ - static_cast<double>(n) / fps));
      const float w = static_cast<float>(width_), h = static_cast<float>(height_);
      text(r, "残り " + std::to_string(std::max(left, 0)) + " 秒", {w * 0.5f, h * 0.5f - h * 0.2f},
           h * 0.06f, {1, 0.95f, 0.6f, 1});
    }
    const engine::Image& image = frame.color();
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const std::uint8_t* p = image.pixel(x, y);
        std::uint8_t* q = &rgb[(static_cast<std::size_t>(y) * width_ + x) * 3];
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      }
  }

 private:
  // Centred on `at` (pixels, y up).
  void text(engine::Rasterizer& r, const std::string& line, engine::Vec2 at, float size,
            engine::Color color) {
    engine::TextStyle style;
    style.size = size;
    style.color = color;
    style.align = engine::TextAlign::Center;
    style.vertical_align = engine::TextVerticalAlign::Middle;
    style.wrap = false;
    const float box = size * 12;
    font_->draw(r, line, {at.x - box / 2, at.y - size, box, size * 2}, style);
  }

  void paint_still() {
    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    const float horizon = h / 2;
    engine::Rasterizer r(still_);
    // Sky and ground in bands, darker towards the poles.
    const int bands = 32;
    for (int i = 0; i < bands; ++i) {
      const float f = static_cast<float>(i) / bands;  // 0 at the horizon
      const float band = horizon / bands;
      r.draw_rect(
          {0, horizon + band * i, w, band + 1},
          {.color = {0.45f - 0.3f * f, 0.65f - 0.4f * f, 0.95f - 0.35f * f, 1}, .blend = false});
      r.draw_rect(
          {0, horizon - band * (i + 1), w, band + 1},
          {.color = {0.35f - 0.25f * f, 0.3f - 0.2f * f, 0.18f - 0.12f * f, 1}, .blend = false});
    }
    // A line every 30 degrees; the four directions bolder.
    for (int degrees = 0; degrees < 360; degrees += 30) {
      const float x = column_of(degrees);
      const bool main = degrees % 90 == 0;
      const float line = main ? std::max(2.0f, w / 400) : std::max(1.0f, w / 1000);
      r.draw_rect({x - line / 2, 0, line, h}, {.color = {1, 1, 1, main ? 0.55f : 0.25f}});
      text(r, std::to_string(degrees) + "°", {x, horizon - h * 0.05f}, h * 0.035f, {1, 1, 1, 0.9f});
    }
    r.draw_rect({0, horizon - 1.5f, w, 3}, {.color = {1, 1, 1, 1}, .blend = false});
    struct Label {
      const char* text;
      int degrees;
      engine::Color color;
    };
    const Label labels[] = {{"前 FRONT", 0, {1, 0.85f, 0.2f, 1}},
                            {"右 RIGHT", 90, {0.4f, 1, 0.5f, 1}},
                            {"後ろ BACK", 180, {1, 0.45f, 0.4f, 1}},
                            {"左 LEFT", 270, {0.5f, 0.8f, 1, 1}}};
    for (const Label& l : labels) {
      const float x = column_of(l.degrees);
      // Back lies on both edges: half a label each.
      for (float at : l.degrees == 180 ? std::vector<float>{0.0f, w} : std::vector<float>{x})
        text(r, l.text, {at, horizon + h * 0.08f}, h * 0.07f, l.color);
    }
    for (int degrees = 0; degrees < 360; degrees += 90) {
      text(r, "上 UP", {column_of(degrees), h * 0.9f}, h * 0.05f, {1, 1, 1, 0.9f});
      text(r, "下 DOWN", {column_of(degrees), h * 0.1f}, h * 0.05f, {1, 1, 1, 0.9f});
    }
  }

  // The picture's column for a compass direction (0 front, 90 right): front at the centre.
  float column_of(int degrees) const {
    return std::fmod(0.5f + static_cast<float>(degrees) / 360.0f, 1.0f) *
           static_cast<float>(width_);
  }

  int width_, height_;
  double seconds_;
  engine::RenderTarget still_;
  std::shared_ptr<engine::Font> font_;
};

// Writes the packets `codec` has ready into `stream`, or keeps them in `held` for later.
void drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet,
           std::vector<AVPacket*>* held = nullptr) {
  for (;;) {
    const int rc = avcodec_receive_packet(codec, packet);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    if (rc < 0) fail("encoding failed: " + av_text(rc));
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (held) {
      held->push_back(av_packet_clone(packet));
      av_packet_unref(packet);
      continue;
    }
    const int wrc = av_interleaved_write_frame(format, packet);
    if (wrc < 0) fail("writing a packet failed: " + av_text(wrc));
  }
}

struct Track {
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
};

Track open_picture_track(const Options& o, AVFormatContext* format) {
  const bool h264 = o.codec == "h264";
  const bool vp9 = o.codec == "vp9";
  const AVCodec* encoder = h264  ? avcodec_find_encoder_by_name("libx264")
                           : vp9 ? avcodec_find_encoder_by_name("libvpx-vp9")
                                 : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!encoder) fail("this libavcodec has no " + o.codec + " encoder");
  Track t;
  t.stream = avformat_new_stream(format, nullptr);
  t.codec = avcodec_alloc_context3(encoder);
  AVCodecContext* c = t.codec;
  c->width = o.width;
  c->height = o.height;
  const bool odd = o.width % 2 || o.height % 2;
  c->pix_fmt = h264 && odd ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  // libvpx codes the alpha plane as a second stream, stored beside each block.
  if (o.alpha) c->pix_fmt = AV_PIX_FMT_YUVA420P;
  c->time_base = AVRational{1, o.fps};
  c->framerate = AVRational{o.fps, 1};
  c->gop_size = o.fps;  // a key frame every second keeps seeks short
  c->max_b_frames = 2;  // reordered frames, as real movies have
  c->thread_count = 1;  // the same bytes on every run
  if (h264) {
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "crf", "18", 0);
  } else if (vp9) {
    c->max_b_frames = 0;
    c->bit_rate = 0;  // constant quality
    av_opt_set(c->priv_data, "crf", "20", 0);
    av_opt_set(c->priv_data, "deadline", "realtime", 0);
    av_opt_set(c->priv_data, "cpu-used", "8", 0);
  } else {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 3;
  }
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(c, encoder, nullptr);
  if (rc < 0) fail("cannot open the " + o.codec + " encoder: " + av_text(rc));
  avcodec_parameters_from_context(t.stream->codecpar, c);
  t.stream->time_base = c->time_base;
  t.stream->avg_frame_rate = c->framerate;
  if (o.rotate != 0) {
    // The matrix is the turn players apply to show the picture (set here clockwise).
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(t.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (!matrix) fail("out of memory");
    av_display_rotation_set(matrix, o.rotate);
  }
  return t;
}

Track open_sound_track(AVFormatContext* format) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder) fail("this libavcodec has no AAC encoder");
  Track t;
  t.stream = avformat_new_stream(format, nullptr);
  t.codec = avcodec_alloc_context3(encoder);
  AVCodecContext* c = t.codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = 48000;
  av_channel_layout_default(&c->ch_layout, 2);
  c->bit_rate = 96000;
  c->time_base = AVRational{1, c->sample_rate};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(c, encoder, nullptr);
  if (rc < 0) fail("cannot open the AAC encoder: " + av_text(rc));
  avcodec_parameters_from_context(t.stream->codecpar, c);
  t.stream->time_base = c->time_base;
  return t;
}

// The sound at sample `i`: the tone in the first half of every second, silence after.
float tone_sample(const Options& o, std::int64_t i, int rate) {
  if (i % rate >= rate / 2) return 0.0f;
  return 0.5f * static_cast<float>(std::sin(2 * kPi * o.sound_hz * static_cast<double>(i) / rate));
}

void close_track(Track& t) {
  avcodec_free_context(&t.codec);
}

void write_movie(const Options& o, const std::string& path) {
  AVFormatContext* format = nullptr;
  const char* container = o.codec == "vp9" ? "webm" : "mp4";
  if (avformat_alloc_output_context2(&format, nullptr, container, path.c_str()) < 0 || !format) {
    fail(std::string("cannot set up an ") + container + " file");
  }
  Track picture = open_picture_track(o, format);
  Track sound;
  if (o.sound_hz > 0) sound = open_sound_track(format);

  int rc = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) fail("cannot write " + path + ": " + av_text(rc));
  AVDictionary* muxer_options = nullptr;
  av_dict_set(&muxer_options, "fflags", "+bitexact", 0);
  rc = avformat_write_header(format, &muxer_options);
  av_dict_free(&muxer_options);
  if (rc < 0) fail(std::string("cannot write the ") + container + " header: " + av_text(rc));

  AVFrame* frame = av_frame_alloc();
  frame->format = picture.codec->pix_fmt;
  frame->width = o.width;
  frame->height = o.height;
  if (av_frame_get_buffer(frame, 0) < 0) fail("out of memory");
  const bool character = o.kind == "character";
  const int channels = character ? 4 : 3;
  SwsContext* sws =
      sws_getContext(o.width, o.height, character ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, o.width,
                     o.height, picture.codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) fail("cannot set up the colour conversion");
  AVPacket* packet = av_packet_alloc();
  // One row of slack: the conversion may read a little past the last pixel of a row.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(o.width) * (o.height + 1) * channels);

  AVFrame* samples = nullptr;
  std::int64_t samples_written = 0;
  if (sound.codec) {
    samples = av_frame_alloc();
    samples->format = sound.codec->sample_fmt;
    samples->nb_samples = sound.codec->frame_size;
    samples->sample_rate = sound.codec->sample_rate;
    av_channel_layout_copy(&samples->ch_layout, &sound.codec->ch_layout);
    if (av_frame_get_buffer(samples, 0) < 0) fail("out of memory");
  }
  const int rate = sound.codec ? sound.codec->sample_rate : 0;
  std::vector<AVPacket*> held;  // the track stored after the other
  std::vector<AVPacket*>* hold = o.sound_at_end ? &held : nullptr;
  std::vector<AVPacket*>* hold_pictures = o.sound_at_start && sound.codec ? &held : nullptr;
  const auto sound_total = static_cast<std::int64_t>(std::llround(o.seconds * rate));
  // Sound blocks up to the time of picture `n` go in before it, so the file interleaves.
  auto write_sound_until = [&](double seconds) {
    if (!sound.codec) return;
    const auto until = std::min(sound_total, static_cast<std::int64_t>(seconds * rate));
    while (samples_written < until) {
      if (av_frame_make_writable(samples) < 0) fail("out of memory");
      const int n = static_cast<int>(
          std::min<std::int64_t>(samples->nb_samples, sound_total - samples_written));
      samples->nb_samples = n;
      auto* left = reinterpret_cast<float*>(samples->data[0]);
      auto* right = reinterpret_cast<float*>(samples->data[1]);
      for (int i = 0; i < n; ++i) left[i] = right[i] = tone_sample(o, samples_written + i, rate);
      samples->pts = samples_written;
      samples_written += n;
      rc = avcodec_send_frame(sound.codec, samples);
      if (rc < 0) fail("encoding sound failed: " + av_text(rc));
      drain(sound.codec, format, sound.stream, packet, hold);
    }
  };

  std::unique_ptr<PanoramaPainter> panorama;
  if (o.kind == "panorama")
    panorama = std::make_unique<PanoramaPainter>(o.width, o.height, o.seconds);
  const int frames = static_cast<int>(std::lround(o.seconds * o.fps));
  for (int n = 0; n < frames; ++n) {
    write_sound_until(static_cast<double>(n) / o.fps);
    if (character) {
      draw_character(n, o, rgb);
    } else if (panorama) {
      panorama->draw(n, o.fps, rgb);
    } else {
      draw_frame(n, o.width, o.height, rgb);
    }
    if (av_frame_make_writable(frame) < 0) fail("out of memory");
    const std::uint8_t* src[1] = {rgb.data()};
    const int src_stride[1] = {o.width * channels};
    sws_scale(sws, src, src_stride, 0, o.height, frame->data, frame->linesize);
    frame->pts = n;
    rc = avcodec_send_frame(picture.codec, frame);
    if (rc < 0) fail("encoding frame " + std::to_string(n) + " failed: " + av_text(rc));
    drain(picture.codec, format, picture.stream, packet, hold_pictures);
  }
  write_sound_until(o.seconds);
  avcodec_send_frame(picture.codec, nullptr);
  drain(picture.codec, format, picture.stream, packet, hold_pictures);
  if (sound.codec) {
    avcodec_send_frame(sound.codec, nullptr);
    drain(sound.codec, format, sound.stream, packet, hold);
  }
  if (!held.empty()) {
    av_interleaved_write_frame(format, nullptr);  // the other track first, whole
    for (AVPacket*& p : held) {
      if (av_write_frame(format, p) < 0) fail("writing a held packet failed");
      av_packet_free(&p);
    }
  }
  rc = av_write_trailer(format);
  if (rc < 0) fail(std::string("cannot finish the ") + container + " file: " + av_text(rc));

  av_frame_free(&samples);
  av_packet_free(&packet);
  sws_freeContext(sws);
  av_frame_free(&frame);
  close_track(picture);
  close_track(sound);
  avio_closep(&format->pb);
  avformat_free_context(format);
}

void write_tone(const Options& o, const std::string& path) {
  SF_INFO info{};
  info.samplerate = o.rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) fail("cannot write " + path + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(std::lround(o.seconds * o.rate));
  std::vector<float> samples(static_cast<std::size_t>(frames));
  for (sf_count_t i = 0; i < frames; ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * o.hz * i / o.rate));
  }
  if (sf_writef_float(file, samples.data(), frames) != frames) {
    fail("writing " + path + " failed: " + sf_strerror(file));
  }
  sf_close(file);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are noise in a build log
  const std::filesystem::path out(o.out);
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  if (ec) fail("cannot create " + out.parent_path().string() + ": " + ec.message());
  const std::string temp = o.out + ".part";
  if (o.kind != "tone") {
    write_movie(o, temp);
  } else {
    write_tone(o, temp);
  }
  std::filesystem::rename(temp, out, ec);
  if (ec) fail("cannot move " + temp + " to " + o.out + ": " + ec.message());
  return 0;
}
