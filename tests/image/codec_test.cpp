/*
 * Encodes generated pictures as PNG and JPEG, decodes them again and compares pixels, sizes and
 * error texts. PNG must come back exactly, on one thread or in bands on several, while JPEG is
 * lossy and is held to a mean error, with plain libjpeg as a second decoder. Damaged input and
 * pictures without pixels must give an error result that names the failed step. The file tests
 * save and load in a directory of their own and count its entries, so a temporary file left behind
 * shows up.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/image/codec.h"

#include "engine/core/worker_pool.h"

namespace fs = std::filesystem;
using engine::Bytes;
using engine::Image;

namespace {

// A picture with structure in every channel, alpha included, and an odd size.
Image gradient(int w, int h) {
  Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // The ramp runs from 0 at the left edge to 255 at the right. The max() keeps a picture one
      // pixel wide from dividing by zero.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
      // Wraps at 256, so neighbours can jump: x = 30, y = 5 gives 210 + 65 = 275, stored as 19.
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xff);
      p[3] = static_cast<std::uint8_t>(255 - (x + y) % 256);
    }
  return image;
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("qel_image_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since file_count() relies
    // on an empty start.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Counts direct entries of the directory, whatever their names, so a stray temporary file raises
  // the number.
  int file_count() const {
    return static_cast<int>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

// Decodes with the plain libjpeg API, independently of the encoder's own library calls.
struct LibjpegError {
  // Must stay the first member: the error handler gets a pointer to this part and casts it to the
  // whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

bool libjpeg_decode(const Bytes& data, int* w, int* h, std::vector<std::uint8_t>* rgb) {
  jpeg_decompress_struct cinfo;
  LibjpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // libjpeg's default handler ends the process, and a replacement must not return to the library,
  // so this one jumps back to the setjmp below.
  err.mgr.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<LibjpegError*>(c->err)->jump, 1);
  };
  // A library error lands here with 1. The jump skips no destructor, because the pixel vector
  // belongs to the caller.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The library reads straight from `data` without copying it, so the bytes must stay alive until
  // decoding is done.
  jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets the default output format, so the choice of RGB has to come after it
  // and before decompression starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  rgb->resize(static_cast<std::size_t>(*w) * *h * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are packed with no padding, three bytes a pixel, and jpeg_read_scanlines moves
    // output_scanline on, which ends the loop.
    JSAMPROW row = rgb->data() + static_cast<std::size_t>(cinfo.output_scanline) * *w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

double mean_abs_rgb_error(const Image& a, int w, int h, const std::vector<std::uint8_t>& rgb) {
  EXPECT_EQ(a.width, w);
  EXPECT_EQ(a.height, h);
  double sum = 0;
  // Steps four bytes a pixel in the picture and three in `rgb`, leaving alpha out. The bytes are
  // widened to int before the subtraction, so negative differences are kept for abs().
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) sum += std::abs(a.rgba[i * 4 + c] - rgb[i * 3 + c]);
  return sum / (w * h * 3.0);
}

}  // namespace

TEST(PngCodec, RoundTripKeepsEveryPixelAtEveryCompressionLevel) {
  const Image original = gradient(37, 23);
  // Level 0 stores without compressing and 9 tries hardest; the pixels must not depend on it.
  for (int level : {0, 1, 6, 9}) {
    auto bytes = engine::encode_png(original, level);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto decoded = engine::decode_png(*bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 37);
    EXPECT_EQ(decoded->height, 23);
    EXPECT_EQ(decoded->rgba, original.rgba) << "level " << level;
  }
}

TEST(PngCodec, BandsEncodedOnManyThreadsDecodeToEveryPixelCloseToOneThreadsSize) {
  // Bands are at least 256 KB of rows: 300 x 700 pixels make three, one row makes one.
  struct Case {
    int w, h, threads, level;
  };
  // 300 x 700 x 4 is 840,000 bytes, a little over three times 256 KB. The last case has 820,800
  // bytes, so its eight threads outnumber its bands.
  for (const Case c : {Case{300, 700, 4, 3}, Case{300, 700, 1, 6}, Case{37, 1, 4, 3},
                       Case{1, 1, 2, 0}, Case{513, 400, 8, 9}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " level " +
                 std::to_string(c.level));
    Image original = gradient(c.w, c.h);
    std::uint32_t seed = 1;
    // A stride of 3 over 4-byte pixels visits the channels in turn: red, alpha, blue, green, then
    // red again.
    for (std::size_t i = 0; i < original.rgba.size(); i += 3) {  // grain, as a camera gives
      // Unsigned arithmetic wraps, and the fixed start value gives the same grain on every run.
      // The top three bits add 0 to 7, and the sum may wrap past 255.
      seed = seed * 1664525u + 1013904223u;
      original.rgba[i] = static_cast<std::uint8_t>(original.rgba[i] + (seed >> 29));
    }
    engine::WorkerPool pool(c.threads);
    auto banded = engine::encode_png_parallel(original, c.level, pool);
    ASSERT_TRUE(banded.ok()) << banded.error();
    auto decoded = engine::decode_png(*banded);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    EXPECT_EQ(decoded->rgba, original.rgba);
    auto single = engine::encode_png(original, c.level);
    ASSERT_TRUE(single.ok());
    // Splitting into bands may cost 3% in size. The extra 64 bytes matter for tiny pictures such
    // as 1 x 1, where 3% is next to nothing.
    EXPECT_LT(banded->size(), single->size() * 1.03 + 64);
  }
}

TEST(PngCodec, GreyscaleFileIsExpandedToRgba) {
  // Written through libpng's own grey format, so the decoder has to convert.
  std::vector<std::uint8_t> grey = {0, 64, 128, 255, 10, 20};
  png_image writer;
  // libpng's simplified interface expects a zeroed struct with the version set before any call.
  std::memset(&writer, 0, sizeof writer);
  writer.version = PNG_IMAGE_VERSION;
  writer.width = 3;
  writer.height = 2;
  writer.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With no buffer the call only works out the size; the second call writes the file.
  ASSERT_TRUE(png_image_write_to_memory(&writer, nullptr, &size, 0, grey.data(), 0, nullptr));
  Bytes bytes(size);
  ASSERT_TRUE(png_image_write_to_memory(&writer, bytes.data(), &size, 0, grey.data(), 0, nullptr));
  // The second call stores the length it really wrote in `size`.
  bytes.resize(size);
  auto image = engine::decode_png(bytes);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 3);
  for (int i = 0; i < 6; ++i) {
    // Index 4 becomes column 1, row 1, whose grey value is 10.
    const std::uint8_t* p = image->pixel(i % 3, i / 3);
    EXPECT_EQ(p[0], grey[i]);
    EXPECT_EQ(p[1], grey[i]);
    EXPECT_EQ(p[2], grey[i]);
    // The file has no alpha channel, so the decoder must fill in opaque.
    EXPECT_EQ(p[3], 255);
  }
}

TEST(PngCodec, BadBytesGiveAnErrorNamingTheStep) {
  auto good = engine::encode_png(gradient(16, 16));
  ASSERT_TRUE(good.ok());
  Bytes truncated(good->begin(), good->begin() + good->size() / 2);
  Bytes bad_crc = *good;
  bad_crc[40] ^= 0x5a;  // inside the image data chunk
  Bytes huge = *good;   // IHDR width forged to 2^30
  // The width is at bytes 16 to 19, high byte first, after 8 bytes of signature, 4 of chunk length
  // and 4 of chunk type.
  huge[16] = 0x40;
  huge[17] = huge[18] = huge[19] = 0;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"signature only", Bytes(good->begin(), good->begin() + 8)},
      {"truncated", truncated},
      {"corrupted data", bad_crc},
      {"forged size", huge},
  };
  for (const auto& c : cases) {
    auto image = engine::decode_png(c.bytes);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_NE(image.error().find("PNG decode"), std::string::npos) << image.error();
  }
}

TEST(PngCodec, EncodeRefusesAPictureWithoutPixels) {
  Image broken(4, 4);
  // A 4 x 4 picture needs 64 bytes, so the encoder has to check the buffer against the stated size
  // before it reads rows.
  broken.rgba.resize(10);
  EXPECT_FALSE(engine::encode_png(Image{}).ok());
  EXPECT_FALSE(engine::encode_png(broken).ok());
}

TEST(JpegCodec, EncodedPictureDecodesThroughLibjpegCloseToTheOriginal) {
  // Smooth content, as a camera picture is; JPEG at 75 keeps it within a few levels.
  Image original(96, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      std::uint8_t* p = original.pixel(x, y);
      // The largest values are 190 in red and 189 in green, and blue stays between 68 and 188. No
      // channel wraps, so there are no sharp edges for JPEG to blur.
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>(128 + 60 * std::sin(x * 0.1));
      p[3] = 255;
    }
  auto bytes = engine::encode_jpeg(original, 75);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // The raw picture has 24,576 bytes, so the file must stay under 6,144.
  EXPECT_LT(bytes->size(), original.rgba.size() / 4);
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
  ASSERT_TRUE(libjpeg_decode(*bytes, &w, &h, &rgb));
  EXPECT_LT(mean_abs_rgb_error(original, w, h, rgb), 3.0);

  auto own = engine::decode_jpeg(*bytes);
  ASSERT_TRUE(own.ok()) << own.error();
  // Compares the two decoders with each other and not with the original, so the loss from encoding
  // plays no part and the limit can be far tighter.
  EXPECT_LT(mean_abs_rgb_error(*own, w, h, rgb), 0.01);
  // JPEG carries no alpha; the decoder sets it to opaque.
  EXPECT_EQ(own->pixel(5, 5)[3], 255);
}

TEST(JpegCodec, QualityChangesSizeAndOutOfRangeQualityIsRefused) {
  const Image picture = gradient(64, 64);
  auto low = engine::encode_jpeg(picture, 10);
  auto high = engine::encode_jpeg(picture, 95);
  ASSERT_TRUE(low.ok() && high.ok());
  EXPECT_LT(low->size(), high->size());
  // 0 and 101 are the nearest values outside the accepted range of 1 to 100.
  EXPECT_FALSE(engine::encode_jpeg(picture, 0).ok());
  EXPECT_FALSE(engine::encode_jpeg(picture, 101).ok());
  EXPECT_FALSE(engine::encode_jpeg(Image{}, 75).ok());
}

TEST(JpegCodec, DamagedDataIsAnError) {
  auto good = engine::encode_jpeg(gradient(64, 64), 75);
  ASSERT_TRUE(good.ok());
  Bytes truncated(good->begin(), good->begin() + good->size() / 2);
  // An empty buffer, a start marker with almost nothing behind it, and half a file. libjpeg by
  // itself only warns when data ends early, so the codec must turn that into an error.
  for (const Bytes& bad : {Bytes{}, Bytes{0xff, 0xd8, 0xff, 0xe0, 0, 0}, truncated}) {
    auto image = engine::decode_jpeg(bad);
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().find("JPEG decode"), std::string::npos) << image.error();
  }
}

TEST(ImageSniffing, DecodeImageChoosesByContent) {
  const Image picture = gradient(8, 8);
  auto png = engine::encode_png(picture);
  auto jpeg = engine::encode_jpeg(picture, 90);
  ASSERT_TRUE(png.ok() && jpeg.ok());
  EXPECT_EQ(engine::sniff_image_format(*png), engine::ImageFormat::Png);
  EXPECT_EQ(engine::sniff_image_format(*jpeg), engine::ImageFormat::Jpeg);
  auto from_png = engine::decode_image(*png);
  auto from_jpeg = engine::decode_image(*jpeg);
  ASSERT_TRUE(from_png.ok() && from_jpeg.ok());
  EXPECT_EQ(from_png->rgba, picture.rgba);
  // Only the size is compared, since JPEG doesn't keep exact pixels.
  EXPECT_EQ(from_jpeg->width, 8);
  Bytes text = {'G', 'I', 'F', '8', '9', 'a'};
  auto other = engine::decode_image(text);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().find("neither PNG nor JPEG"), std::string::npos);
}

TEST_F(ImageFiles, SavedFilesLoadBackAndLeaveNoTemporaryFiles) {
  const Image picture = gradient(20, 10);
  // A capture's extension need not match its content: loading goes by the bytes.
  ASSERT_TRUE(engine::save_png(picture, dir_ / "ScreenShot.png").ok());
  ASSERT_TRUE(engine::save_jpeg(picture, dir_ / "photo.png", 75).ok());
  auto png = engine::load_image(dir_ / "ScreenShot.png");
  auto jpeg = engine::load_image(dir_ / "photo.png");
  ASSERT_TRUE(png.ok()) << png.error();
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  EXPECT_EQ(png->rgba, picture.rgba);
  EXPECT_EQ(jpeg->width, 20);
  // Just the two saved files: nothing used while writing may remain beside them.
  EXPECT_EQ(file_count(), 2);
}

TEST_F(ImageFiles, SavingReplacesAnExistingFileWhole) {
  const fs::path path = dir_ / "photo.jpg";
  { std::ofstream(path) << std::string(100000, 'x'); }
  ASSERT_TRUE(engine::save_jpeg(gradient(8, 8), path, 75).ok());
  auto bytes = engine::read_file_bytes(path);
  ASSERT_TRUE(bytes.ok());
  // Writing over the start of the old file without cutting it would leave its length at 100,000.
  EXPECT_LT(bytes->size(), 100000u);
  EXPECT_TRUE(engine::decode_jpeg(*bytes).ok());
  EXPECT_EQ(file_count(), 1);
}

TEST_F(ImageFiles, FailedSaveLeavesTheOldFileAndNoTemporary) {
  const fs::path path = dir_ / "keep.png";
  ASSERT_TRUE(engine::save_png(gradient(4, 4), path).ok());
  auto before = engine::read_file_bytes(path);
  Image broken(4, 4);
  // With no pixels the encoding fails, and the file already at `path` must not have been touched
  // by then.
  broken.rgba.clear();
  EXPECT_FALSE(engine::save_png(broken, path).ok());
  // Here the picture is good and the directory is missing, so the failure comes from writing, and
  // the error must show the path.
  auto missing_dir = engine::save_png(gradient(4, 4), dir_ / "no" / "such" / "x.png");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_NE(missing_dir.error().find("no/such"), std::string::npos) << missing_dir.error();
  auto after = engine::read_file_bytes(path);
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(*before, *after);
  EXPECT_EQ(file_count(), 1);
}

TEST_F(ImageFiles, LoadingAMissingOrBadFileNamesTheFile) {
  auto missing = engine::load_image(dir_ / "absent.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("absent.png"), std::string::npos);
  { std::ofstream(dir_ / "bad.png") << "\x89PNG\r\n\x1a\n garbage"; }
  // The signature is right, so the content passes for PNG and fails only in decoding. The decoder
  // sees bytes without a path, so load_image has to add the file's name to the error.
  auto bad = engine::load_image(dir_ / "bad.png");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("bad.png"), std::string::npos) << bad.error();
}
