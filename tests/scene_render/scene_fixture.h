// A world with a small screen and one camera at the origin looking along +z, and helpers to
// read the screen's pixels (x from the left, y up from the bottom).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/scene_render/scene_render.h"

namespace scene_test {

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
  bool near(const Px& o, int tolerance = 2) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance &&
           std::abs(b - o.b) <= tolerance && std::abs(a - o.a) <= tolerance;
  }
};
inline std::ostream& operator<<(std::ostream& out, const Px& p) {
  return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}
inline constexpr Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

inline Px at(const engine::Image& image, int x, int y_up) {
  const std::uint8_t* p = image.pixel(x, image.height - 1 - y_up);
  return {p[0], p[1], p[2], p[3]};
}
inline Px at(const engine::RenderTarget& t, int x, int y_up) {
  return at(t.color(), x, y_up);
}

inline engine::Image solid(int w, int h, Px c) {
  engine::Image image(w, h);
  engine::fill(image, static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
               static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.a));
  return image;
}

class SceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine::register_scene_render_components(); }
  void SetUp() override {
    device().set_screen_size({64, 64});
    world.use_fixed_step(1.0 / 60.0);
    camera = &world.create("Camera").add<engine::ViewCamera>();
    camera->set_field_of_view(90);
    camera->background = engine::Color::black();
    // The runs with QEL_RENDER_THREADS=1 draw on one thread, the others on the hardware's.
    if (const char* threads = std::getenv("QEL_RENDER_THREADS"))
      renderer().set_render_threads(std::atoi(threads));
  }

  engine::Device& device() { return engine::device(world.context()); }
  engine::FrameRenderer& renderer() { return engine::FrameRenderer::of(world); }
  const engine::RenderTarget& screen() { return renderer().screen(); }

  // An unlit drawer of `shape` at `position`, scaled.
  engine::MeshDrawer& drawer(const char* name, engine::MeshShape shape, engine::Vec3 position,
                             engine::Color color, engine::Vec3 scale = engine::Vec3::one()) {
    engine::Node& n = world.create(name);
    n.set_local_position(position);
    n.set_local_scale(scale);
    auto& d = n.add<engine::MeshDrawer>();
    d.shape = shape;
    d.color = color;
    d.lit = false;
    return d;
  }

  engine::World world;
  engine::ViewCamera* camera = nullptr;
};

}  // namespace scene_test
