// The packer: a content folder becomes a bundle whose templates load and a manifest with the
// bundle's CRC-32; bad content is refused at pack time naming the file and the object, and
// nothing is written (an older bundle of the same name stays).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "engine/audio/sound_emitter.h"
#include "engine/scene_render/scene_render.h"
#include "tests/bundles/bundle_fixture.h"
#include "tools/pack/pack.h"

namespace {

using namespace engine;
using bundle_test::TempFolder;
namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so a missing output shows up as a failed
// comparison.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream is a temporary that closes at the end of its statement, so
// the text is on disk when this returns.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class PackTest : public ::testing::Test {
 protected:
  // Packing refuses component types that are not registered, so they are added before the first
  // test packs anything.
  static void SetUpTestSuite() {
    bundle_test::register_badge();
    register_audio_components();
    register_scene_render_components();
  }

  // A folder "robot" with a Badge showing textures/skin.png.
  fs::path make_robot() {
    // The folder's name becomes the bundle's name, and the content must hold a template of that
    // name; renaming one without the other makes packing fail.
    fs::path src = tmp / "src" / "robot";
    write(src / "templates.json",
          R"({"templates": [{"name": "robot", "components": [{"type": "Badge",
              "fields": {"picture": "textures/skin.png"}}]}]})");
    write(src / "textures" / "skin.png", bundle_test::png_bytes(3, 3, 90));
    write(src / "notes.txt", "free data");
    // A hidden file and a hidden folder, both of which the packer has to leave out.
    write(src / ".DS_Store", "hidden");
    write(src / ".git" / "HEAD", "hidden folder");
    return src;
  }
  TempFolder tmp;
};

TEST_F(PackTest, PacksAFolderIntoABundleAndItsManifest) {
  fs::path src = make_robot();
  auto packed = qel::pack::pack_content_folder(src, tmp / "out");
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_EQ(packed->name, "robot");
  EXPECT_EQ(packed->bundle, tmp / "out" / "robot");
  // The two are notes.txt and textures/skin.png; templates.json is not counted as media.
  EXPECT_EQ(packed->media, 2u) << "hidden files stay out";

  std::string manifest = read_all(tmp / "out" / "robot.manifest");
  std::smatch m;
  // The first group ties "CRC:" to the start of a line, so the number is in the second. It is
  // compared with a checksum taken afresh from the finished file.
  ASSERT_TRUE(std::regex_search(manifest, m, std::regex("(^|\n)CRC: (\\d+)\n"))) << manifest;
  auto crc = file_crc32(tmp / "out" / "robot");
  ASSERT_TRUE(crc.ok());
  EXPECT_EQ(m[2].str(), std::to_string(*crc));
  EXPECT_EQ(packed->crc, *crc);

  auto bundle = ContentBundle::open(tmp / "out" / "robot", "robot", tmp / "media");
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  // Media stand in path order, not in the order make_robot() wrote them.
  EXPECT_EQ((*bundle)->asset_names(),
            (std::vector<std::string>{"robot", "notes.txt", "textures/skin.png"}));
  auto model = (*bundle)->load<Node>("robot");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->get<bundle_test::Badge>()->picture->width, 3);

  // The same folder gives the same bytes.
  std::string first = read_all(tmp / "out" / "robot");
  // Packed to another folder, so neither the output path nor the time of packing may find its way
  // into the bundle.
  ASSERT_TRUE(qel::pack::pack_content_folder(src, tmp / "again").ok());
  EXPECT_EQ(read_all(tmp / "again" / "robot"), first);
  EXPECT_EQ(bundle_test::file_count(tmp / "out"), 2u) << "no staging file left";
}

TEST_F(PackTest, PacksTheSampleContent) {
  for (const char* name : {"poster01", "forest"}) {
    SCOPED_TRACE(name);
    auto packed =
        qel::pack::pack_content_folder(fs::path(QEL_SOURCE_DIR) / "samples" / name, tmp / "out");
    ASSERT_TRUE(packed.ok()) << packed.error();
    // Opened under the sample's name, which must also be the name of a template in it.
    auto bundle = ContentBundle::open(packed->bundle, name, tmp / "media");
    ASSERT_TRUE(bundle.ok()) << bundle.error();
    EXPECT_TRUE((*bundle)->load<Node>(name));
  }
}

TEST_F(PackTest, BadContentIsRefusedNamingTheFileAndObjectAndWritesNothing) {
  fs::path src = make_robot();
  // A good bundle and manifest are in place first; the failures below must leave both byte for
  // byte as they are.
  ASSERT_TRUE(qel::pack::pack_content_folder(src, tmp / "out").ok());
  const std::string good = read_all(tmp / "out" / "robot");
  const std::string good_manifest = read_all(tmp / "out" / "robot.manifest");

  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string fragment;
  };
  std::vector<Case> cases = {
      {"unknown component",
       [&] {
         write(src / "templates.json",
               R"({"templates": [{"name": "robot", "children": [{"name": "Arm",
                   "components": [{"type": "Grabber"}]}]}]})");
       },
       "robot/templates.json: object 'robot/Arm': unknown component type 'Grabber'"},
      {"missing picture", [&] { fs::remove(src / "textures" / "skin.png"); },
       "object 'robot': field 'Badge.picture': no asset 'textures/skin.png'"},
      {"broken picture", [&] { write(src / "textures" / "skin.png", "not a picture"); },
       "textures/skin.png"},
      {"no main template",
       [&] { write(src / "templates.json", R"({"templates": [{"name": "other"}]})"); },
       "no template named 'robot'"},
      {"not JSON", [&] { write(src / "templates.json", "{"); }, "templates.json: not valid JSON"},
      {"objects nested too deep",
       [&] {
         std::string deep = R"({"templates": [{"name": "robot", "children": [)";
         for (int i = 0; i < 12'000; ++i) deep += R"({"name": "a", "children": [)";
         // Closes the 12,000 nested objects, then "robot" and the outer list, hence the 2. The
         // text is valid JSON, so the error has to come from the depth and not from the syntax.
         for (int i = 0; i < 12'000 + 2; ++i) deep += "]}";
         write(src / "templates.json", deep);
       },
       "robot/templates.json: object 'robot/a/a/a/"},
      {"no templates file", [&] { fs::remove(src / "templates.json"); }, "templates.json: missing"},
      {"a link", [&] { fs::create_symlink("/etc/passwd", src / "passwd"); },
       "links are not packed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh folder, so damage does not add up. remove_all() deletes a link
    // itself and not its target. make_robot() returns the same path again, so the src captured by
    // the cases stays right.
    fs::remove_all(src);
    make_robot();
    c.spoil();
    auto packed = qel::pack::pack_content_folder(src, tmp / "out");
    ASSERT_FALSE(packed.ok());
    EXPECT_NE(packed.error().find(c.fragment), std::string::npos) << packed.error();
    EXPECT_EQ(read_all(tmp / "out" / "robot"), good);
    EXPECT_EQ(read_all(tmp / "out" / "robot.manifest"), good_manifest);
    // Still just the old bundle and its manifest, so a failed run leaves no staging file.
    EXPECT_EQ(bundle_test::file_count(tmp / "out"), 2u);
  }

  fs::create_directories(tmp / "src" / "bad..name");
  // This template list would be refused as well, for lack of a main template, so the check for
  // "not allowed" makes sure that it is the name that was turned down.
  write(tmp / "src" / "bad..name" / "templates.json", R"({"templates": []})");
  auto bad_name = qel::pack::pack_content_folder(tmp / "src" / "bad..name", tmp / "out");
  ASSERT_FALSE(bad_name.ok());
  EXPECT_NE(bad_name.error().find("not allowed"), std::string::npos);
  EXPECT_FALSE(qel::pack::pack_content_folder(tmp / "nowhere", tmp / "out").ok());
}

}  // namespace
