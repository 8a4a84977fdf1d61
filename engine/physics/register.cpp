/*
 * Describes the collision components to the component registry, tying each field name to the
 * member that holds it, with the shared fields declared once on CollisionShape.
 */
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"
#include "engine/render/mesh.h"

namespace engine {

void register_physics_components() {
  static bool done = false;
  if (done) return;
  // Set before the work, so a repeated call returns at once and adds nothing twice.
  done = true;
  register_mesh_decoder();  // a bundle's collision mesh is one of its mesh entries
  ComponentRegistry& r = component_registry();
  r.add<CollisionShape>("CollisionShape")
      .field("trigger", &CollisionShape::is_trigger)
      .field("center", &CollisionShape::center)
      .field("on_enter", &CollisionShape::on_enter)
      .field("on_leave", &CollisionShape::on_leave);
  // Each concrete shape inherits CollisionShape's entry and adds just the one field that gives its
  // own form.
  r.add<CollisionBox>("CollisionBox").inherits<CollisionShape>().field("size", &CollisionBox::size);
  r.add<CollisionSphere>("CollisionSphere")
      .inherits<CollisionShape>()
      .field("radius", &CollisionSphere::radius);
  r.add<CollisionQuad>("CollisionQuad")
      .inherits<CollisionShape>()
      .field("size", &CollisionQuad::size);
  r.add<CollisionMesh>("CollisionMesh")
      .inherits<CollisionShape>()
      .field("mesh", &CollisionMesh::mesh);
}

}  // namespace engine
