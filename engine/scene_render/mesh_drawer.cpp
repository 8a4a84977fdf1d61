#include "engine/scene_render/mesh_drawer.h"

#include "engine/scene_render/frame_renderer.h"

namespace engine {

void MeshDrawer::Awake() {
  FrameRenderer::of(world()).track(*this);
}

const Mesh* shape_mesh(MeshShape shape) {
  // Made on first use and kept for the program's life: every drawer of a shape shares one.
  static const Mesh quad = Mesh::quad(1, 1);
  static const Mesh cube = Mesh::cube(1);
  static const Mesh sphere = Mesh::sphere(0.5f, 32, 16, false);
  static const Mesh inward = Mesh::sphere(0.5f, 64, 32, true);
  static const Mesh plane = Mesh::plane(10, 10, 1);
  switch (shape) {
    case MeshShape::Quad:
      return &quad;
    case MeshShape::Cube:
      return &cube;
    case MeshShape::Sphere:
      return &sphere;
    case MeshShape::InwardSphere:
      return &inward;
    case MeshShape::Plane:
      return &plane;
    case MeshShape::None:
      break;
  }
  return nullptr;
}

}  // namespace engine
