// Mesh: indexed triangles with optional normals, texture coordinates and colours, the
// built-in shapes, and Wavefront OBJ loading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/core/result.h"
#include "engine/math/math.h"

namespace engine {

// Front faces wind clockwise as seen from the side they face (left-handed frame).
// Texture coordinates have v pointing up: (0, 0) is the picture's bottom-left corner.
struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;           // empty, or one per position
  std::vector<Vec2> uvs;               // empty, or one per position
  std::vector<Color> colors;           // empty, or one per position
  std::vector<std::uint32_t> indices;  // three per triangle

  std::size_t vertex_count() const { return positions.size(); }
  std::size_t triangle_count() const { return indices.size() / 3; }

  // Whether the attribute arrays and indices agree; the error names the first mismatch.
  Status validate() const;
  // Smooth normals from the faces (area-weighted).
  void compute_normals();
  // Smallest box holding every position: {min, max}; zeros for an empty mesh.
  std::pair<Vec3, Vec3> bounds() const;

  // A width x height rectangle in the xy plane centred on the origin, facing -z (towards a
  // camera that looks along +z), uv (0,0) at its bottom-left.
  static Mesh quad(float width = 1, float height = 1);
  // A width x depth rectangle in the xz plane facing +y, split into segments x segments cells.
  static Mesh plane(float width = 10, float depth = 10, int segments = 1);
  // An axis-aligned cube with its own normals and a full picture on each face.
  static Mesh cube(float size = 1);
  // A UV sphere. Outward: u runs east as seen from outside. Inward (for a viewer at the
  // centre, as 360-degree pictures need): faces and normals point in, and an equirectangular
  // picture appears unmirrored: its centre (u = 0.5) straight ahead along +z, u = 0.75 to +x,
  // its top row (v = 1) overhead.
  static Mesh sphere(float radius = 0.5f, int segments = 32, int rings = 16, bool inward = false);
};

// Wavefront OBJ text, triangulated. OBJ is right-handed: x is mirrored into our left-handed
// frame and the winding turned so faces keep facing out. Materials are not read. `source`
// names the data in errors.
Result<Mesh> parse_obj(std::string_view text, std::string_view source = "OBJ data");

// Lets bundles load their mesh entries as Mesh (untyped loads of mesh entries too).
// register_scene_render_components() calls it.
void register_mesh_decoder();
Result<Mesh> load_obj(const std::filesystem::path& path);

}  // namespace engine
