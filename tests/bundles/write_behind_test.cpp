// The file a download is written to on a thread of its own: it holds exactly what was
// appended, in order, however the pieces fall on its buffers, and a discard from another
// thread stops the producer and leaves no file.
#include "engine/bundles/detail/write_behind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "tests/support/temp_folder.h"

namespace {

using engine::detail::TempFile;
using engine::detail::WriteBehindFile;

std::unique_ptr<TempFile> temp_file(const std::filesystem::path& folder) {
  auto made = TempFile::create_in(folder, "download");
  EXPECT_TRUE(made.ok());
  return std::move(made.value());
}

TEST(WriteBehindFile, HoldsExactlyWhatWasAppended) {
  test_support::TempFolder tmp;
  std::mt19937 rng(5);
  // More buffers than it holds at once, so that the producer waits for the writer too.
  std::string bytes(2 * WriteBehindFile::kBuffers * WriteBehindFile::kBufferSize + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
  WriteBehindFile file(temp_file(tmp.path()));
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1 + rng() % 300000);
    ASSERT_TRUE(file.append(bytes.data() + pos, n));
    pos += n;
  }
  auto done = file.finish();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(file.written(), bytes.size());
  std::ifstream in((*done)->path(), std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(back == bytes);
}

TEST(WriteBehindFile, ADiscardStopsTheProducerAndRemovesTheFile) {
  test_support::TempFolder tmp;
  WriteBehindFile file(temp_file(tmp.path()));
  std::atomic<std::size_t> appended{0};
  std::thread producer([&] {
    std::string piece(100000, 'x');
    while (file.append(piece.data(), piece.size())) appended += piece.size();
  });
  while (appended < 8 * WriteBehindFile::kBufferSize) std::this_thread::yield();
  file.discard();
  producer.join();  // it saw the discard
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  EXPECT_FALSE(file.finish().ok());
}

}  // namespace
