#include "engine/scene_render/view_camera.h"

#include <algorithm>
#include <cmath>

#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/scene_render/detail/viewport.h"
#include "engine/scene_render/frame_renderer.h"

namespace engine {

// Declared in detail/viewport.h.
PixelRect viewport_pixels(Rect fraction, int width, int height) {
  // Edges rounded independently, so two cameras sharing an edge share it to the pixel.
  const auto edge = [](float f, int size) {
    return static_cast<int>(std::lround(clamp01(f) * static_cast<float>(size)));
  };
  const int x0 = edge(fraction.x, width), x1 = edge(fraction.x + fraction.width, width);
  const int y0 = edge(fraction.y, height), y1 = edge(fraction.y + fraction.height, height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void ViewCamera::Awake() {
  serial_ = FrameRenderer::of(world()).track(*this);
}

void ViewCamera::set_field_of_view(float degrees) {
  fov_ = std::isfinite(degrees) ? std::clamp(degrees, 1.0f, 179.0f) : 60.0f;
  if (in_world())
    if (FrameRenderer* r = world().find_service<FrameRenderer>())
      r->fov_changed.invoke(*this, fov_);
}

Vec2 ViewCamera::target_size() const {
  if (target_) return {static_cast<float>(target_->width()), static_cast<float>(target_->height())};
  if (!in_world()) return {};
  const ScreenSize s = device(context()).screen_size();
  return {static_cast<float>(s.width), static_cast<float>(s.height)};
}

PixelRect ViewCamera::pixel_viewport() const {
  const Vec2 size = target_size();
  return viewport_pixels(viewport, static_cast<int>(size.x), static_cast<int>(size.y));
}

float ViewCamera::aspect() const {
  const PixelRect v = pixel_viewport();
  return v.width > 0 && v.height > 0 ? static_cast<float>(v.width) / static_cast<float>(v.height)
                                     : 1.0f;
}

Mat4 ViewCamera::view_matrix() const {
  return Mat4::trs(node().position(), node().rotation(), Vec3::one()).inverse();
}

Mat4 ViewCamera::projection_matrix() const {
  const float near_plane = std::max(near_clip, 1e-4f);
  const float far_plane = std::max(far_clip, near_plane * 1.001f);
  return Mat4::perspective(fov_, aspect(), near_plane, far_plane);
}

Vec3 ViewCamera::world_to_screen_point(Vec3 world) const {
  return project_to_screen(view_projection(), pixel_viewport(), world);
}

Vec3 ViewCamera::screen_to_world_point(Vec3 screen) const {
  const ViewRay ray = screen_point_to_ray({screen.x, screen.y});
  // The ray's direction has a view-axis component of cos(angle off the axis).
  const float along = dot(ray.direction, node().forward());
  const float near_plane = std::max(near_clip, 1e-4f);
  return ray.at(along > 1e-6f ? (screen.z - near_plane) / along : 0.0f);
}

ViewRay ViewCamera::screen_point_to_ray(Vec2 screen) const {
  const PixelRect v = pixel_viewport();
  const float w = std::max(1, v.width), h = std::max(1, v.height);
  const float ndc_x = (screen.x - static_cast<float>(v.x)) / w * 2 - 1;
  const float ndc_y = (screen.y - static_cast<float>(v.y)) / h * 2 - 1;
  const float near_plane = std::max(near_clip, 1e-4f);
  const float tan_half = std::tan(fov_ * 0.5f * kDegToRad);
  // In the camera's frame: a point on the plane one unit ahead, then out to the near plane.
  const Vec3 local{ndc_x * tan_half * aspect(), ndc_y * tan_half, 1.0f};
  const Quat rotation = node().rotation();
  const Vec3 direction = (rotation * local).normalized();
  return {node().position() + rotation * (local * near_plane), direction};
}

ViewCamera* ViewCamera::main_camera(World& world) {
  FrameRenderer* renderer = world.find_service<FrameRenderer>();
  if (!renderer) return nullptr;
  const std::vector<ViewCamera*> cameras = renderer->cameras();
  for (ViewCamera* c : cameras)
    if (c->main) return c;
  for (ViewCamera* c : cameras)
    if (!c->target()) return c;
  return nullptr;
}

}  // namespace engine
