/*
 * Encodes and decodes PNG data with libpng, and detects and loads PNG or JPEG pictures by their
 * leading bytes. Encoding writes row by row through callbacks that append to a byte vector and
 * leave by longjmp on errors, while decoding uses the simplified png_image interface, which
 * reports failure by return value. Loading reads the file, picks the decoder from the signature
 * rather than the file extension, and names the path in its errors.
 */
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/image/codec.h"

namespace engine {
namespace {

// The row writer reads through raw pointers, so the buffer must match the dimensions exactly. The
// cast makes the product a size_t before it could overflow int.
bool well_formed(const Image& image) {
  return !image.empty() &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

// Links the callbacks to encode_png, which owns both this struct and the vector. They sit outside
// the frame that longjmp abandons, so the message stays readable and the vector is destroyed
// normally.
struct PngWriteState {
  Bytes* out;
  char error[256];
};

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}

// Nothing is buffered, so there is nothing to do, but a null callback would select libpng's
// default flush, which treats the io pointer as a FILE.
void on_png_flush(png_structp) {}

// libpng requires that an error handler does not return; the jump lands at the setjmp in
// write_png_rows. Messages are cut to 255 characters.
void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// Only trivially destructible locals live in this frame: libpng leaves it by longjmp on error.
bool write_png_rows(const Image& image, int level, PngWriteState* state) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(state->error, sizeof state->error, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(state->error, sizeof state->error, "out of memory");
    return false;
  }
  // Yields 0 when first reached and 1 after on_png_error jumps back. png and info are assigned
  // before it and stay unchanged until the final destroy, so both are still valid for the cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // This io pointer is separate from the error pointer given at creation; both refer to the same
  // state.
  png_set_write_fn(png, state, on_png_write, on_png_flush);
  png_set_compression_level(png, level);
  // At the fast levels the adaptive filter search costs more than it saves.
  if (level <= 2) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // Order matters: the signature and header go out first, then the rows from the top, and
  // png_write_end finishes the stream.
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixel(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Lengths are tested before bytes, so short or empty input gives Unknown. A match says nothing
// about the rest of the data, which is left to the decoders.
ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return ImageFormat::Png;
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
    return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (sniff_image_format(bytes) != ImageFormat::Png)
    return Error{"PNG decode: data does not start with the PNG signature"};
  png_image reader;
  std::memset(&reader, 0, sizeof reader);
  // libpng expects the struct zeroed and its version set before the first read call.
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&reader, bytes.data(), bytes.size())) {
    std::string message = reader.message;
    png_image_free(&reader);
    return Error{"PNG decode: bad header: " + message};
  }
  if (reader.width == 0 || reader.height == 0 || reader.width > kMaxImageSide ||
      reader.height > kMaxImageSide) {
    std::string size = std::to_string(reader.width) + "x" + std::to_string(reader.height);
    png_image_free(&reader);
    return Error{"PNG decode: unsupported picture size " + size};
  }
  // Set between the two read calls, this makes libpng convert grey, palette or 16-bit input to
  // 8-bit RGBA, with opaque alpha where the file has none.
  reader.format = PNG_FORMAT_RGBA;
  Image image(static_cast<int>(reader.width), static_cast<int>(reader.height));
  if (!png_image_finish_read(&reader, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = reader.message;
    png_image_free(&reader);
    return Error{"PNG decode: bad picture data: " + message};
  }
  png_image_free(&reader);
  return image;
}

Result<Bytes> encode_png(const Image& image, int compression_level) {
  if (!well_formed(image))
    return Error{"PNG encode: picture " + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + " has no pixels or the wrong buffer size"};
  Bytes out;
  // One byte per pixel is only a starting guess to limit regrowth; the vector still grows if
  // needed.
  out.reserve(image.rgba.size() / 4);
  PngWriteState state{&out, {}};
  // Levels outside the range are clamped, so -1 becomes 0 (no compression), not zlib's default
  // level.
  if (!write_png_rows(image, std::clamp(compression_level, 0, 9), &state))
    return Error{std::string("PNG encode: ") + state.error};
  return out;
}

Status save_png(const Image& image, const std::filesystem::path& path, int compression_level) {
  auto bytes = encode_png(image, compression_level);
  if (!bytes) return Error{bytes.error() + " (" + path.string() + ")"};
  return write_file_atomic(path, *bytes);
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  switch (sniff_image_format(bytes)) {
    case ImageFormat::Png:
      return decode_png(bytes);
    case ImageFormat::Jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::Unknown:
      break;
  }
  return Error{"image decode: neither PNG nor JPEG data (" + std::to_string(bytes.size()) +
               " bytes)"};
}

Result<Image> load_image(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return Error{bytes.error()};
  auto image = decode_image(*bytes);
  // Decoding knows only bytes, so the path is added here; read errors already contain it.
  if (!image) return Error{image.error() + " in " + path.string()};
  return image;
}

}  // namespace engine
