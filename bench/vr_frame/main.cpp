// One frame of the VR screen in headset view at 1920 x 1080 as FrameRenderer draws it from a
// live world: the 360-degree picture (a 2048 x 1024 equirectangular frame, as a movie's
// current picture would be) on the inside of a sphere 20 units across around the viewer,
// split into one view per eye with the divider between them, and the gaze target in front.
// Phone view (one camera, field of view 75) is measured too. Two references run in the same
// process: a plain copy of one full frame buffer, and the AR scene (the camera's picture
// behind a textured, lit model of about three thousand triangles at 1080 x 1920, without the
// interface that bench/ar_frame's AR frame has).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/render/render.h"
#include "engine/scene_render/scene_render.h"
#include "engine/xr/xr.h"

#include "bench/common/median_reporter.h"

using namespace engine;

namespace {

// An equirectangular picture with detail everywhere, so no span is cheaper than a frame's.
std::shared_ptr<Image> panorama(int width, int height) {
  auto image = std::make_shared<Image>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image->pixel(x, y);
      const bool line = x % 64 == 0 || y % 64 == 0;
      p[0] = line ? 255 : static_cast<std::uint8_t>(x * 255 / width);
      p[1] = line ? 255 : static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>(y < height / 2 ? 220 : 60);
      p[3] = 255;
    }
  return image;
}

struct VrScreen {
  World world;
  std::shared_ptr<Image> picture = panorama(2048, 1024);

  VrScreen() {
    register_scene_render_components();
    Device& phone = device(world.context());
    phone.set_screen_size({1080, 1920});
    phone.set_screen_orientation(ScreenOrientation::LandscapeLeft);  // 1920 x 1080
    world.use_fixed_step(1.0 / 60);
    Node& rig = world.create("CameraRig");
    rig.set_local_rotation(Quat::euler({-5, 20, 0}));  // looking a little up and to the right
    ViewCamera& camera = rig.add_child("MainCamera").add<ViewCamera>();
    camera.main = true;
    camera.near_clip = 0.05f;
    camera.background = Color::black();

    Node& sphere = world.create("Sphere");
    sphere.set_local_scale({20, 20, 20});
    MeshDrawer& inside = sphere.add<MeshDrawer>();
    inside.shape = MeshShape::InwardSphere;
    inside.lit = false;
    inside.texture = picture;

    Node& target = world.create("GazeTarget");
    target.set_local_position({0, 0, 4});
    target.set_local_scale({0.6f, 0.6f, 0.6f});
    MeshDrawer& ball = target.add<MeshDrawer>();
    ball.shape = MeshShape::Sphere;
    ball.color = {1, 0.6f, 0.15f, 1};

    XrDisplay& xr = XrDisplay::of(world);
    xr.load_device(std::string(kXrCardboard));
    world.step();
    world.step();  // the device is up
    xr.set_enabled(true);
    world.step();
  }

  void headset(bool on) {
    XrDisplay::of(world).set_enabled(on);
    ViewCamera::main_camera(world)->set_field_of_view(on ? 60.0f : 75.0f);
  }
};

VrScreen& vr() {
  static VrScreen s;
  return s;
}

struct ArScreen {
  World world;
  std::shared_ptr<const Mesh> model =
      std::make_shared<const Mesh>(Mesh::sphere(0.5f, 48, 32));  // 3,008 triangles
  std::shared_ptr<Image> texture = panorama(512, 512);

  ArScreen() {
    register_scene_render_components();
    device(world.context()).set_screen_size({1080, 1920});
    world.use_fixed_step(1.0 / 60);
    ViewCamera& camera = world.create("ARCamera").add<ViewCamera>();
    camera.clear_mode = ClearMode::CameraPicture;
    FrameRenderer::of(world).set_camera_feed(std::make_shared<SampleCameraFeed>(1080, 1920));
    Node& content = world.create("poster01");
    content.set_local_position({0, -0.05f, 1.0f});
    content.set_local_scale({0.4f, 0.4f, 0.4f});
    content.set_local_rotation(Quat::euler({20, 30, 0}));
    MeshDrawer& drawer = content.add<MeshDrawer>();
    drawer.mesh = model;
    drawer.texture = texture;
    world.step();
  }
};

ArScreen& ar() {
  static ArScreen s;
  return s;
}

void BM_FullFrameCopy(benchmark::State& state) {
  Image frame(1920, 1080);
  std::vector<std::uint8_t> copy(frame.rgba.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.rgba.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

// The AR scene without its interface: not bench/ar_frame's BM_ArFrame, hence its own name.
void BM_ArSceneReference(benchmark::State& state) {
  FrameRenderer& renderer = FrameRenderer::of(ar().world);
  renderer.set_render_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    renderer.draw_frame();
    benchmark::ClobberMemory();
  }
}

// The VR frame, the camera turning a little each frame as a held phone does.
void vr_frame(benchmark::State& state, bool headset) {
  VrScreen& s = vr();
  s.headset(headset);
  FrameRenderer& renderer = FrameRenderer::of(s.world);
  renderer.set_render_threads(static_cast<int>(state.range(0)));
  Node& rig = *s.world.find("CameraRig");
  int i = 0;
  for (auto _ : state) {
    rig.set_local_rotation(Quat::euler({-5, 20 + static_cast<float>(i++ % 60) * 0.5f, 0}));
    renderer.draw_frame();
    benchmark::ClobberMemory();
  }
  state.counters["width"] = renderer.screen().width();
  state.counters["height"] = renderer.screen().height();
}

void BM_VrHeadsetFrame(benchmark::State& state) {
  vr_frame(state, true);
}
void BM_VrPhoneFrame(benchmark::State& state) {
  vr_frame(state, false);
}

constexpr int kRepetitions = 15;
BENCHMARK(BM_FullFrameCopy)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ArSceneReference)
    ->Arg(1)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VrHeadsetFrame)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VrPhoneFrame)
    ->Arg(1)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  auto medians = bench::run_benchmarks(argc, argv);
  if (!medians) return 1;
  if (!bench::print_against(*medians, "BM_FullFrameCopy", "one full-frame copy")) return 0;
  const auto headset = medians->find("BM_VrHeadsetFrame/threads:1");
  const auto ar_frame = medians->find("BM_ArSceneReference/threads:1");
  if (headset != medians->end()) {
    std::printf("goal: the headset frame on one thread at most 8 ms: %s\n",
                headset->second <= 8.0 ? "met" : "NOT met");
    if (ar_frame != medians->end() && ar_frame->second > 0)
      std::printf("the headset frame is %.2fx the AR scene\n", headset->second / ar_frame->second);
  }
  return 0;
}
