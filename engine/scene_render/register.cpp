/*
 * Makes the scene's camera and mesh components known to the component registry, so that their
 * fields can be reached by name. The enum name tables are entered first, followed by the
 * components whose fields use those enums. The strings are the names that layout data has to
 * spell, so renaming one breaks the layouts that use it, while renaming the C++ member behind it
 * does not.
 */
#include "engine/ar/tracking.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/render/mesh.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/scene_render/mesh_drawer.h"
#include "engine/scene_render/target_pose_camera.h"
#include "engine/ui/ui.h"
#include "engine/video/movie_component.h"

namespace engine {

void register_scene_render_components() {
  static bool done = false;
  // The flag is set before any work, so a repeated or nested call returns at once and nothing is
  // entered twice.
  if (done) return;
  done = true;
  register_mesh_decoder();
  ComponentRegistry& r = component_registry();
  r.add_enum<ClearMode>({{"Color", ClearMode::Color},
                         {"CameraPicture", ClearMode::CameraPicture},
                         {"DepthOnly", ClearMode::DepthOnly},
                         {"Nothing", ClearMode::Nothing}});
  r.add_enum<MeshShape>({{"None", MeshShape::None},
                         {"Quad", MeshShape::Quad},
                         {"Cube", MeshShape::Cube},
                         {"Sphere", MeshShape::Sphere},
                         {"InwardSphere", MeshShape::InwardSphere},
                         {"Plane", MeshShape::Plane}});
  r.add_enum<FaceSides>(
      {{"Front", FaceSides::Front}, {"Back", FaceSides::Back}, {"Both", FaceSides::Both}});
  // The field of view is bound to the private member itself, which the friend declaration in
  // ViewCamera permits. Limiting the angle and raising fov_changed belong to the set_field_of_view
  // method, registered last.
  r.add<ViewCamera>("ViewCamera")
      .field("field_of_view", &ViewCamera::fov_)
      .field("near_clip", &ViewCamera::near_clip)
      .field("far_clip", &ViewCamera::far_clip)
      .field("culling_mask", &ViewCamera::culling_mask)
      .field("depth", &ViewCamera::depth)
      .field("clear_mode", &ViewCamera::clear_mode)
      .field("background", &ViewCamera::background)
      .field("viewport", &ViewCamera::viewport)
      .field("main", &ViewCamera::main)
      .method("set_field_of_view", &ViewCamera::set_field_of_view);
  r.add<TargetPoseCamera>("TargetPoseCamera").field("target", &TargetPoseCamera::target);
  r.add<MeshDrawer>("MeshDrawer")
      .field("shape", &MeshDrawer::shape)
      .field("mesh", &MeshDrawer::mesh)
      .field("color", &MeshDrawer::color)
      .field("texture", &MeshDrawer::texture)
      .field("movie", &MeshDrawer::movie)
      .field("lit", &MeshDrawer::lit)
      .field("transparent", &MeshDrawer::transparent)
      .field("depth_test", &MeshDrawer::depth_test)
      .field("sides", &MeshDrawer::sides);
}

}  // namespace engine
