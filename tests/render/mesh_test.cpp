#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/render/mesh.h"
#include "engine/render/rasterizer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

// Every triangle's winding normal must agree with the mesh's own normals.
void expect_faces_agree_with_normals(const Mesh& m, const char* name) {
  ASSERT_TRUE(m.validate().ok()) << name << ": " << m.validate().error();
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const Vec3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]],
               c = m.positions[m.indices[t + 2]];
    const Vec3 n =
        m.normals[m.indices[t]] + m.normals[m.indices[t + 1]] + m.normals[m.indices[t + 2]];
    ASSERT_GT(dot(cross(b - a, c - a), n), 0) << name << " triangle " << t / 3;
  }
}

// Red = u, green = v across a 256x256 picture (row 0 is v = 1).
Image uv_picture() {
  Image image(256, 256);
  for (int row = 0; row < 256; ++row)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* p = image.pixel(x, row);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(255 - row);
      p[3] = 255;
    }
  return image;
}

}  // namespace

TEST(Mesh, BuiltInShapesAreConsistentAndFaceOutwards) {
  expect_faces_agree_with_normals(Mesh::quad(2, 1), "quad");
  expect_faces_agree_with_normals(Mesh::plane(4, 4, 3), "plane");
  expect_faces_agree_with_normals(Mesh::cube(1), "cube");
  expect_faces_agree_with_normals(Mesh::sphere(1, 24, 12), "sphere");
  expect_faces_agree_with_normals(Mesh::sphere(1, 24, 12, true), "inward sphere");
  EXPECT_EQ(Mesh::cube().triangle_count(), 12u);
  EXPECT_EQ(Mesh::plane(1, 1, 3).triangle_count(), 18u);
  const auto [lo, hi] = Mesh::sphere(2).bounds();
  EXPECT_NEAR(lo.y, -2, 1e-4);
  EXPECT_NEAR(hi.x, 2, 0.05);
  // Inward normals point at the centre.
  const Mesh inside = Mesh::sphere(1, 8, 4, true);
  EXPECT_LT(dot(inside.normals[10], inside.positions[10]), 0);
}

TEST(Mesh, ValidateNamesTheFirstMismatch) {
  Mesh m = Mesh::quad();
  m.indices.push_back(0);
  EXPECT_NE(m.validate().error().find("whole triangles"), std::string::npos);
  m = Mesh::quad();
  m.indices[4] = 4;
  EXPECT_NE(m.validate().error().find("index 4 is 4"), std::string::npos);
  m = Mesh::quad();
  m.normals.pop_back();
  EXPECT_NE(m.validate().error().find("normals"), std::string::npos);
}

TEST(Mesh, InwardSphereShowsAnUnmirroredPanoramaFromItsCentre) {
  const Image panorama = uv_picture();
  Material m;
  m.texture = &panorama;
  m.filter = TextureFilter::Nearest;
  const Mesh sphere = Mesh::sphere(5, 64, 32, true);
  const Mat4 projection = Mat4::perspective(60, 1, 0.1f, 100);
  const struct {
    float yaw;
    int expected_u;  // red at the middle of the view
  } views[] = {{0, 128}, {90, 192}, {-90, 64}};
  for (const auto& v : views) {
    RenderTarget target(33, 33);
    target.clear(Color::black());
    Rasterizer r(target);
    const Mat4 view = Mat4::rotation(Quat::euler({0, v.yaw, 0})).inverse();
    r.draw_mesh(sphere, Mat4::identity(), projection * view, m);  // back faces culled
    const Px centre = at(target, 16, 16);
    EXPECT_NEAR(centre.r, v.expected_u, 3) << "yaw " << v.yaw;
    EXPECT_NEAR(centre.g, 128, 3) << "yaw " << v.yaw;
    // Not mirrored: u grows to the right, v upwards.
    EXPECT_GT(at(target, 28, 16).r, centre.r) << "yaw " << v.yaw;
    EXPECT_GT(at(target, 16, 28).g, centre.g) << "yaw " << v.yaw;
  }
  // The outward sphere is all back faces from inside.
  RenderTarget target(33, 33);
  target.clear(Color::black());
  Rasterizer r(target);
  r.draw_mesh(Mesh::sphere(5, 64, 32), Mat4::identity(), projection, m);
  EXPECT_EQ(at(target, 16, 16), kBlack);
}

TEST(Mesh, ObjIsMirroredIntoTheLeftHandedFrameAndKeepsFacingOut) {
  // A right-handed OBJ: one quad at x = +1 facing +x, with texture coordinates, no normals;
  // the counter-clockwise winding (seen from +x) is the OBJ front.
  const char* text =
      "# test\n"
      "v 1 0 0\nv 1 0 -1\nv 1 1 -1\nv 1 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
      "f 1/1 2/2 3/3 4/4\n";
  auto mesh = parse_obj(text, "quad.obj");
  ASSERT_TRUE(mesh.ok()) << mesh.error();
  EXPECT_EQ(mesh->triangle_count(), 2u);
  ASSERT_EQ(mesh->uvs.size(), mesh->positions.size());
  for (const Vec3& p : mesh->positions) EXPECT_EQ(p.x, -1);
  for (const Vec3& n : mesh->normals) EXPECT_NEAR(n.x, -1, 1e-5);  // computed, facing -x now
  expect_faces_agree_with_normals(*mesh, "obj");

  // Given normals are mirrored with the positions, and the faces follow them.
  auto with_normals =
      parse_obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n", "tri.obj");
  ASSERT_TRUE(with_normals.ok()) << with_normals.error();
  EXPECT_EQ(with_normals->normals[0], (Vec3{-0.0f, 0, 1}));
  EXPECT_TRUE(with_normals->uvs.empty());
  expect_faces_agree_with_normals(*with_normals, "obj with normals");
}

TEST(Mesh, BadObjDataIsAnErrorNamingTheSource) {
  const struct {
    const char* name;
    const char* text;
    const char* fragment;
  } cases[] = {
      {"empty", "", "no faces"},
      {"points only", "v 0 0 0\nv 1 0 0\n", "no faces"},
      {"binary noise", "\x01\x02\xff\xfe garbage \x7f\n", "no faces"},
      {"missing vertex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n", "vertex"},
      {"missing uv", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/5 3/1\n", "texture coordinate"},
  };
  for (const auto& c : cases) {
    auto mesh = parse_obj(c.text, c.name);
    ASSERT_FALSE(mesh.ok()) << c.name;
    EXPECT_NE(mesh.error().find(c.name), std::string::npos) << mesh.error();
    EXPECT_NE(mesh.error().find(c.fragment), std::string::npos) << c.name << ": " << mesh.error();
  }
  auto missing = load_obj("/no/such/model.obj");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("model.obj"), std::string::npos);
}

TEST(Mesh, ObjFileLoadsAndDraws) {
  const auto path = std::filesystem::temp_directory_path() / "qel_render_cube.obj";
  {
    std::ofstream out(path);
    out << "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
           "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
           // Counter-clockwise from outside, as OBJ writers do (right-handed).
           "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n";
  }
  auto cube = load_obj(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(cube.ok()) << cube.error();
  EXPECT_EQ(cube->triangle_count(), 12u);
  // With back faces culled only the near face survives, so its depth is what remains; a
  // wrongly wound import would leave the far face instead.
  RenderTarget target(16, 16);
  target.clear(Color::black());
  Rasterizer r(target);
  Material m;
  m.color = {0, 1, 0, 1};
  r.draw_mesh(*cube, Mat4::translation({0, 0, 5}), Mat4::perspective(60, 1, 0.1f, 100), m);
  EXPECT_EQ(at(target, 8, 8), kGreen);
  EXPECT_LT(target.depth_row(8)[8],
            Mat4::perspective(60, 1, 0.1f, 100).transform_point({0, 0, 5}).z * 0.5f + 0.5f);
  EXPECT_EQ(r.stats().triangles_rasterized, 2u);  // only the two facing the camera
}
