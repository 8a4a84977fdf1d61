// One 1080x1920 frame as the AR screen draws it: the camera picture over the whole screen, a
// textured, lit model of about four thousand triangles, a few UI pictures and two lines of
// text; drawn at once, and in tiles on one and on four threads. The reference is a plain copy
// of one full frame buffer, measured in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "engine/render/render.h"
#include "engine/render/tile_renderer.h"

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
    r.clear_depth(target.bounds());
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

// threads: 0 draws at once; 1 or more draws in tiles on that many threads.
std::unique_ptr<TileRenderer> tiles_for(const benchmark::State& state, int arg) {
  const int threads = static_cast<int>(state.range(arg));
  return threads > 0 ? std::make_unique<TileRenderer>(threads) : nullptr;
}

void BM_Frame(benchmark::State& state) {
  Scene& s = scene();
  const Image& picture = state.range(0) ? s.camera_full : s.camera_small;
  const auto tiles = tiles_for(state, 1);
  Rasterizer r(s.target);
  r.draw_in_tiles(tiles.get());
  for (auto _ : state) {
    s.camera(r, picture);
    s.model_pass(r);
    s.ui(r);
    s.text(r);
    r.flush();
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = static_cast<double>(s.model.triangle_count());
}

void BM_CameraPicture(benchmark::State& state) {
  Scene& s = scene();
  const Image& picture = state.range(0) ? s.camera_full : s.camera_small;
  const auto tiles = tiles_for(state, 1);
  Rasterizer r(s.target);
  r.draw_in_tiles(tiles.get());
  for (auto _ : state) {
    s.camera(r, picture);
    r.flush();
    benchmark::ClobberMemory();
  }
}

void BM_Model(benchmark::State& state) {
  Scene& s = scene();
  const auto tiles = tiles_for(state, 1);
  Rasterizer r(s.target);
  r.draw_in_tiles(tiles.get());
  const bool near = state.range(0) != 0;
  for (auto _ : state) {
    s.model_pass(r, near);
    r.flush();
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
  const auto tiles = tiles_for(state, 0);
  Rasterizer r(s.target);
  r.draw_in_tiles(tiles.get());
  for (auto _ : state) {
    s.ui(r);
    s.text(r);
    r.flush();
    benchmark::ClobberMemory();
  }
}

constexpr int kRepetitions = 15;

BENCHMARK(BM_FullFrameCopy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame)
    ->ArgsProduct({{0, 1}, {0, 1, 4}})
    ->ArgNames({"camera_at_screen_size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CameraPicture)
    ->ArgsProduct({{0, 1}, {0, 1, 4}})
    ->ArgNames({"camera_at_screen_size", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Model)
    ->ArgsProduct({{0, 1}, {0, 1, 4}})
    ->ArgNames({"whole_screen", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UiAndText)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  if (!bench::print_against(*medians, "BM_FullFrameCopy", "one full-frame copy")) return 0;
  // Scaling: one thread's time over four times the four threads' time.
  for (const char* name : {"BM_Frame/camera_at_screen_size:1", "BM_Model/whole_screen:1"}) {
    const auto one = medians->find(std::string(name) + "/threads:1");
    const auto four = medians->find(std::string(name) + "/threads:4");
    if (one != medians->end() && four != medians->end() && four->second > 0)
      std::printf("%s: scaling efficiency at 4 threads %.0f%%\n", name,
                  100.0 * one->second / (4.0 * four->second));
  }
  return 0;
}
