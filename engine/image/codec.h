// Reading and writing pictures: PNG (libpng) and JPEG (libjpeg-turbo). Decoders accept any
// bytes and answer bad data with an error naming the step; files are written to a temporary
// name beside the target and renamed, so a reader never sees half a picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engine/core/result.h"
#include "engine/image/image.h"

namespace engine {

class WorkerPool;

using Bytes = std::vector<std::uint8_t>;

// Largest picture a decoder accepts (either side), so a forged header cannot ask for gigabytes.
inline constexpr int kMaxImageSide = 16384;

enum class ImageFormat { Unknown, Png, Jpeg };

// The format the leading bytes announce.
ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes);

// PNG of any colour type and bit depth, converted to RGBA8.
Result<Image> decode_png(std::span<const std::uint8_t> bytes);
// compression_level 0 (none, fastest) .. 9 (smallest); 6 is zlib's usual balance.
Result<Bytes> encode_png(const Image& image, int compression_level = 6);
// The same picture encoded on `pool`'s threads (rows filtered as libpng's adaptive filter
// does, deflated in bands that join into one stream); a little larger than encode_png's.
Result<Bytes> encode_png_parallel(const Image& image, int compression_level, WorkerPool& pool);

// quality 1..100; RGBA in, alpha dropped, 4:2:0 chroma as common cameras and tools write.
Result<Bytes> encode_jpeg(const Image& image, int quality);
Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes);

// PNG or JPEG by content (not by file name extension).
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

Result<Bytes> read_file_bytes(const std::filesystem::path& path);
// Writes through a temporary file in the same folder and renames it over `path`.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

Result<Image> load_image(const std::filesystem::path& path);
Status save_png(const Image& image, const std::filesystem::path& path, int compression_level = 6);
Status save_jpeg(const Image& image, const std::filesystem::path& path, int quality);

}  // namespace engine
