// One 1080x1920 frame as the AR screen draws it: the camera picture over the whole screen, a
// textured, lit model of about four thousand triangles, a few UI pictures and two lines of
// text. The reference is a plain copy of one full frame buffer, measured in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/render/render.h"

#include "bench/common/median_reporter.h"

using namespace engine;

namespace {

constexpr int kWidth = 1080, kHeight = 1920;

// A camera-like picture: smooth light falloff with some texture and grain.
Image camera_picture(int w, int h) {
  Image image(w, h);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 28) - 8;
      const float fx = static_cast<float>(x) / w, fy = static_cast<float>(y) / h;
      const float shade = 0.6f + 0.4f * std::sin(fx * 6.0f) * std::cos(fy * 4.0f);
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(std::clamp(150 * shade + grain, 0.0f, 255.0f));
      p[1] = static_cast<std::uint8_t>(std::clamp(130 * shade + fx * 60 + grain, 0.0f, 255.0f));
      p[2] = static_cast<std::uint8_t>(std::clamp(110 * shade + fy * 80 + grain, 0.0f, 255.0f));
      p[3] = 255;
    }
  return image;
}

Image checker(int size, int cells) {
  Image image(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool on = ((x * cells / size) + (y * cells / size)) % 2 == 0;
      std::uint8_t* p = image.pixel(x, y);
      p[0] = on ? 230 : 40;
      p[1] = on ? 200 : 90;
      p[2] = on ? 60 : 160;
      p[3] = 255;
    }
  return image;
}

struct Scene {
  RenderTarget target{kWidth, kHeight};
  Image camera_small = camera_picture(720, 1280);  // a typical camera feed, scaled up
  Image camera_full = camera_picture(kWidth, kHeight);
  Image model_texture = checker(512, 16);
  Image button = checker(128, 4);
  Mesh model = Mesh::sphere(1.0f, 64, 32);
  std::shared_ptr<Font> font;
  Mat4 view_projection = Mat4::perspective(60, static_cast<float>(kWidth) / kHeight, 0.1f, 100);
  // About a quarter of the screen, as a model standing on a marker fills it.
  Mat4 model_matrix = Mat4::trs({0, 0, 4.2f}, Quat::euler({20, 30, 0}), {1, 1, 1});
  // Walked up to: the model covers every pixel of the screen.
  Mat4 near_model_matrix = Mat4::trs({0, 0, 1.4f}, Quat::euler({20, 30, 0}), {1, 1, 1});

  Scene() {
    auto f = Font::load_default();
    if (f) font = *f;
    target.clear(Color::black());
  }

  void camera(Rasterizer& r, const Image& picture) {
    QuadStyle background;
    background.texture = &picture;
    background.blend = false;
    r.draw_rect({0, 0, kWidth, kHeight}, background);
  }

  void model_pass(Rasterizer& r, bool near = false) {
    target.clear_depth();
    Material m;
    m.texture = &model_texture;
    m.lit = true;
    r.draw_mesh(model, near ? near_model_matrix : model_matrix, view_projection, m);
  }

  void ui(Rasterizer& r) {
    QuadStyle panel;
    panel.color = {0, 0, 0, 0.55f};
    r.draw_rect({40, 60, 1000, 260}, panel);  // the bottom bar
    QuadStyle icon;
    icon.texture = &button;
    r.draw_rect({80, 100, 180, 180}, icon);
    r.draw_rect({820, 100, 180, 180}, icon);
    QuadStyle ring;
    ring.color = {1, 1, 1, 0.9f};
    ring.fill_method = FillMethod::Radial360;
    ring.fill_origin = 2;
    ring.fill_amount = 0.62f;
    r.draw_rect({465, 1585, 150, 150}, ring);  // a gaze-style progress ring
    QuadStyle bar;
    bar.color = {0.2f, 0.8f, 0.3f, 1};
    bar.fill_method = FillMethod::Horizontal;
    bar.fill_amount = 0.42f;
    r.draw_rect({140, 1800, 800, 24}, bar);  // the download bar
  }

  void text(Rasterizer& r) {
    if (!font) return;
    TextStyle s;
    s.size = 48;
    s.color = Color::white();
    s.align = TextAlign::Center;
    s.vertical_align = TextVerticalAlign::Middle;
    font->draw(r, "保存に失敗しました", {40, 300, 1000, 80}, s);
    s.size = 32;
    font->draw(r, "ストレージへのアクセスが許可されておりません。", {40, 220, 1000, 60}, s);
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_FullFrameCopy(benchmark::State& state) {
  Scene& s = scene();
  std::vector<std::uint8_t> copy(s.target.color().rgba.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), s.target.color().rgba.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_Frame(benchmark::State& state) {
  Scene& s = scene();
  const Image& picture = state.range(0) ? s.camera_full : s.camera_small;
  Rasterizer r(s.target);
  for (auto _ : state) {
    s.camera(r, picture);
    s.model_pass(r);
    s.ui(r);
    s.text(r);
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = static_cast<double>(s.model.triangle_count());
}

void BM_CameraPicture(benchmark::State& state) {
  Scene& s = scene();
  const Image& picture = state.range(0) ? s.camera_full : s.camera_small;
  Rasterizer r(s.target);
  for (auto _ : state) {
    s.camera(r, picture);
    benchmark::ClobberMemory();
  }
}

void BM_Model(benchmark::State& state) {
  Scene& s = scene();
  Rasterizer r(s.target);
  const bool near = state.range(0) != 0;
  for (auto _ : state) {
    s.model_pass(r, near);
    benchmark::ClobberMemory();
  }
  // Share of the screen the model covers: the pixels that received its depth.
  std::size_t covered = 0;
  for (int row = 0; row < kHeight; ++row)
    for (int x = 0; x < kWidth; ++x) covered += s.target.depth_row(row)[x] < 1.0f;
  state.counters["screen_share"] = static_cast<double>(covered) / (kWidth * kHeight);
}

void BM_UiAndText(benchmark::State& state) {
  Scene& s = scene();
  Rasterizer r(s.target);
  for (auto _ : state) {
    s.ui(r);
    s.text(r);
    benchmark::ClobberMemory();
  }
}

constexpr int kRepetitions = 15;

BENCHMARK(BM_FullFrameCopy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("camera_at_screen_size")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CameraPicture)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("camera_at_screen_size")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Model)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole_screen")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UiAndText)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  bench::print_against(*medians, "BM_FullFrameCopy", "one full-frame copy");
  return 0;
}
