/*
 * Tests recognition of known pictures in camera views, and the files that keep its prepared data
 * between runs. One test builds a recogniser in memory from the picture set under the build folder
 * and scores it over that set's views. The others copy three of the set's pictures into a
 * temporary folder and open the recogniser again and again on the same index path, spoiling
 * pictures or saved files in between. They read the outcome from reuse counts, file times, log
 * lines and error texts. The order of the opens matters, because each one starts from the files
 * the one before it left on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/vision/detail/features.h"
#include "engine/vision/marker_recognizer.h"

namespace fs = std::filesystem;
using engine::MarkerRecognizer;
using engine::TargetDatabase;

namespace {

const fs::path kSet = fs::path(QEL_BINARY_DIR) / "vision-set";

// The folder's name holds the running test's name, so this can be made only inside a test:
// current_test_info() is null elsewhere. The folder and all in it go when the object leaves scope.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("vision_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed leaves its folder behind, and the same name can come up again. An old
    // index found there would change the reuse counts the tests expect to start from nothing.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A folder with three of the set's targets, for the index tests.
fs::path small_database(const fs::path& dir) {
  fs::create_directories(dir / "pictures");
  nlohmann::json list = nlohmann::json::array();
  for (const char* name : {"astronaut", "coffee", "poster01"}) {
    fs::copy_file(kSet / "targets" / (std::string(name) + ".png"),
                  dir / "pictures" / (std::string(name) + ".png"));
    // The picture path is relative, and the tests count on it being resolved against the folder of
    // targets.json: they change pictures there and expect the next open to notice.
    list.push_back({{"name", name},
                    {"picture", std::string("pictures/") + name + ".png"},
                    {"metadata", std::string("name:") + name}});
  }
  // A fourth entry without a picture. The list then has four targets while a recogniser opened on
  // it counts three.
  list.push_back({{"name", "nopicture"}, {"metadata", "name:nopicture"}});
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller can load the file.
  std::ofstream(dir / "targets.json") << nlohmann::json{{"targets", list}}.dump();
  return dir / "targets.json";
}

// `b` is a corner from the truth file, an array of x and then y.
float distance(engine::PicturePoint a, const nlohmann::json& b) {
  return std::hypot(a.x - b[0].get<float>(), a.y - b[1].get<float>());
}

}  // namespace

// Every view of the set: targets under perspective, scale, blur, noise, light and occlusion
// over photo backgrounds, and views of photos that are no target.
TEST(MarkerRecognizer, RecognisesTargetsWithoutFalseMatches) {
  auto db = TargetDatabase::load(kSet / "targets.json");
  ASSERT_TRUE(db) << db.error();
  auto recognizer = MarkerRecognizer::build(db.value());
  ASSERT_TRUE(recognizer) << recognizer.error();

  std::ifstream in(kSet / "truth.json");
  nlohmann::json truth = nlohmann::json::parse(in);
  int shown = 0, recognised = 0, empty = 0, false_matches = 0;
  std::vector<float> corner_errors;
  std::string missed;
  // Each view ends in one of four ways: no target shown, a wrong name, missed, or recognised. Only
  // the last two count as shown. Of ten target views with one wrong name, one miss and eight
  // right, shown is 9 and recognised 8, so 800 is compared with 693.
  for (const auto& view : truth["views"]) {
    auto picture = engine::load_image(kSet / view["file"].get<std::string>());
    ASSERT_TRUE(picture) << picture.error();
    auto match = recognizer->recognize(picture.value());
    std::string file = view["file"];
    if (view["target"].is_null()) {
      ++empty;
      if (match) {
        ++false_matches;
        ADD_FAILURE() << file << " shows no target but matched " << match->name;
      }
      continue;
    }
    std::string expected = view["target"];
    // A wrong name leaves the loop before `shown` is raised, so it does not lower the recognition
    // rate. It fails the test by itself instead.
    if (match && match->name != expected) {
      ++false_matches;
      ADD_FAILURE() << file << " shows " << expected << " but matched " << match->name;
      continue;
    }
    ++shown;
    if (!match) {
      missed += " " + file;
      continue;
    }
    ++recognised;
    // Corners are paired by index, so the right outline with its corners in a turned order counts
    // as a large error.
    float worst = 0;
    for (int i = 0; i < 4; ++i)
      worst = std::max(worst, distance(match->corners[i], view["corners"][i]));
    corner_errors.push_back(worst);
  }
  // Without these two checks an empty set would pass: 0 >= 0 holds for the rate, and there would
  // be no false matches.
  ASSERT_GT(shown, 0);
  ASSERT_GT(empty, 0);
  std::sort(corner_errors.begin(), corner_errors.end());
  // With an even count this takes the upper of the two middle values. When nothing was recognised
  // the huge number makes the limit below fail, where indexing the empty vector would be
  // undefined.
  float median = corner_errors.empty() ? 1e9f : corner_errors[corner_errors.size() / 2];
  // At least 77 percent, kept in whole numbers: of 50 shown views 39 are enough (3900 >= 3850) and
  // 38 are not (3800).
  EXPECT_GE(recognised * 100, shown * 77) << recognised << " of " << shown << "; missed" << missed;
  EXPECT_EQ(false_matches, 0);
  EXPECT_LE(median, 3.0f) << "median of each view's worst corner error, in pixels";
}

TEST(MarkerRecognizer, KeepsTheIndexAndRebuildsOnlyChangedPictures) {
  TempDir dir;
  fs::path targets = small_database(dir.path);
  fs::path index = MarkerRecognizer::index_file_for(targets);
  auto db = TargetDatabase::load(targets);
  ASSERT_TRUE(db) << db.error();

  auto first = MarkerRecognizer::open(db.value(), index);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->target_count(), 3u) << "the target without a picture is skipped";
  EXPECT_EQ(first->reused_count(), 0u);
  ASSERT_TRUE(fs::exists(index));
  // Kept to show that the second open, which reuses everything, leaves the file alone.
  auto written = fs::last_write_time(index);

  auto second = MarkerRecognizer::open(db.value(), index);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->reused_count(), 3u);
  EXPECT_EQ(fs::last_write_time(index), written) << "nothing changed: the file is not rewritten";

  // coffee's picture changes: only it is described again.
  fs::copy_file(dir.path / "pictures/astronaut.png", dir.path / "pictures/coffee.png",
                fs::copy_options::overwrite_existing);
  // coffee.png now holds astronaut's bytes under its old name. The entries of astronaut and
  // poster01 still fit their pictures, which gives the two reused below.
  auto third = MarkerRecognizer::open(db.value(), index);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->reused_count(), 2u);
  auto fourth = MarkerRecognizer::open(db.value(), index);
  ASSERT_TRUE(fourth) << fourth.error();
  EXPECT_EQ(fourth->reused_count(), 3u) << "the rebuilt index was kept";

  // A damaged index is rebuilt, not an error.
  std::ofstream(index, std::ios::binary | std::ios::trunc) << "QELVIDX1 garbage";
  auto fifth = MarkerRecognizer::open(db.value(), index);
  ASSERT_TRUE(fifth) << fifth.error();
  EXPECT_EQ(fifth->reused_count(), 0u);
}

// Three targets over a flat limit of one: the candidates come from the feature lists.
TEST(MarkerRecognizer, KeepsTheCandidateListsAndRebuildsOnesNotToTrust) {
  TempDir dir;
  fs::path targets = small_database(dir.path);
  fs::path index = MarkerRecognizer::index_file_for(targets);
  fs::path graph = MarkerRecognizer::candidate_file_for(index);
  fs::path check = graph;
  // Appended to the whole file name, so the check file lies beside the lists with their full name
  // in its own.
  check += ".check";
  auto db = TargetDatabase::load(targets);
  ASSERT_TRUE(db) << db.error();
  engine::RecognizerTuning tuning;
  tuning.flat_limit = 1;
  auto astronaut = engine::load_image(dir.path / "pictures/astronaut.png");
  ASSERT_TRUE(astronaut) << astronaut.error();

  // Opens the recogniser, has it find astronaut, and tells whether the saved lists were loaded.
  // The search runs in both cases, so rebuilt and loaded lists must both give the right answer.
  // The caller makes the log capture first and uses a new one for each call, or a line from an
  // earlier open could be taken for this one's.
  auto open = [&](engine::LogCapture& log) {
    auto recognizer = MarkerRecognizer::open(db.value(), index, tuning);
    EXPECT_TRUE(recognizer) << recognizer.error();
    if (!recognizer) return false;
    auto match = recognizer->recognize(astronaut.value());
    EXPECT_TRUE(match && match->name == "astronaut");
    return log.contains("loaded the candidate lists");
  };
  {
    engine::LogCapture log;
    EXPECT_FALSE(open(log));
    EXPECT_TRUE(log.contains("saved the candidate lists"));
    ASSERT_TRUE(fs::exists(graph) && fs::exists(check));
  }
  {
    engine::LogCapture log;
    EXPECT_TRUE(open(log)) << "the same features: the saved lists are used";
  }

  // `spoil` damages the saved state, and `logged` is the part of the log line that must give the
  // reason for the rebuild.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* logged;
  };
  // Changes one bit and keeps the file's length, so only a check of the contents can notice it.
  // Reading moves the position on by one, hence the second seek before the byte is put back.
  auto flip_middle_byte = [&] {
    std::fstream f(graph, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(fs::file_size(graph) / 2));
    char c = 0;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(fs::file_size(graph) / 2));
    f.put(static_cast<char>(c ^ 0x20));
  };
  // The cases run in order on the same files, each starting from the lists that the case before
  // had rebuilt and saved.
  const Case cases[] = {
      {"a flipped byte", flip_middle_byte, "are damaged"},
      {"cut short", [&] { fs::resize_file(graph, fs::file_size(graph) / 2); }, "are cut short"},
      {"no check file", [&] { fs::remove(check); }, "have no readable check file"},
      {"the lists file gone", [&] { fs::remove(graph); }, "cannot be read"},
      {"a graph of the older format",
       [&] {
         std::ofstream(graph, std::ios::binary) << "hnswlib's own layout";
         // Built as a std::string so that the 24 zero bytes reach the file. A plain C string would
         // end at the first of them.
         std::ofstream(check, std::ios::binary) << std::string("QELVGRF1") + std::string(24, '\0');
       },
       "of an older format"},
      {"another picture",
       [&] {
         // The lists and their check file stay whole here. Only the features they were built over
         // change, so a check for damage alone would still accept them.
         fs::copy_file(dir.path / "pictures/poster01.png", dir.path / "pictures/coffee.png",
                       fs::copy_options::overwrite_existing);
       },
       "built over other target features"},
  };
  for (const Case& c : cases) {
    c.spoil();
    {
      engine::LogCapture log;
      EXPECT_FALSE(open(log)) << c.what << ": the lists are not trusted";
      EXPECT_TRUE(log.contains(c.logged, engine::LogLevel::Info)) << c.what;
    }
    engine::LogCapture log;
    EXPECT_TRUE(open(log)) << c.what << ": the rebuilt lists were saved again";
  }
}

// A homography holding fewer matches than a match on its own needs is taken only where the
// picture looks like the target; the look is kept in the index file with the features.
TEST(MarkerRecognizer, TakesAWeakerFitOnlyWhereThePictureLooksLikeTheTarget) {
  TempDir dir;
  fs::path targets = small_database(dir.path);
  fs::path index = MarkerRecognizer::index_file_for(targets);
  auto db = TargetDatabase::load(targets);
  ASSERT_TRUE(db) << db.error();
  engine::RecognizerTuning tuning;
  tuning.min_inliers = 100000;  // no fit is enough alone
  // The first open writes the index and the second reads it back, so the looks used below have
  // been through the file. The reuse count of 3 proves it.
  ASSERT_TRUE(MarkerRecognizer::open(db.value(), index, tuning));
  auto reopened = MarkerRecognizer::open(db.value(), index, tuning);
  ASSERT_TRUE(reopened) << reopened.error();
  ASSERT_EQ(reopened->reused_count(), 3u);
  auto picture = engine::load_image(dir.path / "pictures/astronaut.png");
  ASSERT_TRUE(picture) << picture.error();

  auto match = reopened->recognize(picture.value());
  ASSERT_TRUE(match) << "the picture is the target itself";
  EXPECT_EQ(match->name, "astronaut");

  // The same features, but astronaut's look is coffee's: the fit alone is not taken.
  std::vector<engine::detail::TargetModel> models;
  for (std::size_t i = 0; i < reopened->target_count(); ++i) models.push_back(reopened->target(i));
  // Only the look is exchanged. Astronaut keeps its own features, so the fit is found as before
  // and the look alone can turn the match down.
  for (auto& m : models)
    if (m.name == "astronaut")
      for (const auto& other : models)
        if (other.name == "coffee") m.appearance = other.appearance;
  auto mislooking = engine::detail::recognizer_of(std::move(models), tuning);
  EXPECT_FALSE(mislooking.recognize(picture.value()));
}

TEST(MarkerRecognizer, RefusesUnreadablePicturesByName) {
  TempDir dir;
  fs::path targets = small_database(dir.path);
  auto db = TargetDatabase::load(targets);
  ASSERT_TRUE(db) << db.error();
  fs::path index = MarkerRecognizer::index_file_for(targets);
  // A good build first, so that there is an index for the failed opens to leave untouched.
  ASSERT_TRUE(MarkerRecognizer::open(db.value(), index));
  auto before = fs::last_write_time(index);

  struct Case {
    const char* what;
    std::string bytes;
  };
  // The length of 16 is given because the bytes contain zeros, at which a C string would end: 8
  // bytes of PNG signature, 4 of chunk length and 4 of chunk name, with no chunk data after them.
  for (const Case& c : {Case{"not a picture", "just some text"},
                        Case{"a cut PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}}) {
    std::ofstream(dir.path / "pictures/coffee.png", std::ios::binary | std::ios::trunc) << c.bytes;
    auto opened = MarkerRecognizer::open(db.value(), index);
    ASSERT_FALSE(opened) << c.what;
    // The message must name both the target and its file, so that the bad entry can be found in a
    // long list.
    EXPECT_NE(opened.error().find("'coffee'"), std::string::npos) << opened.error();
    EXPECT_NE(opened.error().find("coffee.png"), std::string::npos) << opened.error();
  }
  fs::remove(dir.path / "pictures/coffee.png");
  auto missing = MarkerRecognizer::open(db.value(), index);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("'coffee'"), std::string::npos) << missing.error();
  EXPECT_EQ(fs::last_write_time(index), before) << "a failed build leaves the index as it was";
}
