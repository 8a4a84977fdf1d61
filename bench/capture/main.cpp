// The photo's way from the screen to a JPEG: a 1080x1920 frame captured to its PNG file by
// the renderer, the file read back and decoded, and the picture encoded as JPEG at quality 75
// (what the capture component does between the capture button and the saved photo's bytes),
// against the same work done by the reference tools in the same run: the same picture
// written as PNG with libpng at the capture's zlib level, then `cjpeg -quality 75` (which
// cannot read PNG, so it is given the picture as PPM, prepared once).
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_support.h"
#include "bench/common/median_reporter.h"
#include "engine/core/context.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/image/codec.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/ui/ui.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1080, kHeight = 1920, kQuality = 75;
// The capture writer's zlib level (engine/scene_render/detail/capture_writer.cpp).
constexpr int kCapturePngLevel = 3;

// A screenshot-like picture: a camera background with grain, a model's flat shading, a bar.
engine::Image picture() {
  engine::Image image(kWidth, kHeight);
  std::uint32_t seed = 7;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const float fx = static_cast<float>(x) / kWidth, fy = static_cast<float>(y) / kHeight;
      float r = 140 + 60 * std::sin(fx * 7) * std::cos(fy * 5), g = 120 + 50 * fx,
            b = 100 + 70 * fy;
      const float dx = fx - 0.5f, dy = (fy - 0.45f) * 1.8f;
      if (dx * dx + dy * dy < 0.09f) {
        const float shade = 0.5f + 2.0f * (0.3f - std::sqrt(dx * dx + dy * dy));
        r = 220 * shade, g = 180 * shade, b = 60 * shade;
      }
      if (y > 1700) r = g = b = 30;
      const float grain = static_cast<float>(seed >> 28) - 8;
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(std::clamp(r + grain, 0.0f, 255.0f));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + grain, 0.0f, 255.0f));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + grain, 0.0f, 255.0f));
      p[3] = 255;
    }
  return image;
}

// A phone showing the picture over the whole screen, drawn only when a capture asks for it.
struct Phone {
  fs::path dir = fs::temp_directory_path() / ("qel_bench_capture_" + std::to_string(::getpid()));
  engine::Context context;
  std::unique_ptr<engine::World> world;
  engine::Image frame;  // the screen's picture, as the capture sees it
  fs::path ppm = dir / "frame.ppm";
  std::string cjpeg;

  Phone() {
    fs::create_directories(dir);
    engine::device(context).set_data_folder(dir);
    engine::device(context).set_screen_size({kWidth, kHeight});
    world = std::make_unique<engine::World>(context);
    world->use_fixed_step(1.0 / 60);
    engine::register_ui_components();
    engine::Node& canvas = world->screen().add_root("Canvas");
    canvas.add<engine::UiCanvas>();
    canvas.add<engine::UiRect>();
    engine::Node& shown = canvas.add_child("Picture");
    shown.add<engine::UiRect>().set_anchors({0, 0}, {1, 1});
    shown.get<engine::UiRect>()->set_size_delta({0, 0});
    shown.add<engine::UiRawImage>().set_texture(std::make_shared<engine::Image>(picture()));
    auto& renderer = engine::FrameRenderer::of(*world);
    renderer.set_draw_mode(engine::DrawMode::WhenNeeded);
    renderer.request_draw();
    world->step();
    frame = renderer.screen().color();

    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4)
      out.write(reinterpret_cast<const char*>(&frame.rgba[i]), 3);
    for (const char* candidate : {"/usr/bin/cjpeg", "/usr/local/bin/cjpeg"})
      if (::access(candidate, X_OK) == 0) cjpeg = candidate;
  }
  ~Phone() {
    world.reset();
    fs::remove_all(dir);
  }
};

Phone& phone() {
  static Phone p;
  return p;
}

void BM_CaptureReadBackEncode(benchmark::State& state) {
  Phone& p = phone();
  auto& renderer = engine::FrameRenderer::of(*p.world);
  const fs::path file = engine::device(p.context).persistent_data_path() + "/ScreenShot.png";
  std::size_t jpeg_bytes = 0;
  for (auto _ : state) {
    if (engine::Status s = renderer.capture_screen(file, 1); !s) {
      state.SkipWithError(s.error().c_str());
      return;
    }
    p.world->step();  // draws the frame and hands it to the capture writer
    renderer.finish_captures();
    auto bytes = engine::read_file_bytes(file);
    auto decoded =
        bytes ? engine::decode_png(*bytes) : engine::Result<engine::Image>(engine::Error{"unread"});
    auto jpeg = decoded ? engine::encode_jpeg(*decoded, kQuality)
                        : engine::Result<engine::Bytes>(engine::Error{decoded.error()});
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      return;
    }
    jpeg_bytes = jpeg->size();
  }
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg_bytes);
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(file));
}

// The frame's drawing alone, which the capture above includes and the reference does not.
void BM_DrawFrame(benchmark::State& state) {
  Phone& p = phone();
  auto& renderer = engine::FrameRenderer::of(*p.world);
  for (auto _ : state) {
    renderer.request_draw();
    p.world->step();
  }
}

bool write_png_with_libpng(const engine::Image& image, const fs::path& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_compression_level(png, kCapturePngLevel);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixel(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

void BM_LibpngThenCjpeg(benchmark::State& state) {
  Phone& p = phone();
  if (p.cjpeg.empty()) {
    state.SkipWithError("cjpeg not found (Debian package libjpeg-turbo-progs)");
    return;
  }
  const fs::path png_file = p.dir / "reference.png";
  const std::string out = (p.dir / "reference.jpg").string(), in = p.ppm.string();
  const std::string quality = std::to_string(kQuality);
  const std::vector<std::string> args = {p.cjpeg, "-quality", quality, "-outfile", out, in};
  for (auto _ : state) {
    if (!write_png_with_libpng(p.frame, png_file)) {
      state.SkipWithError("libpng could not write the picture");
      return;
    }
    if (!bench::run_program(args)) {
      state.SkipWithError("cjpeg failed");
      return;
    }
  }
  state.counters["jpeg_bytes"] = static_cast<double>(fs::file_size(out));
  state.counters["png_bytes"] = static_cast<double>(fs::file_size(png_file));
}

constexpr int kRepetitions = 15;
BENCHMARK(BM_LibpngThenCjpeg)->Apply(bench::repeated_ms<kRepetitions>);
BENCHMARK(BM_CaptureReadBackEncode)->Apply(bench::repeated_ms<kRepetitions>);
BENCHMARK(BM_DrawFrame)->Apply(bench::repeated_ms<kRepetitions>);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  bench::print_against(*medians, "BM_LibpngThenCjpeg", "libpng write + cjpeg -quality 75");
  return 0;
}
