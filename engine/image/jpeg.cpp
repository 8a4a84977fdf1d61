/*
 * Converts between RGBA pictures and JPEG bytes with TurboJPEG. Encoding and decoding check their
 * input first, then use the calling thread's handle, which is created on first need and kept for
 * later calls. Library failures become Error values holding TurboJPEG's own message. Saving is
 * encoding followed by an atomic file write.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "engine/image/codec.h"

namespace engine {
namespace {

// TurboJPEG handles, one per thread: creating one costs more than a small encode.
struct JpegHandles {
  // Null until the first encode on this thread, so a thread that only decodes does not build a
  // compressor.
  tjhandle compressor = nullptr;
  tjhandle decompressor = nullptr;
  ~JpegHandles() {
    if (compressor) tjDestroy(compressor);
    if (decompressor) tjDestroy(decompressor);
  }
};

JpegHandles& handles() {
  // A TurboJPEG handle must not serve two threads at once; thread_local gives each thread its own
  // pair without a lock, destroyed when the thread ends.
  thread_local JpegHandles h;
  return h;
}

}  // namespace

Result<Bytes> encode_jpeg(const Image& image, int quality) {
  // The encoder gets only a pointer and dimensions, so it would read past a buffer that is too
  // short.
  if (image.empty() ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return Error{"JPEG encode: picture " + std::to_string(image.width) + "x" +
                 std::to_string(image.height) + " has no pixels or the wrong buffer size"};
  if (quality < 1 || quality > 100)
    return Error{"JPEG encode: quality " + std::to_string(quality) + " is outside 1..100"};
  JpegHandles& h = handles();
  if (!h.compressor) h.compressor = tjInitCompress();
  if (!h.compressor) return Error{"JPEG encode: cannot start the encoder"};
  // Starting from null lets TurboJPEG allocate the output itself, which is why it is released with
  // tjFree.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows. JPEG has no alpha, so that channel is dropped, and 4:2:0
  // stores colour at half resolution in both directions.
  if (tjCompress2(h.compressor, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &data,
                  &size, TJSAMP_420, quality, 0) != 0) {
    std::string message = tjGetErrorStr2(h.compressor);
    tjFree(data);
    return Error{"JPEG encode: " + message};
  }
  Bytes out(data, data + size);
  tjFree(data);
  return out;
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (sniff_image_format(bytes) != ImageFormat::Jpeg)
    return Error{"JPEG decode: data does not start with a JPEG marker"};
  JpegHandles& h = handles();
  if (!h.decompressor) h.decompressor = tjInitDecompress();
  if (!h.decompressor) return Error{"JPEG decode: cannot start the decoder"};
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(h.decompressor, bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0)
    return Error{std::string("JPEG decode: bad header: ") + tjGetErrorStr2(h.decompressor)};
  // The header's dimensions are bounded before they determine the size of an allocation.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
    return Error{"JPEG decode: unsupported picture size " + std::to_string(width) + "x" +
                 std::to_string(height)};
  Image image(width, height);
  // JPEG carries no alpha, so TJPF_RGBA output gets 255 in that channel.
  if (tjDecompress2(h.decompressor, bytes.data(), bytes.size(), image.rgba.data(), width, 0, height,
                    TJPF_RGBA, TJFLAG_STOPONWARNING) != 0) {
    // Strict: a truncated or damaged file would otherwise decode with grey blocks.
    return Error{std::string("JPEG decode: bad picture data: ") + tjGetErrorStr2(h.decompressor)};
  }
  return image;
}

Status save_jpeg(const Image& image, const std::filesystem::path& path, int quality) {
  auto bytes = encode_jpeg(image, quality);
  if (!bytes) return Error{bytes.error() + " (" + path.string() + ")"};
  return write_file_atomic(path, *bytes);
}

}  // namespace engine
