// One frame of the AR screen at 1080 x 1920 as FrameRenderer draws it from a live scene: the
// camera's picture behind everything, a textured, lit model of about three thousand
// triangles standing on the marker, the scanning line, and the download display with its
// bar and percentage text. Two references run in the same process: a plain copy of one
// full frame buffer (the floor), and the same pictures drawn straight through the
// rasteriser with no scene (what the scene layer adds is the difference).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/render/render.h"
#include "engine/render/tile_renderer.h"
#include "engine/scene_render/scene_render.h"
#include "engine/ui/ui.h"

#include "bench/common/median_reporter.h"

using namespace engine;

namespace {

constexpr int kWidth = 1080, kHeight = 1920;

std::shared_ptr<Image> checker(int size, int cells) {
  auto image = std::make_shared<Image>(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool on = ((x * cells / size) + (y * cells / size)) % 2 == 0;
      std::uint8_t* p = image->pixel(x, y);
      p[0] = on ? 230 : 40;
      p[1] = on ? 200 : 90;
      p[2] = on ? 60 : 160;
      p[3] = 255;
    }
  return image;
}

// The scanning line's picture: a thin bright core fading out above and below.
std::shared_ptr<Image> scan_line() {
  auto image = std::make_shared<Image>(4, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 4; ++x) {
      const float d = std::abs(y - 15.5f) / 16.0f;
      std::uint8_t* p = image->pixel(x, y);
      p[0] = 120;
      p[1] = 230;
      p[2] = 255;
      p[3] = static_cast<std::uint8_t>(255 * (1 - d) * (1 - d));
    }
  return image;
}

UiRect& element(Node& parent, const char* name, Vec2 amin, Vec2 amax, Vec2 pos, Vec2 size) {
  Node& n = parent.add_child(name);
  UiRect& r = n.add<UiRect>();
  r.set_anchors(amin, amax);
  r.set_anchored_position(pos);
  r.set_size_delta(size);
  return r;
}

struct ArScreen {
  World world;
  std::shared_ptr<Image> model_texture = checker(512, 16);
  std::shared_ptr<Image> line = scan_line();
  std::shared_ptr<const Mesh> model =
      std::make_shared<const Mesh>(Mesh::sphere(0.5f, 48, 32));  // 3,008 triangles
  UiImage* bar = nullptr;
  UiText* percent = nullptr;

  ArScreen() {
    register_scene_render_components();
    register_ui_components();
    device(world.context()).set_screen_size({kWidth, kHeight});
    world.use_fixed_step(1.0 / 60);
    ViewCamera& camera = world.create("ARCamera").add<ViewCamera>();
    camera.clear_mode = ClearMode::CameraPicture;
    camera.set_field_of_view(60);
    auto feed = std::make_shared<SampleCameraFeed>(kWidth, kHeight);
    FrameRenderer::of(world).set_camera_feed(feed);

    // The model on the marker, 0.4 m across at 1 m: about a third of the screen's width.
    Node& target = world.create("ImageTarget");
    target.set_local_position({0, -0.05f, 1.0f});
    Node& content = target.add_child("poster01");
    content.set_local_scale({0.4f, 0.4f, 0.4f});
    content.set_local_rotation(Quat::euler({20, 30, 0}));
    MeshDrawer& drawer = content.add<MeshDrawer>();
    drawer.mesh = model;
    drawer.texture = model_texture;

    Node& canvas = world.create("Canvas");
    canvas.add<UiRect>();
    canvas.add<UiCanvas>();
    UiRect& area = element(canvas, "ScanningArea", {0, 0}, {1, 1}, {0, 0}, {0, 0});
    UiRect& line_rect = element(area.node(), "Bar", {0, 0}, {1, 0}, {0, 1200}, {0, 48});
    UiImage& line_image = line_rect.node().add<UiImage>();
    line_image.sprite = {line, {}};
    line_image.raycast_target = false;

    UiRect& loading = element(canvas, "Loading", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -300}, {800, 220});
    loading.node().add<UiImage>().color = {0, 0, 0, 0.6f};
    UiRect& back = element(loading.node(), "BarBack", {0, 0}, {1, 0}, {0, 50}, {-80, 36});
    back.node().add<UiImage>().color = {1, 1, 1, 0.25f};
    UiRect& fill = element(loading.node(), "ProgressBar", {0, 0}, {1, 0}, {0, 50}, {-80, 36});
    bar = &fill.node().add<UiImage>();
    bar->color = {0.3f, 0.85f, 0.4f, 1};
    bar->fill_method = ImageFill::Horizontal;
    bar->set_fill_amount(0.42f);
    UiRect& text = element(loading.node(), "Percent", {0, 1}, {1, 1}, {0, -70}, {0, 100});
    percent = &text.node().add<UiText>();
    percent->text = "42%";
    percent->font_size = 64;
    percent->color = Color::white();
    percent->alignment = TextPlacement::MiddleCenter;

    world.step();  // wakes everything, makes the feed's picture, loads the font
  }
};

ArScreen& screen() {
  static ArScreen s;
  return s;
}

void BM_FullFrameCopy(benchmark::State& state) {
  const RenderTarget& target = FrameRenderer::of(screen().world).screen();
  std::vector<std::uint8_t> copy(target.color().rgba.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), target.color().rgba.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// The camera's picture alone as the frame draws it behind everything (its strips on one
// thread, the depth cleared with it): against the frame copy, what the backdrop costs over
// moving its bytes.
void BM_CameraPicture(benchmark::State& state) {
  std::shared_ptr<const Image> picture = FrameRenderer::of(screen().world).camera_feed().picture();
  RenderTarget target(kWidth, kHeight);
  TileRenderer tiles(1);
  Rasterizer r(target);
  r.draw_in_tiles(&tiles);
  r.set_depth_kept(false);
  QuadStyle background;
  background.texture = picture.get();
  background.blend = false;
  for (auto _ : state) {
    r.clear_depth(target.bounds());
    r.draw_rect({0, 0, kWidth, kHeight}, background);
    r.flush();
    benchmark::ClobberMemory();
  }
}

// CPU time of every thread of the process, in milliseconds.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The frame as the Render phase draws it, its tiles on `threads` threads. `all_threads_cpu`
// is the CPU time of all the threads per frame: with perfect scaling it stays what one
// thread takes.
void BM_ArFrame(benchmark::State& state) {
  ArScreen& s = screen();
  FrameRenderer& renderer = FrameRenderer::of(s.world);
  renderer.set_render_threads(static_cast<int>(state.range(0)));
  renderer.draw_frame();  // the threads up and their buffers made
  int i = 0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) {
    // The display changes as a download runs: new fill, new text.
    const int p = 10 + (i++ % 80);
    s.bar->set_fill_amount(p / 100.0f);
    s.percent->text = std::to_string(p) + "%";
    renderer.draw_frame();
    benchmark::ClobberMemory();
  }
  state.counters["all_threads_cpu_ms"] =
      (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
  state.counters["triangles"] = static_cast<double>(s.model->triangle_count());
  renderer.set_render_threads(0);
}

// A whole frame of the world: the drawing plus layout, hooks and the rest of World::step.
void BM_ArWorldStep(benchmark::State& state) {
  ArScreen& s = screen();
  for (auto _ : state) {
    s.world.step();
    benchmark::ClobberMemory();
  }
}

// The same pictures drawn straight through the rasteriser, placed by hand.
void BM_RasterOnly(benchmark::State& state) {
  ArScreen& s = screen();
  FrameRenderer& renderer = FrameRenderer::of(s.world);
  std::shared_ptr<const Image> picture = renderer.camera_feed().picture();
  RenderTarget target(kWidth, kHeight);
  Rasterizer r(target);
  auto font = Font::load_default();
  const Mat4 vp = Mat4::perspective(60, static_cast<float>(kWidth) / kHeight, 0.3f, 1000);
  const Mat4 model = Mat4::trs({0, -0.05f, 1.0f}, Quat::euler({20, 30, 0}), {0.4f, 0.4f, 0.4f});
  for (auto _ : state) {
    target.clear_depth();
    QuadStyle background;
    background.texture = picture.get();
    background.blend = false;
    r.draw_rect({0, 0, kWidth, kHeight}, background);
    Material m;
    m.texture = s.model_texture.get();
    m.lit = true;
    r.draw_mesh(*s.model, model, vp, m);
    QuadStyle line;
    line.texture = s.line.get();
    r.draw_rect({0, 1200 - 24, kWidth, 48}, line);
    QuadStyle panel;
    panel.color = {0, 0, 0, 0.6f};
    r.draw_rect({140, 550, 800, 220}, panel);
    QuadStyle back;
    back.color = {1, 1, 1, 0.25f};
    r.draw_rect({180, 582, 720, 36}, back);
    QuadStyle fill;
    fill.color = {0.3f, 0.85f, 0.4f, 1};
    fill.fill_method = FillMethod::Horizontal;
    fill.fill_amount = 0.42f;
    r.draw_rect({180, 582, 720, 36}, fill);
    if (font) {
      TextStyle t;
      t.size = 64;
      t.color = Color::white();
      t.align = TextAlign::Center;
      t.vertical_align = TextVerticalAlign::Middle;
      (*font)->draw(r, "42%", {140, 650, 800, 100}, t);
    }
    benchmark::ClobberMemory();
  }
}

constexpr int kRepetitions = 15;
BENCHMARK(BM_FullFrameCopy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CameraPicture)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RasterOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ArFrame)
    ->Arg(1)
    ->Arg(4)
    ->Arg(TileRenderer::hardware_threads())
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ArWorldStep)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  if (!bench::print_against(*medians, "BM_FullFrameCopy", "one full-frame copy")) return 0;
  const auto one = medians->find("BM_ArFrame/threads:1");
  const auto four = medians->find("BM_ArFrame/threads:4");
  if (one != medians->end())
    std::printf("goal: one thread at most 4 ms: %s\n", one->second <= 4.0 ? "met" : "NOT met");
  if (four != medians->end())
    std::printf("goal: four threads at most 1.5 ms: %s\n", four->second <= 1.5 ? "met" : "NOT met");
  if (one != medians->end() && four != medians->end() && four->second > 0)
    std::printf("scaling efficiency at 4 threads: %.0f%% (goal 70%%)\n",
                100.0 * one->second / (4.0 * four->second));
  return 0;
}
