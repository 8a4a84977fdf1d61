// Loaded bundles (templates built with their media, typed and untyped loads, asynchronous
// loads, unload keeping what was handed out) and the cache on disk (names that could leave
// its folder, clearing every version, leftovers of unfinished downloads).
#include <gtest/gtest.h>

#include "engine/audio/sound_clip.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/render/mesh.h"
#include "engine/video/movie_component.h"
#include "tests/bundles/bundle_fixture.h"

namespace {

using namespace engine;
using bundle_test::Badge;
using bundle_test::TempFolder;

// A mono 16-bit WAV of `frames` samples.
std::string wav_bytes(int frames) {
  // Appends the low byte first, as WAV fields are little-endian, whatever the byte order of the
  // machine: 8000 (0x1F40) becomes 40 1F 00 00.
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
  };
  std::string w = "RIFF";
  // The RIFF size counts what follows it, 36 bytes of headers and two bytes per sample: 800 frames
  // give 1636, in a file of 1644 bytes.
  u32(w, 36 + frames * 2);
  w += "WAVEfmt ";
  // A format block of 16 bytes: PCM, one channel, 8000 samples a second, 16000 bytes a second, 2
  // bytes per frame, 16 bits per sample. These depend on one another (8000 * 2 = 16000), so change
  // them together.
  u32(w, 16);
  u16(w, 1);
  u16(w, 1);
  u32(w, 8000);
  u32(w, 16000);
  u16(w, 2);
  u16(w, 16);
  w += "data";
  u32(w, frames * 2);
  // A rising ramp. The cast keeps the low 16 bits, so sample 110 (33000) is the first to read back
  // as a negative value; the tests look at the frame count and not at the samples.
  for (int i = 0; i < frames; ++i) u16(w, static_cast<std::uint16_t>(i * 300));
  return w;
}

class ContentBundleTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Templates that name an unregistered component
  // type do not open, so Badge has to be known before a bundle is read.
  static void SetUpTestSuite() {
    bundle_test::register_badge();
    register_sound_clip_decoder();
    register_mesh_decoder();
    register_movie_decoder();
  }
  void SetUp() override {
    // One entry for each kind of load, so that a test can also ask for an entry as the wrong type.
    // The movie is eleven bytes of text, which is enough because the tests check its kind and size
    // without playing it.
    bundle_test::write_bundle(tmp / "robot", bundle_test::model_templates("robot"),
                              {{"skin.png", bundle_test::png_bytes(4, 4, 200)},
                               {"clips/intro.mp4", "movie bytes"},
                               {"notes.txt", "hello"},
                               {"beep.wav", wav_bytes(800)},
                               {"tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}});
  }
  // The test framework builds a new fixture object per test, so no test sees the files of another.
  TempFolder tmp;
};

TEST_F(ContentBundleTest, BuildsTemplatesWithTheirMediaAndLoadsByType) {
  auto bundle = ContentBundle::open(tmp / "robot", "robot", tmp / "media");
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  ContentBundle& b = **bundle;

  // The template comes first, then the media in the order they were written, with their folder as
  // part of the name.
  EXPECT_EQ(b.asset_names(), (std::vector<std::string>{"robot", "skin.png", "clips/intro.mp4",
                                                       "notes.txt", "beep.wav", "tri.obj"}));
  EXPECT_TRUE(b.contains("robot"));
  EXPECT_TRUE(b.contains("skin"));  // media also by name without the extension
  EXPECT_FALSE(b.contains("Robot"));

  auto model = b.load<Node>("robot");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->local_position(), (Vec3{1, 2, 3}));
  const Badge* badge = model->get<Badge>();
  ASSERT_NE(badge, nullptr);
  ASSERT_TRUE(badge->picture);
  EXPECT_EQ(badge->picture->width, 4);
  EXPECT_EQ(badge->picture->pixel(0, 0)[0], 200);
  // The field was written as the path "robot/Eye"; it has to resolve to the child of this very
  // template.
  EXPECT_EQ(badge->target.get(), model->find_child("Eye"));
  EXPECT_EQ(model->scene()->world(), nullptr) << "templates live in no world";

  // The same decoded picture is shared by the template and later loads.
  EXPECT_EQ(b.load<Image>("skin.png").get(), badge->picture.get());
  EXPECT_EQ(b.load<Image>("robot"), nullptr) << "a template is not a picture";
  // A wrong type and an unknown name both give null, so the result alone does not tell a caller
  // which of the two happened.
  EXPECT_EQ(b.load<Node>("skin.png"), nullptr);
  EXPECT_EQ(b.load<Node>("nothing"), nullptr);

  BundleAsset any = b.load("robot");
  EXPECT_TRUE(any.as<Node>());
  EXPECT_TRUE(b.load("skin").as<Image>());
  // The name without its extension works inside a folder too, and the type is chosen after the
  // load, from the untyped result.
  auto movie = b.load("clips/intro").as<BundleMedia>();
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->kind(), EntryKind::Movie);
  auto movie_file = movie->file();
  ASSERT_TRUE(movie_file.ok()) << movie_file.error();
  // The movie was extracted to the media folder given to open(); 11 is the length of "movie
  // bytes".
  EXPECT_EQ(std::filesystem::file_size(*movie_file), 11u);
  EXPECT_TRUE(movie_file->string().starts_with((tmp / "media").string()));
  // This handle goes before the unload, so that it does not keep the extracted file alive. What
  // remains in movie_file is a path, which holds nothing.
  movie.reset();

  auto clip = b.load<SoundClip>("beep");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->frame_count(), 800);
  // With or without the extension, typed or untyped, the load gives the same decoded object.
  EXPECT_EQ(b.load("beep.wav").as<SoundClip>(), clip);
  auto mesh = b.load<Mesh>("tri.obj");
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->triangle_count(), 1u);
  EXPECT_EQ(b.load<SoundClip>("tri.obj"), nullptr) << "a mesh is no sound (and is logged)";
  auto player_movie = b.load<MovieAsset>("clips/intro.mp4");
  ASSERT_TRUE(player_movie);
  EXPECT_EQ(std::filesystem::file_size(player_movie->path), 11u);
  // Copied out, because the path is still needed after the asset that carries it has been let go.
  std::filesystem::path player_file = player_movie->path;

  // The two extracted files part ways here: the one behind the released handle disappears, while
  // the one behind player_movie stays until that pointer is reset.
  b.unload();
  any = {};
  EXPECT_FALSE(std::filesystem::exists(*movie_file)) << "extracted media go with their holder";
  EXPECT_TRUE(std::filesystem::exists(player_file)) << "still held";
  player_movie.reset();
  EXPECT_FALSE(std::filesystem::exists(player_file));
}

TEST_F(ContentBundleTest, UnloadKeepsWhatWasHandedOutAndTheCopiesMade) {
  World world;
  world.use_fixed_step(1.0 / 60);
  auto bundle = ContentBundle::open(tmp / "robot", "robot", tmp / "media");
  ASSERT_TRUE(bundle.ok());
  std::shared_ptr<ContentBundle> b = *bundle;
  auto held = b->load<Node>("robot");
  // The copy is made while the bundle is loaded; its picture and its reference must not depend on
  // the bundle afterwards.
  Node& copy = world.instantiate(*held, nullptr);
  auto media = b->load<BundleMedia>("notes.txt");

  b->unload();
  b.reset();
  // A frame runs after the unload, so the copy is checked as a living part of the world and not
  // just as memory that has not been reused yet.
  world.step();

  EXPECT_TRUE(copy.alive());
  ASSERT_NE(copy.get<Badge>(), nullptr);
  EXPECT_EQ(copy.get<Badge>()->picture->width, 4);
  EXPECT_EQ(copy.get<Badge>()->target.get(), copy.find_child("Eye")) << "remapped to the copy";
  EXPECT_EQ(held->name(), "robot");
  // A media handle taken before the unload can still read its bytes, so the data behind it has to
  // outlive unload().
  auto text = media->read();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(std::string(text->begin(), text->end()), "hello");
  // A second copy from the held template after the unload is still a whole model.
  Node& again = world.instantiate(*held, nullptr);
  EXPECT_NE(again.get<Badge>(), nullptr);
}

TEST_F(ContentBundleTest, LoadsAfterUnloadGiveNothingAndAsyncLoadsFinishNextFrame) {
  World world;
  world.use_fixed_step(1.0 / 60);
  auto bundle = ContentBundle::open(tmp / "robot", "robot", tmp / "media");
  ASSERT_TRUE(bundle.ok());
  // The result arrives in a world step even though the bundle is already open; code that starts a
  // load can count on it not being done yet.
  auto load = (*bundle)->load_async(&world, "skin.png");
  auto missing = (*bundle)->load_async(&world, "nothing");
  EXPECT_FALSE(load->done());
  world.step();
  ASSERT_TRUE(load->done());
  EXPECT_TRUE(load->asset().as<Image>());
  // An unknown name finishes like any other load, with an empty asset, so waiting code is not left
  // hanging.
  ASSERT_TRUE(missing->done());
  EXPECT_FALSE(missing->asset());

  // Asked for while the bundle is still loaded, but unloaded before the frame that would deliver
  // it. The load must still finish, and must not hand out the template.
  auto late = (*bundle)->load_async(&world, "robot");
  (*bundle)->unload();
  world.step();
  EXPECT_TRUE(late->done());
  EXPECT_FALSE(late->asset()) << "unloaded before it finished";
  EXPECT_FALSE((*bundle)->contains("robot"));
  EXPECT_EQ((*bundle)->load<Node>("robot"), nullptr);
}

TEST_F(ContentBundleTest, TemplatesThatDoNotLoadAreAnErrorNamingBundleAndObject) {
  struct Case {
    std::string templates;
    std::string fragment;
  };
  // The last two cases differ: missing.png is not in the bundle at all, while notes.txt is there
  // but is no picture.
  std::vector<Case> cases = {
      {"{not json", "robot/templates.json: not valid JSON"},
      {R"({"objects": []})", "robot/templates.json"},
      {R"({"templates": [{"name": "robot", "components": [{"type": "NoSuchThing"}]}]})",
       "object 'robot': unknown component type 'NoSuchThing'"},
      {R"({"templates": [{"name": "robot", "components": [{"type": "Badge",
          "fields": {"picture": "missing.png"}}]}]})",
       "no asset 'missing.png'"},
      {R"({"templates": [{"name": "robot", "components": [{"type": "Badge",
          "fields": {"picture": "notes.txt"}}]}]})",
       "notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templates);
    bundle_test::write_bundle(tmp / "bad", c.templates,
                              {{"skin.png", bundle_test::png_bytes(2, 2, 1)}, {"notes.txt", "x"}});
    LogCapture log;
    // The file is called "bad" but is opened as "robot", and the expected texts say robot:
    // messages use the name given to open(), not the file name.
    auto bundle = ContentBundle::open(tmp / "bad", "robot", tmp / "media");
    ASSERT_FALSE(bundle.ok());
    EXPECT_NE(bundle.error().find(c.fragment), std::string::npos) << bundle.error();
  }
}

class BundleCacheTest : public ::testing::Test {
 protected:
  TempFolder tmp;
};

TEST_F(BundleCacheTest, NamesThatCouldLeaveTheFolderAreRefusedEverywhere) {
  BundleCache cache(tmp / "cache");
  std::filesystem::create_directories(tmp / "x");
  // The file that "../x" with version 1 would reach if the name were simply joined to the cache
  // folder.
  bundle_test::write_bundle(tmp / "x" / "1.bundle", "{\"templates\": []}", {});
  std::filesystem::create_directories(tmp / "cache" / "incoming");
  // A whole bundle, so that a refused store() is not explained by a broken source file.
  bundle_test::write_bundle(tmp / "cache" / "incoming" / "done", "{\"templates\": []}", {});

  // The name with a zero byte needs its explicit length of 3; taken as a plain C string it would
  // end at the zero and become the harmless "a". The last name shows that 201 characters are too
  // many.
  const std::vector<std::string> hostile = {
      "../x",       "/etc/passwd",        "..", "a/b", "a\\b", "", std::string("a\0b", 3),
      "line\nfeed", std::string(201, 'n')};
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    // The same name goes to each entry point in turn, because a caller can reach one without
    // having called the others.
    EXPECT_FALSE(check_bundle_name(name).ok());
    EXPECT_FALSE(cache.entry_path(name, 1).ok());
    EXPECT_FALSE(cache.clear(name).ok());
    EXPECT_FALSE(cache.store(tmp / "cache" / "incoming" / "done", name, 1).ok());
    EXPECT_FALSE(cache.has(name, 1));
  }
  EXPECT_TRUE(std::filesystem::exists(tmp / "x" / "1.bundle"));
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));

  // Odd but harmless names are kept apart and stay inside the folder.
  for (std::string name : {"poster01", "poster 01", "poster%2001", ".hidden", "ß漢字", "a.b"}) {
    auto path = cache.entry_path(name, 1);
    ASSERT_TRUE(path.ok()) << name;
    // An entry lies two levels below "entries": a folder for the name, then a file for the
    // version. That folder does not start with a dot even for ".hidden".
    EXPECT_EQ(path->parent_path().parent_path(), tmp / "cache" / "entries") << name;
    EXPECT_NE(path->parent_path().filename().string()[0], '.') << name;
  }
  // If a space were written as %20 and a percent sign left as it is, both names would share one
  // folder and overwrite each other.
  EXPECT_NE(*cache.entry_path("poster 01", 1), *cache.entry_path("poster%2001", 1));
}

TEST_F(BundleCacheTest, StoresByNameAndVersionClearsEveryVersionAndReports) {
  std::vector<std::string> events;
  std::filesystem::create_directories(tmp / "cache" / "incoming");
  // Written before the cache object exists, as an earlier run would have left it.
  std::ofstream(tmp / "cache" / "incoming" / "half.part") << "left by a crash";
  BundleCache cache(tmp / "cache");
  EXPECT_TRUE(cache.ready());
  EXPECT_EQ(bundle_test::file_count(cache.incoming_folder()), 0u) << "leftovers are swept";
  cache.set_observer([&](const BundleCacheEvent& e) {
    events.push_back(std::string(bundle_cache_action_name(e.action)) + " " + e.name + " " +
                     std::to_string(e.version));
  });

  for (std::uint32_t v : {1u, 7u}) {
    std::filesystem::path file = cache.incoming_folder() / ("v" + std::to_string(v));
    std::ofstream(file) << "bundle";
    // store() accepts six bytes of text, so it does not judge the content; whoever calls it has to
    // check the bundle first.
    ASSERT_TRUE(cache.store(file, "poster01", v).ok());
  }
  std::ofstream(cache.incoming_folder() / "other") << "bundle";
  ASSERT_TRUE(cache.store(cache.incoming_folder() / "other", "poster02", 1).ok());
  EXPECT_EQ(cache.versions("poster01"), (std::vector<std::uint32_t>{1, 7}));
  EXPECT_TRUE(cache.has("poster01", 7));
  EXPECT_FALSE(cache.has("poster01", 2));

  ASSERT_TRUE(cache.clear("poster01").ok());
  EXPECT_TRUE(cache.versions("poster01").empty());
  EXPECT_TRUE(cache.has("poster02", 1)) << "other names stay";
  // Clearing a name that has no copies is a success, and it is reported as well.
  EXPECT_TRUE(cache.clear("never-cached").ok());
  cache.note_hit("poster02", 1);
  // One clear event with version 0 stands for the whole name, although two copies of poster01
  // went. The has() calls above leave no event; a hit is reported through note_hit().
  EXPECT_EQ(events, (std::vector<std::string>{"store poster01 1", "store poster01 7",
                                              "store poster02 1", "clear poster01 0",
                                              "clear never-cached 0", "hit poster02 1"}));

  // Kept across runs: a new cache object on the same folder sees the copy.
  BundleCache again(tmp / "cache");
  EXPECT_TRUE(again.has("poster02", 1));
}

TEST_F(BundleCacheTest, FollowsTheDeviceDataFolderUnlessOneWasGiven) {
  Context context;
  device(context).set_data_folder(tmp / "one");
  // The folder is worked out at the time of the call, so a later change of the data folder moves
  // the cache along with it.
  EXPECT_EQ(bundle_cache(context).folder(), tmp / "one" / "bundles");
  device(context).set_data_folder(tmp / "two");
  EXPECT_EQ(bundle_cache(context).folder(), tmp / "two" / "bundles");
  use_bundle_cache(context, std::make_unique<BundleCache>(tmp / "mine"));
  device(context).set_data_folder(tmp / "three");
  EXPECT_EQ(bundle_cache(context).folder(), tmp / "mine");
  // Null removes the given cache and returns to following the device, which by now points at
  // "three", a change made while the given cache was in use.
  use_bundle_cache(context, nullptr);
  EXPECT_EQ(bundle_cache(context).folder(), tmp / "three" / "bundles");
}

}  // namespace
