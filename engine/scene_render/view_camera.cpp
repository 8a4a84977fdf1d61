/*
 * Turns a camera's settings into pixel rectangles, matrices and rays. The target's size and the
 * fractional viewport give a rectangle in pixels, whose aspect shapes the projection. World points
 * go to the screen through that projection, and screen points come back through a ray that inverts
 * it by hand, so a change to one direction has to be matched in the other. A picture lens takes
 * the place of the field of view in both.
 */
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
  // Two halves of a target 101 pixels wide meet at 50.5, which rounds to 51 for both: the left is
  // 51 wide and the right 50, together 101.
  const int x0 = edge(fraction.x, width), x1 = edge(fraction.x + fraction.width, width);
  const int y0 = edge(fraction.y, height), y1 = edge(fraction.y + fraction.height, height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Declared in detail/viewport.h.
Rect picture_crop(int picture_width, int picture_height, int viewport_width, int viewport_height) {
  Rect uv{0, 0, 1, 1};
  if (picture_width <= 0 || picture_height <= 0 || viewport_width <= 0 || viewport_height <= 0)
    return uv;
  const float pa = static_cast<float>(picture_width) / static_cast<float>(picture_height);
  const float va = static_cast<float>(viewport_width) / static_cast<float>(viewport_height);
  // The side that has too much picture is trimmed equally at both ends, so the viewport is filled
  // without distortion. A 1600 x 800 picture in an 800 x 800 viewport has aspects 2 and 1: width
  // 0.5, starting at 0.25.
  if (pa > va) {
    uv.width = va / pa;
    uv.x = (1 - uv.width) / 2;
  } else {
    uv.height = pa / va;
    uv.y = (1 - uv.height) / 2;
  }
  return uv;
}

void ViewCamera::Awake() {
  serial_ = FrameRenderer::of(world()).track(*this);
}

void ViewCamera::set_field_of_view(float degrees) {
  // An infinite or NaN angle becomes 60 degrees, since a clamp alone would let NaN through to the
  // projection.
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

void ViewCamera::set_picture_lens(std::optional<CameraLens> lens) {
  // An invalid lens counts as none, so the field of view projects again.
  lens_ = lens && lens->valid() ? lens : std::nullopt;
}

Mat4 ViewCamera::projection_for(PixelRect viewport) const {
  // The limits keep the near plane above zero and the far plane beyond it, so the depth range
  // never collapses.
  const float near_plane = std::max(near_clip, 1e-4f);
  const float far_plane = std::max(far_clip, near_plane * 1.001f);
  const float aspect =
      viewport.width > 0 && viewport.height > 0
          ? static_cast<float>(viewport.width) / static_cast<float>(viewport.height)
          : 1.0f;
  Mat4 m = Mat4::perspective(fov_, aspect, near_plane, far_plane);
  if (!lens_ || viewport.width <= 0 || viewport.height <= 0) return m;
  // The part of the picture the viewport shows, in its pixels (rows from the top); a camera
  // point (x, y up, z) lands on picture pixel (fx x / z + cx, -fy y / z + cy), whose centre
  // lies half a pixel on.
  const CameraLens& k = *lens_;
  const Rect crop = picture_crop(k.width, k.height, viewport.width, viewport.height);
  const float u0 = crop.x * static_cast<float>(k.width),
              uw = crop.width * static_cast<float>(k.width);
  const float v0 = crop.y * static_cast<float>(k.height);
  const float vh_px = crop.height * static_cast<float>(k.height);
  // Only the x and y terms are replaced; depth stays as the perspective matrix made it. With a
  // picture 1600 wide, fx 800, cx 799.5 and a square crop 800 wide starting at 400, the scale is 2
  // * 800 / 800 = 2 and the shift 2 * (800 - 400) / 800 - 1 = 0, a centred lens.
  m.m[0][0] = 2 * k.fx / uw;
  m.m[2][0] = 2 * (k.cx + 0.5f - u0) / uw - 1;
  m.m[1][1] = 2 * k.fy / vh_px;
  m.m[2][1] = 1 - 2 * (k.cy + 0.5f - v0) / vh_px;
  return m;
}

Vec3 ViewCamera::world_to_screen_point(Vec3 world) const {
  return project_to_screen(view_projection(), pixel_viewport(), world);
}

Vec3 ViewCamera::screen_to_world_point(Vec3 screen) const {
  const ViewRay ray = screen_point_to_ray({screen.x, screen.y});
  // The ray's direction has a view-axis component of cos(angle off the axis).
  const float along = dot(ray.direction, node().forward());
  const float near_plane = std::max(near_clip, 1e-4f);
  // The wanted z is measured along the view axis from the camera, but the ray starts on the near
  // plane and runs at a slant. With near 0.3, z 10.3 and a ray 60 degrees off the axis, it must
  // travel 10 / 0.5 = 20.
  return ray.at(along > 1e-6f ? (screen.z - near_plane) / along : 0.0f);
}

ViewRay ViewCamera::screen_point_to_ray(Vec2 screen) const {
  const PixelRect v = pixel_viewport();
  const float w = std::max(1, v.width), h = std::max(1, v.height);
  const float ndc_x = (screen.x - static_cast<float>(v.x)) / w * 2 - 1;
  const float ndc_y = (screen.y - static_cast<float>(v.y)) / h * 2 - 1;
  const float near_plane = std::max(near_clip, 1e-4f);
  // In the camera's frame: a point on the plane one unit ahead, then out to the near plane.
  Vec3 local;
  if (lens_) {
    const Mat4 p = projection_for(v);
    // Solves ndc = scale * x / z + shift for x at z = 1, which takes in a lens whose centre is off
    // the middle.
    local = {(ndc_x - p.m[2][0]) / p.m[0][0], (ndc_y - p.m[2][1]) / p.m[1][1], 1.0f};
  } else {
    const float tan_half = std::tan(fov_ * 0.5f * kDegToRad);
    local = {ndc_x * tan_half * aspect(), ndc_y * tan_half, 1.0f};
  }
  const Quat rotation = node().rotation();
  const Vec3 direction = (rotation * local).normalized();
  // The local point has z = 1, so scaling it by the near distance puts the origin exactly on the
  // near plane; the normalized direction would fall short of it away from the axis.
  return {node().position() + rotation * (local * near_plane), direction};
}

ViewCamera* ViewCamera::main_camera(World& world) {
  FrameRenderer* renderer = world.find_service<FrameRenderer>();
  if (!renderer) return nullptr;
  const std::vector<ViewCamera*> cameras = renderer->cameras();
  // The list is in drawing order, so the earliest match wins. The flagged cameras get a pass of
  // their own because one of them is preferred even when it draws offscreen.
  for (ViewCamera* c : cameras)
    if (c->main) return c;
  for (ViewCamera* c : cameras)
    if (!c->target()) return c;
  return nullptr;
}

}  // namespace engine
