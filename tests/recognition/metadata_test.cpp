// The metadata string as the AR screen reads it, the content type it selects, and the
// marker record's stored form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/MarkerInfo.h"
#include "recognition/MetaDataSerializeHelper.h"

namespace qel {
namespace {

using Pairs = std::vector<MetadataPair>;
using TYPE = MarkerInfo::TYPE;

// One metadata string with its expected outcome. For a rejected string only the reason is
// compared; pairs and type are then placeholders.
struct MetaCase {
  const char* meta;
  // The "name" piece is required but never listed here. The others keep their order, and repeated
  // keys stay separate.
  Pairs pairs;         // when accepted
  // Starts from Web, so Web stands both for an explicit "web" and for no recognised type.
  TYPE type;           // after every "type" pair has been applied in order
  const char* reject;  // a fragment of the reason, or nullptr when accepted
};

// Commas split the string into pieces; in each, the key runs to the first ":" and the value to the
// next one or the end. "name:a,type:3d:x" gives the pieces "name:a" and "type:3d:x", and the
// second becomes type = 3d with the "x" dropped. Piece numbers in the reasons count from 1 and
// include the name piece, so the trailing comma in "name:a,type:3d," makes piece 3 the empty one.
const MetaCase kCases[] = {
    {"name:a", {}, TYPE::Web, nullptr},
    {"name:poster01,type:movie,isloop:TRUE",
     {{"type", "movie"}, {"isloop", "TRUE"}},
     TYPE::movie,
     nullptr},
    {"type:3d,name:a,url:x", {{"type", "3d"}, {"url", "x"}}, TYPE::Model, nullptr},
    {"type:image,name:a", {{"type", "image"}}, TYPE::image, nullptr},
    // A value ends at the next ":".
    {"name:a,type:3d:x", {{"type", "3d"}}, TYPE::Model, nullptr},
    {"name:a,url:https://host/page", {{"url", "https"}}, TYPE::Web, nullptr},
    // Nothing is trimmed and case counts.
    {"name:a, type:3d", {{" type", "3d"}}, TYPE::Web, nullptr},
    {"name:a,type:3d ", {{"type", "3d "}}, TYPE::Web, nullptr},
    {"name:a,Type:3D", {{"Type", "3D"}}, TYPE::Web, nullptr},
    {"name:a,type:3D", {{"type", "3D"}}, TYPE::Web, nullptr},
    // The last recognised type wins; unrecognised ones keep what was there.
    {"name:a,type:movie,type:bogus", {{"type", "movie"}, {"type", "bogus"}}, TYPE::movie, nullptr},
    {"name:a,type:3d,type:panovideo",
     {{"type", "3d"}, {"type", "panovideo"}},
     TYPE::panovideo,
     nullptr},
    {"name:a,type:sprite_movie,type:web",
     {{"type", "sprite_movie"}, {"type", "web"}},
     TYPE::Web,
     nullptr},
    {"name:a,type:,:x", {{"type", ""}, {"", "x"}}, TYPE::Web, nullptr},
    {"name:", {}, TYPE::Web, nullptr},
    // Rejections.
    {"", {}, TYPE::Web, "empty"},
    {"name:a,type:3d,", {}, TYPE::Web, "piece 3 is empty"},
    {",name:a", {}, TYPE::Web, "piece 1 is empty"},
    {"name:a,,type:3d", {}, TYPE::Web, "piece 2 is empty"},
    {"name:a,type", {}, TYPE::Web, "piece 2 \"type\" has no \":\""},
    {"name", {}, TYPE::Web, "piece 1 \"name\" has no \":\""},
    {"type:3d", {}, TYPE::Web, "no \"name\" piece"},
    {"Name:a,type:3d", {}, TYPE::Web, "no \"name\" piece"},
    {" name:a", {}, TYPE::Web, "no \"name\" piece"},
    {"name:a,type:3d,name:b", {}, TYPE::Web, "piece 3 is a second \"name\" piece"},
};

TEST(Metadata, PiecesPairsAndTypesFollowTheStringExactly) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("metadata \"") + c.meta + "\"");
    auto pairs = MetaDataSerializeHelper::ConvertStringToMetadataInfo(c.meta);
    // A rejected string has no pairs, so the row ends inside this branch.
    if (c.reject) {
      ASSERT_FALSE(pairs.ok());
      EXPECT_NE(pairs.error().find(c.reject), std::string::npos) << pairs.error();
      continue;
    }
    ASSERT_TRUE(pairs.ok()) << pairs.error();
    EXPECT_EQ(pairs.value(), c.pairs);
    MarkerInfo info("target", pairs.value());
    EXPECT_EQ(info.type, TYPE::Web) << "the constructor leaves the type alone";
    // Applies the pairs in order, passing over keys such as " type" or "Type" that do not match
    // exactly. A value that is not recognised returns the current type: with movie then bogus, the
    // type goes from Web to movie and stays movie.
    for (const auto& [key, value] : info.metadata)
      if (key == "type") info.type = info.SetTypeFromKeyPairValue(value);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.metadata, c.pairs);
  }
}

// The name piece may come in any position, and its value is cut at the next ":" like any other, so
// "poster01:x" yields "poster01".
TEST(Metadata, ParseKeepsTheNameValue) {
  auto parsed = MetaDataSerializeHelper::ParseMetadata("type:3d,name:poster01:x");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->name, "poster01");
  EXPECT_EQ(parsed->pairs, (Pairs{{"type", "3d"}}));
}

TEST(MarkerInfoTest, ConstructorsAndTypeSelection) {
  MarkerInfo empty;
  EXPECT_TRUE(empty.trackerName.empty());
  EXPECT_EQ(empty.type, TYPE::Web);
  EXPECT_TRUE(empty.metadata.empty());
  MarkerInfo absent("poster01", {});
  EXPECT_EQ(absent.trackerName, "poster01");
  EXPECT_TRUE(absent.metadata.empty());

  MarkerInfo info;
  // The call both stores the type in the record and returns it; nothing is assigned here, yet
  // info.type has changed two lines below.
  EXPECT_EQ(info.SetTypeFromKeyPairValue("panovideo"), TYPE::panovideo);
  // Upper case is not recognised, so this returns the type set by the call before.
  EXPECT_EQ(info.SetTypeFromKeyPairValue("PANOVIDEO"), TYPE::panovideo);
  EXPECT_EQ(info.type, TYPE::panovideo);
  // Types are stored as their numbers, so reordering the enumerators would change the meaning of
  // records already saved.
  EXPECT_EQ(static_cast<int>(TYPE::image), 5);
  EXPECT_EQ(ToString(TYPE::sprite_movie), "sprite_movie");
}

TEST(MarkerInfoTest, StoredRecordReadsBack) {
  MarkerInfo info("poster01", Pairs{{"type", "movie"}, {"isloop", "TRUE"}});
  info.type = TYPE::movie;
  std::string stored = MarkerInfoToJson(info);
  EXPECT_NE(stored.find("\"trackerName\":\"poster01\""), std::string::npos) << stored;
  // movie is written as the number 2, not as its name.
  EXPECT_NE(stored.find("\"type\":2"), std::string::npos) << stored;
  auto back = MarkerInfoFromJson(stored);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->trackerName, "poster01");
  EXPECT_EQ(back->type, TYPE::movie);
  // Order and letter case of the pairs survive the round trip, including the upper-case "TRUE".
  EXPECT_EQ(back->metadata, info.metadata);

  // Bytes that are not UTF-8 (from outside) are replaced, never fatal.
  MarkerInfo odd("bad\xff name", Pairs{{"type", "3d\xc3"}});
  auto odd_back = MarkerInfoFromJson(MarkerInfoToJson(odd));
  ASSERT_TRUE(odd_back.ok()) << odd_back.error();
  // The single byte FF is not valid UTF-8 and comes back as U+FFFD, whose UTF-8 form is the three
  // bytes EF BF BD; the text around it is kept.
  EXPECT_EQ(odd_back->trackerName, "bad\xef\xbf\xbd name");

  // Only the name is needed.
  auto bare = MarkerInfoFromJson(R"({"trackerName": "日本語 marker"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->trackerName, "日本語 marker");
  // A missing type is no error and leaves the default.
  EXPECT_EQ(bare->type, TYPE::Web);
}

TEST(MarkerInfoTest, BadStoredRecordsAreErrorsNamingTheMember) {
  // Each text breaks one rule, and error is a fragment of the message expected for it. The highest
  // type is image with 5, so 6 is the first number above the range. Metadata items count from 0:
  // in the last row item 0 is sound and the 3 after it is item 1.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "not JSON"},
      {"{\"trackerName\": ", "not JSON"},
      {"[]", "expected an object"},
      {R"({"type": 1})", "'trackerName'"},
      {R"({"trackerName": 3})", "'trackerName'"},
      {R"({"trackerName": "a", "type": "1"})", "'type' is not an integer"},
      {R"({"trackerName": "a", "type": 6})", "'type' 6"},
      {R"({"trackerName": "a", "type": -1})", "'type' -1"},
      {R"({"trackerName": "a", "metadata": {}})", "'metadata' is not an array"},
      {R"({"trackerName": "a", "metadata": [{"key": "k"}]})", "'metadata' item 0"},
      {R"({"trackerName": "a", "metadata": [{"key": "k", "value": "v"}, 3]})", "'metadata' item 1"},
  };
  for (const auto& c : cases) {
    auto read = MarkerInfoFromJson(c.text);
    // Stops the test at the first record wrongly accepted, since there would be no error to read.
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the prefix.
    EXPECT_EQ(read.error().rfind("stored marker record", 0), 0u);
  }
}

}  // namespace
}  // namespace qel
