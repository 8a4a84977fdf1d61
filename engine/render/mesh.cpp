/*
 * Builds indexed triangle meshes, either from formulas (flat faces, a grid, a sphere) or from OBJ
 * text, and checks or completes their per-vertex arrays. Positions, normals and uvs are parallel:
 * a vertex is pushed to all three at once, and indices refer to it by its place there. The
 * generated shapes push their vertices first, because the shared winding helper reads positions
 * back to decide the order of each triangle's corners. OBJ input gets its winding from the file
 * instead, adjusted for a mirrored x axis. Its normals are computed only after all faces are in.
 */
#include "engine/render/mesh.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "engine/core/log.h"
#include "engine/image/codec.h"

namespace engine {
namespace {

// Front faces wind clockwise seen from the front, which makes cross(b - a, c - a) their normal.
void add_facing(Mesh& mesh, std::uint32_t a, std::uint32_t b, std::uint32_t c, Vec3 facing) {
  // The three vertices must already be in the mesh. `facing` needs only a rough direction, as just
  // the sign of its dot product with the normal counts.
  const Vec3 pa = mesh.positions[a], pb = mesh.positions[b], pc = mesh.positions[c];
  const Vec3 n = cross(pb - pa, pc - pa);
  // The length is twice the triangle's area and the limit is absolute: legs of 1e-7 give 1e-14, so
  // the triangle is dropped. Its vertices stay in the mesh, unused by it.
  if (n.length() < 1e-12f) return;  // degenerate (sphere poles)
  if (dot(n, facing) < 0) std::swap(b, c);
  mesh.indices.insert(mesh.indices.end(), {a, b, c});
}

// A face as a viewer in front of it sees it: u to the right, v up.
void add_face(Mesh& mesh, Vec3 centre, Vec3 right, Vec3 up, Vec3 normal) {
  // `right` and `up` are half extents, from the centre to an edge, so a face 2 wide takes a
  // `right` of length 1.
  const auto base = static_cast<std::uint32_t>(mesh.positions.size());
  // Corners run bottom left, top left, top right, bottom right; the uvs below follow the same
  // order.
  mesh.positions.insert(mesh.positions.end(), {centre - right - up, centre - right + up,
                                               centre + right + up, centre + right - up});
  mesh.uvs.insert(mesh.uvs.end(), {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  mesh.normals.insert(mesh.normals.end(), 4, normal);
  // Both triangles share the diagonal from bottom left to top right.
  add_facing(mesh, base, base + 1, base + 2, normal);
  add_facing(mesh, base, base + 2, base + 3, normal);
}

}  // namespace

// Normals, uvs and colours are optional: each is either empty or holds one entry per position. The
// first broken rule is the one reported.
Status Mesh::validate() const {
  const std::size_t n = positions.size();
  if (!normals.empty() && normals.size() != n)
    return Error{"mesh: " + std::to_string(normals.size()) + " normals for " + std::to_string(n) +
                 " positions"};
  if (!uvs.empty() && uvs.size() != n)
    return Error{"mesh: " + std::to_string(uvs.size()) + " uvs for " + std::to_string(n) +
                 " positions"};
  if (!colors.empty() && colors.size() != n)
    return Error{"mesh: " + std::to_string(colors.size()) + " colours for " + std::to_string(n) +
                 " positions"};
  if (indices.size() % 3 != 0)
    return Error{"mesh: " + std::to_string(indices.size()) + " indices is not whole triangles"};
  // With no positions any index fails here, while a mesh with neither positions nor indices
  // passes.
  for (std::size_t i = 0; i < indices.size(); ++i)
    if (indices[i] >= n)
      return Error{"mesh: index " + std::to_string(i) + " is " + std::to_string(indices[i]) +
                   " but there are " + std::to_string(n) + " positions"};
  return {};
}

// Replaces any normals already there with smooth ones, averaged over the triangles that share a
// vertex index. Vertices at the same place but with different indices are not averaged together,
// so edges split that way stay hard.
void Mesh::compute_normals() {
  normals.assign(positions.size(), Vec3{});
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    // May run on a mesh that was not validated, so a triangle with a bad index is skipped rather
    // than read out of range.
    if (a >= positions.size() || b >= positions.size() || c >= positions.size()) continue;
    // Left unnormalised on purpose: its length grows with the area, so large triangles weigh more
    // in the sum.
    const Vec3 n = cross(positions[b] - positions[a], positions[c] - positions[a]);
    normals[a] += n;
    normals[b] += n;
    normals[c] += n;
  }
  for (Vec3& n : normals) n = n.normalized();
}

// Covers every position, including those no triangle uses; an empty mesh gives a pair of default
// vectors.
std::pair<Vec3, Vec3> Mesh::bounds() const {
  if (positions.empty()) return {};
  Vec3 lo = positions[0], hi = positions[0];
  for (const Vec3& p : positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return {lo, hi};
}

Mesh Mesh::quad(float width, float height) {
  Mesh m;
  add_face(m, {}, {width / 2, 0, 0}, {0, height / 2, 0}, {0, 0, -1});
  return m;
}

// A grid in the xz plane centred on the origin, u along +x and v along +z. With 2 segments it has
// 3 x 3 = 9 vertices and 8 triangles.
Mesh Mesh::plane(float width, float depth, int segments) {
  segments = std::max(segments, 1);
  Mesh m;
  const int n = segments + 1;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = static_cast<float>(i) / segments, v = static_cast<float>(j) / segments;
      m.positions.push_back({(u - 0.5f) * width, 0, (v - 0.5f) * depth});
      m.uvs.push_back({u, v});
      m.normals.push_back(Vec3::up());
    }
  for (int j = 0; j < segments; ++j)
    for (int i = 0; i < segments; ++i) {
      // Vertices are stored row by row, so a + 1 is the next along x and a + n the next along z.
      const auto a = static_cast<std::uint32_t>(j * n + i);
      // In this order x cross z points down, so for positive sizes add_facing swaps the last two
      // corners.
      add_facing(m, a, a + 1, a + n, Vec3::up());
      add_facing(m, a + 1, a + n + 1, a + n, Vec3::up());
    }
  return m;
}

// Each side has its own four vertices, 24 in all, because neighbouring sides need different
// normals and uvs at a shared corner.
Mesh Mesh::cube(float size) {
  Mesh m;
  const float h = size / 2;
  add_face(m, {0, 0, -h}, {h, 0, 0}, {0, h, 0}, {0, 0, -1});   // front, seen from -z
  add_face(m, {0, 0, h}, {-h, 0, 0}, {0, h, 0}, {0, 0, 1});    // back
  add_face(m, {h, 0, 0}, {0, 0, h}, {0, h, 0}, {1, 0, 0});     // right
  add_face(m, {-h, 0, 0}, {0, 0, -h}, {0, h, 0}, {-1, 0, 0});  // left
  add_face(m, {0, h, 0}, {h, 0, 0}, {0, 0, h}, {0, 1, 0});     // top, seen from above
  add_face(m, {0, -h, 0}, {h, 0, 0}, {0, 0, -h}, {0, -1, 0});  // bottom
  return m;
}

// Too small counts are raised to 3 segments and 2 rings, the least that encloses a volume.
Mesh Mesh::sphere(float radius, int segments, int rings, bool inward) {
  segments = std::max(segments, 3);
  rings = std::max(rings, 2);
  Mesh m;
  // One column more than segments: the last lies where the first does but has u = 1 instead of 0,
  // so the texture does not run backwards across the seam.
  const int columns = segments + 1;
  for (int j = 0; j <= rings; ++j) {
    const float v = 1.0f - static_cast<float>(j) / rings;  // top row first
    // v = 1 gives +pi/2, the top pole, and v = 0 gives -pi/2, the bottom one.
    const float latitude = (v - 0.5f) * kPi;
    const float y = std::sin(latitude), r = std::cos(latitude);
    for (int i = 0; i <= segments; ++i) {
      const float u = static_cast<float>(i) / segments;
      const float longitude = (u - 0.5f) * 2 * kPi;
      // Outward the picture's centre faces a viewer on -z; inward it lies ahead on +z.
      const Vec3 dir = {std::sin(longitude) * r, y,
                        (inward ? 1.0f : -1.0f) * std::cos(longitude) * r};
      m.positions.push_back(dir * radius);
      m.normals.push_back(inward ? -dir : dir);
      m.uvs.push_back({u, v});
    }
  }
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const auto a = static_cast<std::uint32_t>(j * columns + i);
      const auto b = a + 1, c = a + columns, d = a + columns + 1;
      // The sphere is centred on the origin, so the midpoint of a cell's diagonal also serves as
      // its outward direction.
      const Vec3 centre = (m.positions[a] + m.positions[d]) / 2;
      const Vec3 facing = inward ? -centre : centre;
      add_facing(m, a, b, c, facing);
      add_facing(m, b, d, c, facing);
    }
  return m;
}

// Returns the first problem as an error naming `source`, never a partly built mesh. Groups and
// objects in the text are merged into one mesh.
Result<Mesh> parse_obj(std::string_view text, std::string_view source) {
  const std::string where(source);
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromString(std::string(text), std::string(), config)) {
    std::string message = reader.Error();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    return Error{"OBJ " + where + ": " + (message.empty() ? "unreadable" : message)};
  }
  if (!reader.Warning().empty()) log_debug("OBJ ", where, ": ", reader.Warning());
  const tinyobj::attrib_t& attrib = reader.GetAttrib();
  const std::size_t position_count = attrib.vertices.size() / 3;
  const std::size_t normal_count = attrib.normals.size() / 3;
  const std::size_t uv_count = attrib.texcoords.size() / 2;

  Mesh mesh;
  bool has_normals = true;
  // OBJ indexes position, normal and uv separately, but a mesh vertex has one index. Each distinct
  // triple becomes one vertex, so a position used with two uvs is stored twice. The map spans all
  // shapes, so they share vertices too.
  std::map<std::tuple<int, int, int>, std::uint32_t> seen;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    const auto& ids = shape.mesh.indices;
    std::size_t offset = 0;
    for (std::size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
      const std::size_t corners = shape.mesh.num_face_vertices[f];
      // The second test keeps the three reads below inside the index array.
      if (corners != 3 || offset + 3 > ids.size())
        return Error{"OBJ " + where + ": face " + std::to_string(f + 1) + " of '" + shape.name +
                     "' has " + std::to_string(corners) + " corners after triangulation"};
      std::uint32_t tri[3];
      for (std::size_t k = 0; k < 3; ++k) {
        const tinyobj::index_t& id = ids[offset + k];
        // A position is required, while a negative normal or uv index means the corner has none.
        // Messages add 1 because OBJ counts from 1.
        if (id.vertex_index < 0 || static_cast<std::size_t>(id.vertex_index) >= position_count)
          return Error{"OBJ " + where + ": face " + std::to_string(f + 1) + " of '" + shape.name +
                       "' refers to vertex " + std::to_string(id.vertex_index + 1) + " of " +
                       std::to_string(position_count)};
        if (id.normal_index >= 0 && static_cast<std::size_t>(id.normal_index) >= normal_count)
          return Error{"OBJ " + where + ": face " + std::to_string(f + 1) +
                       " refers to a missing normal " + std::to_string(id.normal_index + 1)};
        if (id.texcoord_index >= 0 && static_cast<std::size_t>(id.texcoord_index) >= uv_count)
          return Error{"OBJ " + where + ": face " + std::to_string(f + 1) +
                       " refers to a missing texture coordinate " +
                       std::to_string(id.texcoord_index + 1)};
        // One corner without a normal is enough to have all normals recomputed at the end.
        has_normals = has_normals && id.normal_index >= 0;
        const auto key = std::make_tuple(id.vertex_index, id.normal_index, id.texcoord_index);
        // The size is taken before the push below, so it is the index the new vertex will get.
        auto [it, added] = seen.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
        if (added) {
          const float* p = &attrib.vertices[static_cast<std::size_t>(id.vertex_index) * 3];
          // Negating x mirrors the model into the other handedness; normals must be mirrored the
          // same way.
          mesh.positions.push_back({-p[0], p[1], p[2]});
          if (id.normal_index >= 0) {
            const float* n = &attrib.normals[static_cast<std::size_t>(id.normal_index) * 3];
            mesh.normals.push_back({-n[0], n[1], n[2]});
          } else {
            // A placeholder keeps the arrays the same length.
            mesh.normals.push_back({});
          }
          if (id.texcoord_index >= 0) {
            const float* t = &attrib.texcoords[static_cast<std::size_t>(id.texcoord_index) * 2];
            mesh.uvs.push_back({t[0], t[1]});
          } else {
            mesh.uvs.push_back({});
          }
        }
        tri[k] = it->second;
      }
      // Mirroring x turns the winding; swapping two corners turns it back.
      mesh.indices.insert(mesh.indices.end(), {tri[0], tri[2], tri[1]});
      offset += 3;
    }
  }
  if (mesh.indices.empty()) return Error{"OBJ " + where + ": no faces"};
  if (!has_normals) mesh.compute_normals();
  // Without any uvs in the file the array holds only placeholders, and empty is how a mesh says it
  // has none. If only some corners lack uvs, those keep the default value.
  if (uv_count == 0) mesh.uvs.clear();
  return mesh;
}

Result<Mesh> load_obj(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return Error{bytes.error()};
  // The view only borrows `bytes`, which outlives the call.
  return parse_obj(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                   path.string());
}

}  // namespace engine
