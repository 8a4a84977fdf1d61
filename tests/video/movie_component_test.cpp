// MovieComponent in a world: layouts set it up, the Poll phase drives it by the frame time,
// its events reach bound listeners and the trace, and bundles hand it movies by name.
#include "engine/video/movie_component.h"
#include "engine/core/builtin_codecs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/core/layout.h"
#include "engine/core/world.h"

namespace engine {
namespace {

// 3 s, 320x240, 30 fps, each picture carrying its number (make_movie).
const std::string kSample = QEL_BINARY_DIR "/samples/movies/sample.mp4";
// One picture at 30 fps, so each world step after the one that starts the movie moves it on by
// exactly one picture.
constexpr double kStep = 1.0 / 30;

// Reads back the number drawn into a picture as eight blocks across its top band, bright for 1 and
// dark for 0. At 320x240 a block is 40 wide, so the samples sit at x = 20, 60, ... 300 on row 20,
// in the middle of each block and away from its edges. An empty image gives -1, which no real
// picture can give.
int frame_number(const Image& image) {
  if (image.empty()) return -1;
  const int block = image.width / 8;
  const int y = image.height / 12;
  int n = 0;
  // The leftmost block is the most significant bit: 00001111 reads as 15.
  for (int i = 0; i < 8; ++i) n = n * 2 + (image.pixel(i * block + block / 2, y)[0] > 128 ? 1 : 0);
  return n;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bound from layouts: writes down what the movie reports and what it showed at that moment.
struct MovieWatcher : Component {
  // The two lists grow together: reporters[i] is the movie that sent seen[i].
  std::vector<MovieEvent> seen;
  std::vector<MovieComponent*> reporters;
  void OnEvent(MovieComponent* movie, MovieEvent event, MovieError) {
    seen.push_back(event);
    reporters.push_back(movie);
  }
};

// In Update: the movie time this frame's scripts see.
struct TimeReader : Component {
  Ref<MovieComponent> movie;
  std::vector<double> times;
  // Needs the movie reference bound by the layout, since it is followed without a check.
  void Update() override { times.push_back(movie->time_ms()); }
};

class BundleMedia : public AssetSource {
 public:
  std::map<std::string, std::shared_ptr<const MovieAsset>> movies;
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    // The result is a shared_ptr<void>, so the type has to be settled here: a name asked for as
    // another kind must not hand out a movie.
    if (kind != std::type_index(typeid(MovieAsset))) return nullptr;
    auto it = movies.find(std::string(name));
    // The map holds its movies as const while the interface returns a mutable pointer, hence the
    // cast. An unknown name gives null, which the layout turns into its "no movie named" error.
    return it == movies.end() ? nullptr : std::const_pointer_cast<MovieAsset>(it->second);
  }
};

class MovieComponentTest : public ::testing::Test {
 protected:
  // The layouts below name component types, fields and methods as strings, so these registrations
  // must be done before the first layout is built. Once for the whole suite is enough.
  static void SetUpTestSuite() {
    register_video_components();
    component_registry()
        .add<MovieWatcher>("MovieWatcher")
        .method("OnEvent", &MovieWatcher::OnEvent);
    component_registry().add<TimeReader>("TimeReader").field("movie", &TimeReader::movie);
  }
  void SetUp() override { world.use_fixed_step(kStep); }

  // A content object: the movie on "Model/Plane", a watcher bound to its events.
  static std::string content(const std::string& media, const std::string& extra = "") {
    // Both arguments are pasted in as raw JSON. A media name must bring its own quotes, which also
    // lets a test pass null, a number or an array, and extra must start with a comma because it
    // continues the list of fields.
    return R"([{"name": "Model", "components": [{"type": "MovieWatcher"},
                 {"type": "TimeReader", "fields": {"movie": "Model/Plane"}}],
       "children": [{"name": "Plane", "components": [{"type": "MovieComponent", "fields": {
         "media": )" +
           media + R"(, "lockstep": true, "surface": "Model/Plane")" + extra + R"(,
         "events": [{"target": "Model", "component": "MovieWatcher", "method": "OnEvent"}]}}]}]}])";
  }

  // Builds the layout and moves its first root node into the world's screen, so the returned
  // reference belongs to the world. Names are looked up in assets when it is given.
  Node& place(const std::string& text, const AssetSource* assets = nullptr) {
    auto nodes = build_nodes(Json::parse(text), "content.json", assets);
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    return world.screen().adopt_root(std::move(nodes.value()[0]));
  }

  World world;
};

TEST_F(MovieComponentTest, PlaysFromItsLayoutInThePollPhaseByTheFrameTime) {
  std::vector<std::pair<std::string, MovieEvent>> traced;
  world.service<MovieService>().movie_events.add_listener(
      [&](MovieComponent* m, MovieEvent e, MovieError) {
        traced.emplace_back(m->node().path(), e);
      });
  Node& model = place(content("\"" + kSample + "\""));
  auto* movie = model.find_child("Plane")->get<MovieComponent>();
  auto* watcher = model.get<MovieWatcher>();
  ASSERT_TRUE(movie && watcher);
  // The surface reference is resolved by the time the layout is placed, but there is no picture
  // until a poll has run.
  EXPECT_EQ(movie->surface().get(), model.find_child("Plane"));
  EXPECT_EQ(movie->texture(), nullptr);

  world.step();
  // Opened, prepared and started in the first frame's poll, before any Update.
  EXPECT_EQ(watcher->seen,
            (std::vector<MovieEvent>{MovieEvent::MetadataReady, MovieEvent::ReadyToPlay,
                                     MovieEvent::Started, MovieEvent::FirstFrameReady}));
  for (MovieComponent* reporter : watcher->reporters) EXPECT_EQ(reporter, movie);
  ASSERT_EQ(traced.size(), 4u);
  EXPECT_EQ(traced[0], std::make_pair(std::string("Model/Plane"), MovieEvent::MetadataReady));

  auto first = movie->texture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(frame_number(*first), 0);
  EXPECT_EQ(movie->texture(), first);  // the same picture until a new one is published

  // The first step only started the clock, so these 15 steps are 15/30 s = 500 ms, and picture 15
  // is up.
  for (int i = 0; i < 15; ++i) world.step();
  EXPECT_NEAR(movie->time_ms(), 500.0, 1e-3);
  auto later = movie->texture();
  EXPECT_NE(later, first);
  EXPECT_EQ(frame_number(*later), 15);
  EXPECT_EQ(frame_number(*first), 0);  // kept pictures do not change under the renderer

  // Update saw the time polled in its own frame: 0 in the first, then one step more each.
  auto& times = model.get<TimeReader>()->times;
  // One entry for the starting step and one for each of the 15 after it; entry 15 is 500 ms.
  ASSERT_EQ(times.size(), 16u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], i * kStep * 1000, 1e-3);

  // To the end: finished once, nothing plays after.
  for (int i = 0; i < 100; ++i) world.step();
  // By now 115 steps have moved the clock and the movie needs only 90, so it had 25 more in which
  // to finish wrongly a second time.
  EXPECT_TRUE(movie->is_finished());
  EXPECT_EQ(std::count(watcher->seen.begin(), watcher->seen.end(), MovieEvent::FinishedPlaying), 1);
  // The service's listener and the listener bound in the layout heard the same number of events,
  // up to the end.
  EXPECT_EQ(traced.size(), watcher->seen.size());
}

TEST_F(MovieComponentTest, DisabledOrInactiveMoviesHoldTheirClock) {
  Node& model = place(content("\"" + kSample + "\""));
  auto* movie = model.find_child("Plane")->get<MovieComponent>();
  for (int i = 0; i < 10; ++i) world.step();
  // Ten steps, of which the first only starts the movie: 9/30 s, or 300 ms.
  const double at = movie->time_ms();
  EXPECT_GT(at, 0.0);

  movie->set_enabled(false);
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_EQ(movie->time_ms(), at);
  movie->set_enabled(true);
  model.set_active(false);
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_EQ(movie->time_ms(), at);

  model.set_active(true);
  for (int i = 0; i < 10; ++i) world.step();
  // Only the ten steps since reactivation count. The twenty spent disabled or inactive are not
  // caught up, and the movie goes on without a new play().
  EXPECT_NEAR(movie->time_ms(), at + 10 * kStep * 1000, 1e-3);
  EXPECT_TRUE(movie->is_playing());
}

TEST_F(MovieComponentTest, BundleTemplatesNameTheirMoviesAndCopiesPlayThem) {
  BundleMedia bundle;
  bundle.movies["intro.mp4"] =
      std::make_shared<MovieAsset>(MovieAsset{"intro.mp4", read_bytes(kSample), ""});
  auto templates =
      build_nodes(Json::parse(content("\"intro.mp4\"", R"(, "looping": true)")), "bundle", &bundle);
  ASSERT_TRUE(templates.ok()) << templates.error();
  const Node& model_template = *templates.value()[0];

  // A template never plays; its copies do, each with its own player.
  Node& a = world.instantiate(model_template, nullptr);
  Node& b = world.instantiate(model_template, nullptr);
  for (int i = 0; i < 100; ++i) world.step();  // past the 3 s end: looping comes along
  auto* movie_a = a.find_child("Plane")->get<MovieComponent>();
  auto* movie_b = b.find_child("Plane")->get<MovieComponent>();
  EXPECT_TRUE(movie_a->looping());
  EXPECT_TRUE(movie_a->is_playing());
  // Of the 100 steps 99 moved the clock: 3300 ms, less one pass of 3000, leaves 300 ms into the
  // second pass.
  EXPECT_NEAR(movie_a->time_ms(), 99 * kStep * 1000 - 3000, 1e-3);
  EXPECT_EQ(movie_b->time_ms(), movie_a->time_ms());
  EXPECT_EQ(movie_a->surface().get(), a.find_child("Plane"));  // remapped into the copy
  // Each copy's listener is its own watcher.
  EXPECT_EQ(a.get<MovieWatcher>()->reporters.front(), movie_a);
  EXPECT_EQ(b.get<MovieWatcher>()->reporters.front(), movie_b);
  // Two and not three: the template's own movie is not counted.
  EXPECT_EQ(world.service<MovieService>().movie_count(), 2u);

  world.destroy(a);
  // The count is checked after a full step, once the destruction has been carried out.
  world.step();
  EXPECT_EQ(world.service<MovieService>().movie_count(), 1u);
}

TEST_F(MovieComponentTest, BadMediaSettingsFailTheLayoutWithTheField) {
  BundleMedia bundle;
  struct Case {
    const char* media;
    // Without a bundle the layout gets a null source, so the wrong JSON type must be refused
    // before any lookup.
    bool with_bundle;
    const char* message;
  };
  const Case cases[] = {
      {"\"missing.mp4\"", true, "no movie named 'missing.mp4' in bundle"},
      {"3", false, "expected a movie file or media name, or null"},
      {"[\"a.mp4\"]", true, "expected a movie file or media name, or null"},
  };
  for (const Case& c : cases) {
    auto nodes =
        build_nodes(Json::parse(content(c.media)), "bundle", c.with_bundle ? &bundle : nullptr);
    ASSERT_FALSE(nodes.ok()) << c.media;
    // The error has to name both the object's path and the field, so that a layout's writer can
    // find the spot.
    EXPECT_NE(nodes.error().find("object 'Model/Plane': field 'MovieComponent.media'"),
              std::string::npos)
        << nodes.error();
    EXPECT_NE(nodes.error().find(c.message), std::string::npos) << nodes.error();
  }
}

TEST_F(MovieComponentTest, ChangingTheMediaOfAnAwakeMovieOpensTheNewOne) {
  Node& model = place(content("null", R"(, "play_on_start": false)"));
  auto* movie = model.find_child("Plane")->get<MovieComponent>();
  auto* watcher = model.get<MovieWatcher>();
  world.step();
  // A null media is a valid setting: nothing opens and no event is sent, not even an error.
  EXPECT_TRUE(watcher->seen.empty());
  EXPECT_FALSE(movie->player().has_media());

  movie->play();  // no media yet: kept for the movie that comes
  movie->set_media_memory(read_bytes(kSample), "late.mp4");
  world.step();
  EXPECT_TRUE(movie->is_playing());
  EXPECT_EQ(movie->player().source_name(), "late.mp4");
}

TEST_F(MovieComponentTest, ALateListenerHearsWhatItMissedOnceThenFollows) {
  struct Case {
    std::string media;
    MovieEvent missed;
  } cases[] = {
      {"\"/no/such/movie.mp4\"", MovieEvent::Error},
      {"\"" + kSample + "\"", MovieEvent::ReadyToPlay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    Node& model = place(content(c.media, R"(, "play_on_start": false)"));
    auto* movie = model.find_child("Plane")->get<MovieComponent>();
    world.step();
    std::vector<MovieEvent> heard;
    const int id = movie->listen([&](MovieComponent* from, MovieEvent event, MovieError) {
      EXPECT_EQ(from, movie);
      heard.push_back(event);
    });
    // Checked before the next step, so the missed event must come from within listen() itself.
    // Only one is told: the ready movie does not repeat its MetadataReady.
    EXPECT_EQ(heard, std::vector<MovieEvent>{c.missed});
    world.step();
    EXPECT_EQ(heard.size(), 1u) << "told once, not again each frame";
    // The listener refers to heard, which ends with this pass of the loop, so it is taken off
    // before the movie is destroyed.
    movie->events.remove_listener(id);
    world.destroy(model);
    world.step();
  }
}

}  // namespace
}  // namespace engine
