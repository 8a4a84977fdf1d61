// ViewCamera: a point of view that draws the scene into the screen or an offscreen target.
//
// Screen points, here and in the whole drawing layer, are pixels with x from the left and y
// up from the bottom edge (the UI's rectangles use the same frame); pixel (0, 0) covers
// x 0..1, y 0..1. A camera looks along its node's forward axis (+z) with y up; its view
// ignores the node's scale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/core/component.h"
#include "engine/math/camera_lens.h"
#include "engine/math/math.h"
#include "engine/render/render_target.h"

namespace engine {

// What a camera does to its viewport before drawing.
enum class ClearMode {
  Color,          // the background colour, and the depth
  CameraPicture,  // the AR camera's picture (see CameraFeed), and the depth
  DepthOnly,      // the depth only: draws over what earlier cameras left
  Nothing,        // neither: draws over what is there, depth included
};

inline constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;

// A ray through a screen point: from the near plane, direction of unit length.
struct ViewRay {
  Vec3 origin;
  Vec3 direction;
  Vec3 at(float distance) const { return origin + direction * distance; }
};

class ViewCamera : public Component {
 public:
  // --- settings (layout fields of the same names)
  float near_clip = 0.3f;
  float far_clip = 1000.0f;
  std::uint32_t culling_mask = kAllLayers;  // bit n: draws objects on layer n
  float depth = 0;                          // lower depths draw first
  ClearMode clear_mode = ClearMode::Color;
  Color background{0.19f, 0.3f, 0.47f, 1};
  Rect viewport{0, 0, 1, 1};  // the part of the target drawn into, in fractions, y up
  bool main = false;          // preferred by main()

  // Vertical field of view in degrees, held to 1..179. Setting it tells the renderer's
  // observers (the trace's `camera.fov`).
  float field_of_view() const { return fov_; }
  void set_field_of_view(float degrees);

  // While a lens is set the projection is the real camera's, cut to the viewport the way
  // its picture is cut to fill it, so that what the scene draws lands on what the picture
  // shows; the field of view is then unused. Cleared, the field of view projects again.
  const std::optional<CameraLens>& picture_lens() const { return lens_; }
  void set_picture_lens(std::optional<CameraLens> lens);

  // nullptr draws to the screen. An offscreen target keeps its own size; the camera's
  // aspect follows the target it draws into.
  const std::shared_ptr<RenderTarget>& target() const { return target_; }
  void set_target(std::shared_ptr<RenderTarget> target) { target_ = std::move(target); }

  // The size in pixels of the current target: the offscreen target, or the screen.
  Vec2 target_size() const;
  // The viewport in pixels of the current target.
  PixelRect pixel_viewport() const;
  float aspect() const;

  // World to the camera's own frame (x right, y up, z forward), without scale.
  Mat4 view_matrix() const;
  Mat4 projection_matrix() const { return projection_for(pixel_viewport()); }
  // The projection onto a viewport of that size (another target's, when drawn into one).
  Mat4 projection_for(PixelRect viewport) const;
  Mat4 view_projection() const { return projection_matrix() * view_matrix(); }

  // A world point as seen on the target: x and y in pixels (y up), z its distance in front
  // of the camera along the view axis (negative behind).
  Vec3 world_to_screen_point(Vec3 world) const;
  // The world point at screen (x, y) and distance z in front of the camera.
  Vec3 screen_to_world_point(Vec3 screen) const;
  ViewRay screen_point_to_ray(Vec2 screen) const;

  // The camera drawing order: by depth, then the order the cameras woke in.
  std::uint64_t serial() const { return serial_; }

  void Awake() override;

  // The camera the application calls main: the first active, enabled camera with `main`
  // set, else the first one drawing to the screen in drawing order; nullptr when none.
  static ViewCamera* main_camera(World& world);

 private:
  friend void register_scene_render_components();
  float fov_ = 60.0f;
  std::optional<CameraLens> lens_;
  std::shared_ptr<RenderTarget> target_;
  std::uint64_t serial_ = 0;
};

}  // namespace engine
