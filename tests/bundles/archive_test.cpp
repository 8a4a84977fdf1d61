// The archive format: what the writer makes reads back entry for entry, and every kind of
// damage (header, table, data, length) is caught by the file reader and by the streaming
// checker, with a text that says where.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "tests/bundles/bundle_fixture.h"

namespace {

using namespace engine;
using bundle_test::TempFolder;

// A file that cannot be opened reads as an empty string, with no error reported.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncating matters because the damage test writes the same file name again and again with
// different lengths; a longer earlier case would leave its tail behind. The stream closes on
// return, so the file is complete when it is opened next.
void write_all(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Feeds `bytes` in random-sized pieces; once complete, the checker's size and whole-file
// CRC-32 (joined from the pieces it checked) must be the file's, by zlib's own reckoning.
Status check_in_pieces(const std::string& bytes, unsigned seed) {
  ArchiveChecker checker("test bundle");
  // A given seed gives the same piece sizes each time, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Pieces are 1 to 700 bytes, cut to what remains and never zero, so the loop always ends.
    // Borders fall anywhere, also inside the header, the table or an entry.
    std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1 + rng() % 700);
    if (Status s = checker.feed(bytes.data() + pos, n); !s) return s;
    pos += n;
  }
  // Input that is merely too short may pass every feed(), so finish() has to report it. Empty
  // input skips the loop and is judged here alone.
  Status complete = checker.finish();
  if (complete) {
    EXPECT_EQ(checker.declared_size(), bytes.size());
    EXPECT_EQ(checker.file_crc(),
              crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  }
  return complete;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At least 429 pieces of up to 700 bytes are needed for this entry, so its checksum must carry
    // over many feeds. The seed is constant, so every test sees the same content.
    std::string big(300000, '\0');
    std::mt19937 rng(3);
    for (char& c : big) c = static_cast<char>(rng());
    write_all(tmp / "movie.mp4", big);
    ArchiveWriter writer;
    ASSERT_TRUE(
        writer.add_bytes("templates.json", EntryKind::Templates, R"({"templates":[]})").ok());
    ASSERT_TRUE(writer.add_bytes("pics/a.png", EntryKind::Picture, "not really a png").ok());
    ASSERT_TRUE(writer.add_bytes("empty.bin", EntryKind::Data, "").ok());
    // Order is relied on below: entries are read by index 0, 1 and 3, and the movie is added last
    // so that bytes near the end of the bundle belong to it.
    ASSERT_TRUE(writer.add_file("movie.mp4", EntryKind::Movie, tmp / "movie.mp4").ok());
    Status s = writer.write(tmp / "b.bundle");
    ASSERT_TRUE(s.ok()) << s.error();
    bytes = read_all(tmp / "b.bundle");
    movie = big;
  }
  TempFolder tmp;
  std::string bytes;
  std::string movie;
};

TEST_F(ArchiveTest, ReadsBackWhatWasWrittenWholeAndInPieces) {
  auto archive = ArchiveFile::open(tmp / "b.bundle", "b");
  ASSERT_TRUE(archive.ok()) << archive.error();
  const auto& entries = (*archive)->entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].kind, EntryKind::Templates);
  EXPECT_EQ(entries[1].name, "pics/a.png");
  EXPECT_EQ(entries[3].size, movie.size());
  EXPECT_EQ(entries[3].kind, EntryKind::Movie);

  auto pic = (*archive)->read(*(*archive)->find("pics/a.png"));
  ASSERT_TRUE(pic.ok());
  EXPECT_EQ(std::string(pic->begin(), pic->end()), "not really a png");
  auto empty = (*archive)->read(*(*archive)->find("empty.bin"));
  ASSERT_TRUE(empty.ok());
  // An entry of no bytes is valid and must read back as success with empty data, not as an error.
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE((*archive)->extract(entries[3], tmp / "out.mp4").ok());
  EXPECT_EQ(read_all(tmp / "out.mp4"), movie);
  EXPECT_TRUE((*archive)->verify_all().ok());
  // Each seed cuts the same bundle at different places, and all must give the same verdict.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    Status s = check_in_pieces(bytes, seed);
    EXPECT_TRUE(s.ok()) << s.error();
  }
  // Nothing is left behind by the writer or the extraction.
  EXPECT_EQ(bundle_test::file_count(tmp.path()), 3u);
}

TEST_F(ArchiveTest, DamageIsFoundAndNamed) {
  auto original = ArchiveFile::open(tmp / "b.bundle", "b");
  ASSERT_TRUE(original.ok());
  // Offsets count from the start of the bundle, so this one can index the raw bytes. It is taken
  // from the intact bundle, before anything is damaged.
  const std::size_t picture_at = (*original)->find("pics/a.png")->offset;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* fragment;  // expected in the checker's error
  };
  // XOR with a nonzero value is certain to change the byte. A changed first byte must be reported
  // as bad magic and not as a checksum error, so the checker looks at the magic first. Cutting
  // 1000 bytes from the end stays within the 300000-byte movie.
  std::vector<Case> cases = {
      {"bad magic", [](std::string& b) { b[0] = 'X'; }, "bad magic"},
      {"header field", [](std::string& b) { b[13] ^= 1; }, "header checksum"},
      {"table byte", [](std::string& b) { b[kArchiveHeaderSize + 3] ^= 0x20; }, "table checksum"},
      {"movie byte", [&](std::string& b) { b[b.size() - 10] ^= 1; }, "entry 'movie.mp4' checksum"},
      {"picture byte", [&](std::string& b) { b[picture_at + 3] ^= 1; },
       "entry 'pics/a.png' checksum"},
      {"cut in the header", [](std::string& b) { b.resize(20); }, "no full header"},
      {"cut in the table", [](std::string& b) { b.resize(kArchiveHeaderSize + 5); }, "table"},
      {"cut in the movie", [](std::string& b) { b.resize(b.size() - 1000); }, "movie.mp4"},
      {"extra byte", [](std::string& b) { b.push_back('!'); }, "longer than"},
      {"empty", [](std::string& b) { b.clear(); }, "no full header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new copy, so damage does not build up.
    std::string damaged = bytes;
    c.damage(damaged);
    Status streamed = check_in_pieces(damaged, 11);
    ASSERT_FALSE(streamed.ok());
    EXPECT_NE(streamed.error().find(c.fragment), std::string::npos) << streamed.error();

    // The file reader refuses it at open, or when the damaged entry is read.
    write_all(tmp / "damaged.bundle", damaged);
    auto archive = ArchiveFile::open(tmp / "damaged.bundle", "damaged");
    // Opening may succeed when only entry data is damaged. Then at least one entry must fail to
    // read, and verify_all() must agree.
    if (archive) {
      bool all_read = true;
      for (const auto& e : (*archive)->entries()) all_read = all_read && (*archive)->read(e).ok();
      EXPECT_FALSE(all_read);
      EXPECT_FALSE((*archive)->verify_all().ok());
    }
  }
}

TEST_F(ArchiveTest, WriterRefusesBadNamesDuplicatesAndTemplateCounts) {
  ArchiveWriter w;
  // An empty name, a step to the parent, an absolute path, an empty part, a dot part, a backslash
  // and a control character.
  for (const char* bad : {"", "../x", "/etc/passwd", "a//b", "a/./b", "a\\b", "tab\there"})
    EXPECT_FALSE(w.add_bytes(bad, EntryKind::Data, "x").ok()) << bad;
  EXPECT_TRUE(w.add_bytes("a/b.png", EntryKind::Picture, "x").ok());
  // The first entry under a name stays; a second one is refused even though its content differs.
  EXPECT_FALSE(w.add_bytes("a/b.png", EntryKind::Picture, "y").ok());
  EXPECT_FALSE(w.write(tmp / "none.bundle").ok()) << "a bundle needs its templates";
  EXPECT_TRUE(w.add_bytes("t.json", EntryKind::Templates, "{}").ok());
  // A bundle takes exactly one templates entry: none is refused at write(), a second one already
  // when it is added.
  EXPECT_FALSE(w.add_bytes("u.json", EntryKind::Templates, "{}").ok());
  // The refused write() must not leave a file behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(tmp / "none.bundle"));
}

}  // namespace
