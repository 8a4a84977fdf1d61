// MeshDrawer: draws a mesh at its node's place, with a colour and a picture, for every camera
// whose culling mask holds the node's layer. It is a Showable renderer: while disabled it
// draws nothing (the AR tracking relay hides a lost marker's content this way).
//
//   {"type": "MeshDrawer", "fields": {"shape": "InwardSphere", "lit": false,
//                                     "texture": "poster.png", "color": [1, 1, 1]}}
#pragma once

#include <memory>

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/core/showable.h"
#include "engine/image/image.h"
#include "engine/math/math.h"
#include "engine/render/mesh.h"

namespace engine {

class MovieComponent;

// The built-in shapes, each of unit size and centred on the origin.
enum class MeshShape {
  None,
  Quad,          // 1 x 1 in the xy plane, facing -z (a camera looking along +z sees it)
  Cube,          // 1 x 1 x 1
  Sphere,        // diameter 1
  InwardSphere,  // diameter 1, seen from inside: the surface of a 360-degree picture
  Plane,         // 10 x 10 in the xz plane, facing +y
};

// The shared mesh of a built-in shape (nullptr for None).
const Mesh* shape_mesh(MeshShape shape);

// Which faces are drawn.
enum class FaceSides { Front, Back, Both };

class MeshDrawer : public Component, public Showable {
 public:
  MeshShape shape = MeshShape::None;
  // A mesh asset (a bundle's model); drawn instead of `shape` when set.
  std::shared_ptr<const Mesh> mesh;
  Color color = Color::white();  // multiplies the picture; its alpha fades transparent draws
  std::shared_ptr<const Image> texture;
  // The movie whose current picture is drawn instead of `texture`. When unset, a movie on
  // the same node, or one whose `surface` names this node, provides it.
  Ref<MovieComponent> movie;
  bool lit = true;           // shaded by the renderer's light (meshes with normals)
  bool transparent = false;  // alpha-blended, drawn after the opaque ones, far to near
  bool depth_test = true;
  FaceSides sides = FaceSides::Front;

  ShowableKind showable_kind() const override { return ShowableKind::Renderer; }
  void Awake() override;

  // The mesh drawn: the asset, else the shape's, else nullptr.
  const Mesh* drawn_mesh() const { return mesh ? mesh.get() : shape_mesh(shape); }
};

}  // namespace engine
